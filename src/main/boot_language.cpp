#include "main/boot_language.hpp"

#include <limits>

#include "main/helper_wait.hpp"
#include "platform/os.hpp"
#include "text/text.hpp"

namespace kelto {

std::string last_reg_token(std::string_view output) {
  const std::string text = text::utf8_decode_lossy(output);
  std::string_view rest(text);
  std::string_view last;
  std::size_t token_start = std::string_view::npos;
  std::size_t offset = 0;
  while (offset < rest.size()) {
    const auto scalar = text::decode_next(rest.substr(offset));
    if (text::is_white_space(scalar.value)) {
      if (token_start != std::string_view::npos) {
        last = rest.substr(token_start, offset - token_start);
        token_start = std::string_view::npos;
      }
    } else if (token_start == std::string_view::npos) {
      token_start = offset;
    }
    offset += scalar.length;
  }
  if (token_start != std::string_view::npos) last = rest.substr(token_start);
  return std::string(last);
}

std::optional<std::uint32_t> parse_reg_number(std::string_view token) {
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> boot_language_of_id(std::uint32_t language_id) {
  switch (language_id & 0x3ff) {
    case 0x29:
      return "fa";
    case 0x09:
      return "en";
    case 0x01:
      return "ar";
    default:
      return std::nullopt;
  }
}

std::vector<std::string> boot_language_keys(const config::AppConfig& config) {
  std::vector<std::string> candidates;
  if (config.publisher) candidates.push_back(*config.publisher);
  const std::string_view identifier = config.identifier;
  if (const auto dot = identifier.find('.'); dot != std::string_view::npos) {
    const auto rest = identifier.substr(dot + 1);
    candidates.emplace_back(rest.substr(0, rest.find('.')));
  }
  std::vector<std::string> keys;
  keys.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    keys.push_back("HKCU\\Software\\" + candidate + "\\" + config.product_name);
  }
  return keys;
}

std::optional<std::string> find_boot_language(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    platform::os::Command reg("reg");
    reg.arg("query").arg(key).arg("/v").arg("Installer Language");
    reg.stdin_mode = platform::os::Stdio::Null;
    reg.time_limit = HELPER_WAIT_LIMIT;
    const auto output = platform::os::process_create(reg);
    if (!output) continue;
    const auto number = parse_reg_number(last_reg_token(output->stdout_bytes));
    if (!number) continue;
    return boot_language_of_id(*number);
  }
  return std::nullopt;
}

}  // namespace kelto
