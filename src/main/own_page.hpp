#pragma once

#include "platform/access.hpp"
#include "platform/window.hpp"

namespace kelto {

// True only for the window labelled "main" whose web view shows an "https" page of the built-in
// panel address's host (port, path, query and fragment aside), and only for a call whose
// engine-given origin is itself "https" on that host (port aside): a frame of another admitted
// origin inside the panel page is not the own page, nor is local content.
// A panel address that does not parse or has no host, or a web view URL that cannot be read,
// gives false.
bool is_own_main_page(const platform::Window& window, const platform::CallOrigin& origin);

}  // namespace kelto
