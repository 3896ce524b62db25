#include "config/url_pattern.hpp"

#include <algorithm>

namespace kelto::config {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Characters that carry meaning in the pattern syntax; unescaped they would ask for a feature
// this compiler does not have.
bool is_pattern_syntax(char c) {
  return c == '*' || c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '?';
}

struct Authority {
  std::string host;  // unescaped
  std::string port;  // empty when none is given
};

// Splits "host[:port]" at the first unescaped ':' outside an IPv6 bracket, removes the escapes
// and refuses the syntax characters. A ':' followed by a name would be a named group: refused.
std::expected<Authority, std::string> split_authority(std::string_view text) {
  Authority out;
  bool in_brackets = false;
  bool in_port = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (++i == text.size()) return std::unexpected("pattern ends with '\\'");
      (in_port ? out.port : out.host) += text[i];
      continue;
    }
    if (c == '@') return std::unexpected("user name and password are not supported");
    if (is_pattern_syntax(c)) return std::unexpected("pattern syntax in the host is not supported");
    if (!in_port && c == '[') in_brackets = true;
    if (!in_port && c == ']') in_brackets = false;
    if (!in_port && !in_brackets && c == ':') {
      in_port = true;
      continue;
    }
    if (in_port && c == ':') return std::unexpected("bad port");
    (in_port ? out.port : out.host) += c;
  }
  if (!std::ranges::all_of(out.port, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected("bad port");
  }
  return out;
}

// The rest after the authority may only say what the compiled pattern means anyway: a path of
// "" or "/" (or "*"), an empty or "*" query, an empty or "*" fragment.
bool rest_is_catch_all(std::string_view rest) {
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    const auto fragment = rest.substr(hash + 1);
    if (!fragment.empty() && fragment != "*") return false;
    rest = rest.substr(0, hash);
  }
  const auto query = rest.find('?');
  if (query != std::string_view::npos) {
    const auto search = rest.substr(query + 1);
    if (!search.empty() && search != "*") return false;
    rest = rest.substr(0, query);
  }
  return rest.empty() || rest == "/" || rest == "*";
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view source) {
  const auto sep = source.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return std::unexpected("a scheme followed by \"://\" and a host is required");
  }
  const auto scheme = source.substr(0, sep);
  const bool scheme_ok =
      std::ranges::all_of(scheme, is_scheme_char) &&
      ((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'));
  if (!scheme_ok) return std::unexpected("bad scheme");

  auto after = source.substr(sep + 3);
  // The authority ends at the first unescaped '/', '?' or '#'.
  std::size_t end = 0;
  while (end < after.size() && after[end] != '/' && after[end] != '?' && after[end] != '#') {
    end += after[end] == '\\' ? 2 : 1;
  }
  end = std::min(end, after.size());
  if (!rest_is_catch_all(after.substr(end))) {
    return std::unexpected("only a scheme and a host are supported");
  }

  auto authority_text = after.substr(0, end);
  UrlPattern pattern;
  if (authority_text.starts_with("*.")) {
    pattern.any_subdomain_ = true;
    authority_text.remove_prefix(2);
  }
  auto authority = split_authority(authority_text);
  if (!authority) return std::unexpected(authority.error());
  if (authority->host.empty()) return std::unexpected("empty host");
  // An escaped delimiter would end the host early once the text is parsed as a URL.
  if (authority->host.find_first_of("/?#@\\") != std::string::npos) {
    return std::unexpected("bad character in the host");
  }

  // The URL parser canonicalises scheme, host and port exactly as it does for the page's
  // address, so both sides of a match are in the same form (lower case, IDNA, default port).
  std::string canonical = std::string(scheme) + "://" + authority->host;
  if (!authority->port.empty()) canonical += ":" + authority->port;
  canonical += "/";
  const auto parsed = url::parse(canonical);
  if (!parsed || !parsed->has_host() || parsed->hostname().empty()) {
    return std::unexpected("the scheme and host do not form a valid URL");
  }
  pattern.source_ = source;
  pattern.scheme_ = std::string(parsed->scheme());
  pattern.host_ = std::string(parsed->hostname());
  pattern.host_suffix_ = "." + pattern.host_;
  pattern.port_ = parsed->port_number();
  return pattern;
}

bool UrlPattern::matches(const url::Url& address) const {
  return matches(address.scheme(), address.hostname(), address.port_number());
}

bool UrlPattern::matches(std::string_view scheme, std::string_view host,
                         std::optional<std::uint16_t> port) const {
  if (scheme != scheme_ || port != port_) return false;
  if (!any_subdomain_) return host == host_;
  // One or more labels must stand before the domain, none of them empty: the bare domain is not
  // a sub-domain, and neither is "..domain" or "a..domain", which the URL parser lets through.
  if (host.size() <= host_suffix_.size() || !host.ends_with(host_suffix_)) return false;
  const auto labels = host.substr(0, host.size() - host_suffix_.size());
  return !labels.starts_with('.') && !labels.ends_with('.') &&
         labels.find("..") == std::string_view::npos;
}

}  // namespace kelto::config
