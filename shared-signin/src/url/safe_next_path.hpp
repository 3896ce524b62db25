// The path that the hand-off page shows next, always on the service's own origin.
#pragma once

#include <string>
#include <string_view>

namespace kelto::shared_signin {

// The path part of an address or path: trimmed, without any "scheme://host", starting with
// exactly one '/' ("/" when there is no path), so that it can never name another origin.
std::string safe_next_path(std::string_view text);

}  // namespace kelto::shared_signin
