// A WHATWG URL Standard parser and serialiser: the one URL parser every host check of the shell
// uses, so that it reads an address exactly as the web engine does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::url {

// What a URL's host is, as the URL Standard's host parser found it.
enum class HostKind { None, Domain, IPv4, IPv6, Opaque, Empty };

// A parsed URL record. The getters give what the JavaScript URL object gives.
class Url {
 public:
  // The scheme in lower case, without the ':'.
  std::string_view scheme() const { return scheme_; }
  // True for the special schemes: ftp, file, http, https, ws, wss.
  bool is_special() const;
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  // The port, nullopt when absent or the scheme's default (the parser drops default ports).
  std::optional<std::uint16_t> port_number() const { return port_; }
  // True when the path is a single opaque string ("mailto:x", "data:...").
  bool has_opaque_path() const { return opaque_path_; }

  std::string href() const;
  std::string protocol() const;
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;
  std::string hostname() const { return host_; }
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  // The ASCII serialisation of the origin: "null" for opaque origins.
  std::string origin() const;

  // The query without '?', nullopt when absent (search() is "" both when absent and empty).
  const std::optional<std::string>& query() const { return query_; }
  // The fragment without '#', nullopt when absent.
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The URL Standard's search setter: "" removes the query, one leading '?' is dropped.
  void set_search(std::string_view input);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;  // serialised host, "" when none
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // one item when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` (any bytes; invalid UTF-8 reads as U+FFFD) as an absolute URL, against `base`
// when given. nullopt is the URL Standard's failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// UTS #46 domain to ASCII as the URL Standard's host parser applies it (non-transitional,
// CheckBidi and CheckJoiners on; with `be_strict` also CheckHyphens, STD3 rules and DNS
// lengths). nullopt is failure; the empty result is failure too.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace kelto::url
