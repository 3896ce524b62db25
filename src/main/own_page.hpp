#pragma once

#include "platform/window.hpp"

namespace kelto {

// True only for the window labelled "main" whose web view shows an "https" page of the built-in
// panel address's host (port, path, query and fragment aside; two absent hosts count as equal).
// A panel address that does not parse, or a web view URL that cannot be read, gives false.
bool is_own_main_page(const platform::Window& window);

}  // namespace kelto
