#include "shared-signin/src/url/safe_next_path.hpp"

#include "text/text.hpp"

namespace kelto::shared_signin {

std::string safe_next_path(std::string_view text) {
  text = kelto::text::trim_white_space(text);
  if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    text.remove_prefix(scheme_end + 3);
  }
  std::string path;
  const auto start = text.find_first_of("/?#");
  if (start == std::string_view::npos) {
    path = "/";
  } else if (text[start] == '/') {
    path = text.substr(start);
  } else {
    path = "/" + std::string(text.substr(start));
  }
  // "//host" would be read as another origin.
  std::size_t extra = 0;
  while (path.size() - extra >= 2 && path[extra] == '/' && path[extra + 1] == '/') ++extra;
  return path.substr(extra);
}

}  // namespace kelto::shared_signin
