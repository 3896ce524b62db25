// Domain to ASCII through ICU's UTS #46 implementation: the one WebKitGTK itself uses for
// hosts, so a host the shell compares is the host the engine loads. (libidn2 was the first
// choice, but it applies IDNA2008 on top of UTS #46: it refuses symbols such as U+2603 that the
// URL Standard accepts, and it cannot turn off the hyphen and DNS-length checks.)
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "text/text.hpp"
#include "url/encode.hpp"
#include "url/url.hpp"

namespace kelto::url {

namespace {

const UIDNA& transcoder(bool be_strict) {
  auto open = [](std::uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(options, &status);
    if (U_FAILURE(status) || idna == nullptr) {
      std::fprintf(stderr, "url: cannot open the ICU UTS #46 transcoder: %s\n",
                   u_errorName(status));
      std::abort();
    }
    return idna;
  };
  constexpr std::uint32_t base_options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                         UIDNA_NONTRANSITIONAL_TO_ASCII |
                                         UIDNA_NONTRANSITIONAL_TO_UNICODE;
  static const UIDNA* const plain = open(base_options);
  static const UIDNA* const strict = open(base_options | UIDNA_USE_STD3_RULES);
  return be_strict ? *strict : *plain;
}

// The errors that only CheckHyphens and VerifyDnsLength report; the URL Standard turns both
// off unless it is strict.
constexpr std::uint32_t LENIENT_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU rewrites its output label by label in place, which costs time quadratic in the length of
// the whole name; longer names are taken in pieces of whole labels (see domain_to_ascii).
constexpr std::size_t PIECE_BYTES = 2048;

// One ICU conversion of `text` (to ASCII, or to the mapped Unicode form), nullopt on an error
// outside `allowed`.
std::optional<std::string> convert(const UIDNA& idna, std::string_view text, bool to_ascii,
                                   std::uint32_t allowed) {
  std::vector<char> out(text.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const auto capacity = static_cast<std::int32_t>(out.size());
    const std::int32_t written =
        to_ascii
            ? uidna_nameToASCII_UTF8(&idna, text.data(), static_cast<std::int32_t>(text.size()),
                                     out.data(), capacity, &info, &status)
            : uidna_nameToUnicodeUTF8(&idna, text.data(), static_cast<std::int32_t>(text.size()),
                                      out.data(), capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(written) + 1);
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~allowed) != 0 || written < 0) return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

bool has_right_to_left(std::string_view utf8) {
  while (!utf8.empty()) {
    const text::DecodedScalar step = text::decode_next(utf8);
    const UCharDirection direction = u_charDirection(static_cast<UChar32>(step.value));
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
        direction == U_ARABIC_NUMBER) {
      return true;
    }
    utf8.remove_prefix(step.length);
  }
  return false;
}

// A long name in pieces of whole labels, cut at U+002E. Mapping and normalisation never reach
// across a full stop, and every lenient check but one is per label. The exception is CheckBidi:
// once any label of the name holds a right-to-left character, every label must pass the Bidi
// Rule. So when any piece maps to right-to-left text, each piece is converted behind a
// right-to-left label of its own ("xn--4db", U+05D0), which makes ICU apply the rule there too.
std::optional<std::string> convert_in_pieces(const UIDNA& idna, std::string_view domain) {
  std::vector<std::string_view> pieces;
  while (domain.size() > PIECE_BYTES) {
    std::size_t cut = domain.find('.', PIECE_BYTES);
    if (cut == std::string_view::npos) break;
    pieces.push_back(domain.substr(0, cut));
    domain.remove_prefix(cut + 1);
  }
  pieces.push_back(domain);

  bool bidi = false;
  for (const auto piece : pieces) {
    const auto mapped = convert(idna, piece, false, ~std::uint32_t{0});
    if (!mapped) return std::nullopt;
    if (has_right_to_left(*mapped)) {
      bidi = true;
      break;
    }
  }
  constexpr std::string_view rtl_label = "\xD7\x90.";
  constexpr std::string_view rtl_ascii = "xn--4db.";
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) out.push_back('.');
    auto part = bidi ? convert(idna, std::string(rtl_label).append(pieces[i]), true, LENIENT_ERRORS)
                     : convert(idna, pieces[i], true, LENIENT_ERRORS);
    if (!part) return std::nullopt;
    if (bidi) {
      if (!part->starts_with(rtl_ascii)) return std::nullopt;
      part->erase(0, rtl_ascii.size());
    }
    out += *part;
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && !be_strict) {
    // The URL Standard's shortcut: an ASCII domain is only lower-cased, "xn--" labels included.
    if (domain.empty()) return std::nullopt;
    std::string out(domain);
    for (char& c : out) c = detail::ascii_lower(c);
    return out;
  }
  // ICU counts in int32_t; UTS #46 output is at most a few times longer than its input.
  if (domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 8)) {
    return std::nullopt;
  }
  const UIDNA& idna = transcoder(be_strict);
  // The strict form checks the length of the whole name, so it always takes one call.
  auto result = be_strict || domain.size() <= PIECE_BYTES
                    ? convert(idna, domain, true, be_strict ? 0 : LENIENT_ERRORS)
                    : convert_in_pieces(idna, domain);
  if (!result || result->empty()) return std::nullopt;
  return result;
}

}  // namespace kelto::url
