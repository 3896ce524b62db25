#include "config/wildcard_pattern.hpp"

namespace kelto::config {

WildcardPattern::WildcardPattern(std::string_view source) : source_(source) {
  leading_star_ = source.starts_with('*');
  trailing_star_ = source.ends_with('*');
  std::size_t start = 0;
  while (start <= source.size()) {
    const auto star = source.find('*', start);
    const auto piece = source.substr(start, star == std::string_view::npos ? star : star - start);
    if (!piece.empty()) pieces_.emplace_back(piece);
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
}

bool WildcardPattern::matches(std::string_view label) const {
  if (pieces_.empty()) return leading_star_ || label.empty();
  const bool has_star = leading_star_ || trailing_star_ || pieces_.size() > 1;
  if (!has_star) return label == pieces_.front();

  // First and last pieces are anchored unless a star stands before / after them; the pieces in
  // between are found left to right, each as early as possible, which is enough for '*' alone.
  std::size_t first = 0;
  std::size_t last = pieces_.size();
  if (!leading_star_) {
    if (!label.starts_with(pieces_.front())) return false;
    label.remove_prefix(pieces_.front().size());
    first = 1;
  }
  if (!trailing_star_) {
    if (last == first) return label.empty();
    if (!label.ends_with(pieces_.back())) return false;
    label.remove_suffix(pieces_.back().size());
    --last;
  }
  for (std::size_t i = first; i < last; ++i) {
    const auto at = label.find(pieces_[i]);
    if (at == std::string_view::npos) return false;
    label.remove_prefix(at + pieces_[i].size());
  }
  return true;
}

}  // namespace kelto::config
