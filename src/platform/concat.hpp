#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelto::platform::detail {

// Joins texts (no <format> in this standard library).
inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (auto part : parts) out.append(part);
  return out;
}

}  // namespace kelto::platform::detail
