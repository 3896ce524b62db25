// libFuzzer target: the URL parser and the text helpers on arbitrary bytes. Beyond "no crash,
// no undefined behaviour" it checks properties that must hold for every input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/text.hpp"
#include "url/url.hpp"

namespace {

// Ends the process with abort instead of assert, so a broken property also stops the run in builds
// that define NDEBUG, and libFuzzer reports it as a crash. Only the size of the input is printed,
// as its bytes may be unprintable.
void require(bool condition, const char* what, std::string_view input) {
  if (condition) return;
  std::fprintf(stderr, "url_fuzz: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

// Calls the getters even where no exact value is expected, so that a bad read inside one shows up.
// The getter's own result is passed as the input, so the size in a failure message is that of the
// part.
void touch_getters(const kelto::url::Url& url) {
  const std::string parts[] = {url.href(),   url.protocol(), url.username(), url.password(),
                               url.host(),   url.hostname(), url.port(),     url.pathname(),
                               url.search(), url.hash(),     url.origin()};
  for (const auto& part : parts) require(kelto::text::is_valid_utf8(part), "getter", part);
}

// An empty optional is a rejected input, which is a valid outcome and ends the check.
void check_url(const std::optional<kelto::url::Url>& url, std::string_view input) {
  if (!url) return;
  touch_getters(*url);
  const std::string href = url->href();
  for (char c : href) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 && byte < 0x7F, "href is not printable ASCII", input);
  }
  // The serialisation parses back to itself.
  const auto again = kelto::url::parse(href);
  // Must come before the comparison, which dereferences the second parse.
  require(again.has_value(), "href does not parse again", input);
  require(again->href() == href, "href is not stable", input);
}

const kelto::url::Url& base_for(std::uint8_t selector) {
  static const char* const texts[] = {
      "https://app.kelto.example/app/insurance-risk?standalone=1&sv=1.0.0.13",
      "file:///C:/dir/file",
      "foo://host/a/b?q#f",
      "mailto:someone@example",
      "http://[::1]:8080/",
  };
  // Parsed once, on the first call, and kept for the life of the process, so callers may hold the
  // address of the returned base. The array size, the loop bound and the modulus must all match
  // the number of texts.
  static const auto bases = [] {
    std::array<std::optional<kelto::url::Url>, 5> parsed;
    for (int i = 0; i < 5; ++i) parsed[i] = kelto::url::parse(texts[i]);
    return parsed;
  }();
  // A selector of 7 gives 7 % 5 = 2, the foo: base. The dereference relies on each text above
  // being parseable.
  return *bases[selector % 5];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no selector, and size - 1 would wrap round.
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  check_url(kelto::url::parse(input), input);
  check_url(kelto::url::parse(input, &base_for(selector)), input);

  // A base of its own: the input split at its first line feed.
  const auto newline = input.find('\n');
  // For "a\nb" the base is "a" and the reference is "b"; later line feeds stay in the reference.
  if (newline != std::string_view::npos) {
    const auto base = kelto::url::parse(input.substr(0, newline));
    if (base) check_url(kelto::url::parse(input.substr(newline + 1), &*base), input);
  }

  // The same properties must hold after a setter has changed a URL, not just after parsing.
  auto url = kelto::url::parse("https://h/p?q#f");
  url->set_search(input);
  check_url(url, input);
  (void)kelto::url::domain_to_ascii(input, (selector & 1) != 0);

  const std::string lossy = kelto::text::utf8_decode_lossy(input);
  require(kelto::text::is_valid_utf8(lossy), "lossy decoding is not UTF-8", input);
  require(kelto::text::utf8_decode_lossy(lossy) == lossy, "lossy decoding is not stable", input);
  // Each malformed sequence must count as one scalar value per replacement character: a lone 0xFF
  // counts as 1 before and after decoding.
  require(kelto::text::count_scalar_values(input) == kelto::text::count_scalar_values(lossy),
          "scalar count changes", input);
  // With no '<' in the literal, a "</script>" in the input cannot end a surrounding script
  // element.
  const std::string literal = kelto::text::script_string(input, true);
  require(kelto::text::is_valid_utf8(literal) && literal.find('<') == std::string::npos,
          "script string", input);
  const std::string_view trimmed = kelto::text::trim_white_space(input);
  // The result must be a view into the input's own bytes, not into a copy. An empty view may lie
  // anywhere up to the end.
  require(trimmed.data() >= input.data() &&
              trimmed.data() + trimmed.size() <= input.data() + input.size(),
          "trim leaves the input", input);
  return 0;
}
