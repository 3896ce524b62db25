// Domain to ASCII through ICU's UTS #46 implementation: the one WebKitGTK itself uses for
// hosts, so a host the shell compares is the host the engine loads. (libidn2 was the first
// choice, but it applies IDNA2008 on top of UTS #46: it refuses symbols such as U+2603 that the
// URL Standard accepts, and it cannot turn off the hyphen and DNS-length checks.)
#include <unicode/uidna.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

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
  std::vector<char> out(domain.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(&idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    const std::uint32_t allowed = be_strict ? 0 : LENIENT_ERRORS;
    if ((info.errors & ~allowed) != 0 || length <= 0) return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(length));
  }
  return std::nullopt;
}

}  // namespace kelto::url
