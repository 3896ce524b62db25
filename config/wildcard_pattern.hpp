#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelto::config {

// A window or web-view label pattern: '*' stands for any run of characters (the empty one too);
// every other character matches only itself, case-sensitively. The whole label must match.
class WildcardPattern {
 public:
  explicit WildcardPattern(std::string_view source);

  bool matches(std::string_view label) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  // The literal runs between the stars, and whether the pattern begins or ends with a star.
  std::vector<std::string> pieces_;
  bool leading_star_ = false;
  bool trailing_star_ = false;
};

}  // namespace kelto::config
