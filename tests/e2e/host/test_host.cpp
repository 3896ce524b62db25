/*
 * Runs an HTTP or HTTPS server on a thread of its own and lets test code steer and watch it.
 * start() creates the host, and listen() builds a server, installs its routes and binds it; stop()
 * takes that server down, and restart() builds a new one over the state that was kept. Route
 * handlers and the test's calls meet in maps guarded by one mutex: handlers add reports and
 * requests and read scripts. One condition variable wakes tests when a report arrives, the other
 * wakes handlers held in a stall or a delay.
 */
#include "test_host.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

namespace kelto::e2e {
namespace {

using json = nlohmann::json;

// 6 MiB, which is 6291456 bytes, when the request names no size.
constexpr std::size_t k_default_download = 6u << 20;
// 64 MiB. The whole body is built in memory, so this also bounds what one request can allocate.
constexpr std::size_t k_largest_download = 64u << 20;

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string content_type_of(const std::filesystem::path& file) {
  const std::string ext = lower(file.extension().string());
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Holes are filled in these files alone; others go out byte for byte, so a "{{" inside an image is
// left as it is.
bool is_template(const std::filesystem::path& file) {
  const std::string ext = lower(file.extension().string());
  return ext == ".html" || ext == ".htm" || ext == ".js";
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Nothing is returned when the file cannot be opened. An empty file still gives an empty string,
  // which serve_page treats as found.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// A value as a script string literal that is also safe inside an HTML script element.
std::string script_string(std::string_view value) {
  // The JSON dump adds the quotes and escapes; bytes that are not UTF-8 become the replacement
  // character instead of raising an exception.
  const std::string quoted =
      json(std::string(value)).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  for (char c : quoted) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

// The Host header without its port, or empty when it is not a plain host name.
std::string request_host(const httplib::Request& req) {
  // "Shop.test:8443" gives "shop.test". A bracketed IPv6 address is cut at its first colon, leaves
  // a "[" and so gives the empty string, as a missing header does.
  std::string host = req.get_header_value("Host");
  if (const auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  const bool plain = std::ranges::all_of(
      host, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
  return plain ? lower(host) : std::string();
}

// Fills the holes {{web_host}}, {{sibling_host}}, {{family_domain}}, {{sub_host}}, {{host}}
// and {{json:NAME}} (the query parameter NAME as a script string; "" when absent). Anything
// else between braces stays as written.
std::string fill_template(std::string_view text, const HostConfig& config,
                          const httplib::Request& req) {
  // Copies the text between holes and replaces each hole in a single pass. Inserted values go to
  // `out` and are not scanned again, so a value that contains "{{" stays as it is.
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find("{{", at);
    const std::size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    // With no further complete pair of braces, the rest is copied unchanged, including an opening
    // "{{" that is never closed.
    if (close == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, open - at));
    // For "a{{host}}b", open is 1 and close is 7, so the hole is the 4 characters from 3, and the
    // search goes on at 9.
    const std::string_view hole = text.substr(open + 2, close - open - 2);
    if (hole == "web_host") {
      out += config.web_host;
    } else if (hole == "sibling_host") {
      out += config.sibling_host;
    } else if (hole == "family_domain") {
      out += config.family_domain;
    } else if (hole == "sub_host") {
      out += "sub." + config.family_domain;
    } else if (hole == "host") {
      out += request_host(req);
    } else if (hole.starts_with("json:")) {
      const std::string name(hole.substr(5));
      // Only this hole is escaped and quoted; the host names above are inserted bare. An absent
      // parameter gives a pair of quotes, so the script around it still parses.
      out += script_string(req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : "");
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    at = close + 2;
  }
}

// Handlers on several threads share the one engine, and each draw changes its state, hence the
// lock. One draw gives one digit.
std::string random_hex(std::size_t digits) {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard lock(mutex);
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += k_hex[engine() % 16];
  return out;
}

// A path that stays on the same origin, as the hand-off page's `next` must.
std::string same_origin_path(const std::string& next) {
  // A leading "//" would name another host, and browsers read a backslash as a slash, so both fall
  // back to the default path, as does an empty `next`.
  if (next.starts_with('/') && !next.starts_with("//") && next.find('\\') == std::string::npos) {
    return next;
  }
  return "/app/insurance-risk";
}

// dump() throws on text that is not UTF-8. The bodies passed here are built from literals, a flag
// and generated ASCII tokens; one that echoes request text would need the replacing error handler.
void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

// The map orders names with regard to case, so a lookup by key would miss other spellings; hence
// the walk over all headers. When two spellings are present, the map's order decides, not their
// arrival.
std::string RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return {};
}

TestHost::TestHost(HostConfig config) : config_(std::move(config)) {}

// Destroying a thread that is still joinable ends the program, and handlers hold `this`, so the
// server must be down before the members go. After an earlier stop() this does nothing.
TestHost::~TestHost() { stop(); }

std::expected<std::unique_ptr<TestHost>, std::string> TestHost::start(HostConfig config) {
  std::unique_ptr<TestHost> host(new TestHost(std::move(config)));
  // On failure server_ is still null, so the destructor of the discarded host has nothing to stop.
  if (auto started = host->listen(); !started) return std::unexpected(started.error());
  return host;
}

std::expected<void, std::string> TestHost::listen() {
  // Kept in a local until the bind succeeds, so that server_ is set only for a server that is to
  // be run; running(), stop() and restart() all go by that pointer.
  std::unique_ptr<httplib::Server> server;
  if (config_.tls) {
    server =
        std::make_unique<httplib::SSLServer>(config_.cert_path.c_str(), config_.key_path.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // The TLS server is invalid when the certificate or key could not be loaded.
  if (!server->is_valid()) {
    return std::unexpected("test host: cannot load " + config_.cert_path.string() + " and " +
                           config_.key_path.string());
  }
  // Short keep-alive so that stop() ends open connections promptly.
  server->set_keep_alive_timeout(1);
  // As web servers do: a reply written in pieces must not wait for the client's delayed ACK.
  server->set_tcp_nodelay(true);
  // Routes go in before the serving thread starts, because requests read the route table without a
  // lock.
  install_routes(*server);
  // Binding is separate from the accept loop, so a port in use is reported to the caller here and
  // not lost on the thread.
  if (!server->bind_to_port(config_.address.c_str(), config_.port)) {
    return std::unexpected("test host: cannot listen on " + config_.address + ":" +
                           std::to_string(config_.port));
  }
  server_ = std::move(server);
  // The thread holds a bare pointer to the server, so stop() must join it before it resets
  // server_.
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // stop() is a no-op until the loop runs, so be sure it does before anyone can call it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void TestHost::stop() {
  if (!server_) return;
  {
    // Set under the mutex so that a handler that has just tested the flag and is about to sleep
    // cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Stalled answers end first: the server waits for its handlers.
  stopping_changed_.notify_all();
  server_->stop();
  // The accept loop returns after its running handlers have ended, so no handler touches this
  // object after the join.
  thread_.join();
  server_.reset();
}

// Does nothing, and succeeds, while a server is up. If listen() fails, server_ stays null and the
// call can be repeated.
std::expected<void, std::string> TestHost::restart() {
  if (server_) return {};
  {
    std::lock_guard lock(mutex_);
    // Must be cleared before serving: left true, it would end each scripted stall or delay at
    // once.
    stopping_ = false;
  }
  return listen();
}

bool TestHost::running() const { return server_ != nullptr; }

std::string TestHost::origin_of(std::string_view host) const {
  std::string origin = (config_.tls ? "https://" : "http://") + std::string(host);
  // With TLS, port 443 adds nothing and 8443 adds ":8443"; plain HTTP on port 443 does get ":443".
  if (config_.port != (config_.tls ? 443 : 80)) origin += ":" + std::to_string(config_.port);
  return origin;
}

std::string TestHost::download_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The start value is fixed, so every call yields the same sequence and a smaller size is a
  // prefix of a larger one. A partial copy can thus be checked too.
  std::uint32_t x = 0x6b656c74;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    // The product wraps modulo 2^32 by design of unsigned arithmetic. The top byte is used because
    // the low bits of such a sequence repeat in short cycles; the lowest one just alternates.
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::optional<Report> TestHost::wait_report(std::string_view key,
                                            std::chrono::milliseconds timeout) {
  auto got = wait_reports(key, 1, timeout);
  if (got.empty()) return std::nullopt;
  return std::move(got.front());
}

std::vector<Report> TestHost::wait_reports(std::string_view key, std::size_t count,
                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const std::string name(key);
  // Reports stay in their vector for reports() to list; taken_ counts how many of a key were
  // handed out and so is the index of the next one.
  auto available = [&] {
    auto it = reports_.find(name);
    return it == reports_.end() ? 0 : it->second.size() - taken_[name];
  };
  report_arrived_.wait_for(lock, timeout, [&] { return available() >= count; });
  std::vector<Report> out;
  // The lock is held from the end of the wait to the last take, so two callers cannot get the same
  // report. With 3 received, 1 taken and 5 asked for, a timeout gives n = 2: the reports at 1 and
  // 2.
  const std::size_t n = std::min(count, available());
  for (std::size_t i = 0; i < n; ++i) out.push_back(reports_[name][taken_[name]++]);
  return out;
}

std::vector<Report> TestHost::reports(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = reports_.find(key);
  return it == reports_.end() ? std::vector<Report>{} : it->second;
}

void TestHost::script(const std::string& path, ScriptedReply reply) {
  {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(reply);
    // One counter serves all paths, so a change to any of them ends every stalled reply, and those
    // requests get their route's default answer, not the new script. A handler in pause() wakes
    // too but goes on waiting.
    ++script_generation_;
  }
  stopping_changed_.notify_all();
}

void TestHost::unscript(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // A path without a script is fine here; stalled replies elsewhere end all the same.
    scripts_.erase(path);
    ++script_generation_;
  }
  stopping_changed_.notify_all();
}

std::vector<RecordedRequest> TestHost::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  // The key is the path given when the route was installed, not the requested one: panel requests
  // below "/app/insurance-risk" are all listed under that name. Panel records carry just method
  // and path.
  auto it = requests_.find(path);
  return it == requests_.end() ? std::vector<RecordedRequest>{} : it->second;
}

bool TestHost::pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's final value, true when the host is stopping, hence the
  // negation. A zero time returns at once.
  return !stopping_changed_.wait_for(lock, time, [this] { return stopping_; });
}

bool TestHost::answer(const ScriptedReply& reply, httplib::Response& res) {
  if (reply.stall) {
    // Until the host stops, or a test changes the script: then the route's own answer.
    std::unique_lock lock(mutex_);
    const unsigned generation = script_generation_;
    stopping_changed_.wait(lock, [&] { return stopping_ || script_generation_ != generation; });
    return stopping_;
  }
  // True although nothing was filled in: the host is stopping, and the route's default behaviour
  // should not run.
  if (!pause(reply.delay)) return true;
  res.status = reply.status;
  if (reply.dribble.count() == 0) {
    res.set_content(reply.body, reply.content_type.c_str());
    return true;
  }
  // The first 1 KiB at once: the engine passes a reply on once it has sniffed its first 512
  // bytes. The rest is spread out. A known length, so the server does not compress (and hold
  // back) what it sends.
  static constexpr std::size_t k_first = 1024;
  static constexpr std::size_t k_pieces = 20;
  // At least 1, or a body under 20 bytes would get empty pieces and never advance. For 10000 bytes
  // a piece is 500: 1024 go first, then 18 more pieces, each after a twentieth of the dribble
  // time, so the whole takes a little less than that time.
  const std::size_t piece = std::max<std::size_t>(1, reply.body.size() / k_pieces);
  // The server calls this provider after answer() has returned, when the caller's reply is gone,
  // so the lambda holds its own copy.
  res.set_content_provider(
      reply.body.size(), reply.content_type,
      [this, reply, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Returning false breaks off the transfer, so stop() does not wait for the rest. The
        // division is in whole milliseconds: a dribble under 20 ms pauses for none.
        if (offset > 0 && !pause(reply.dribble / k_pieces)) return false;
        // `length` is what remains of the body, so the last piece, or a body shorter than 1 KiB,
        // does not run past its end.
        const std::size_t size = std::min(offset == 0 ? k_first : piece, length);
        return sink.write(reply.body.data() + offset, size);
      });
  return true;
}

// Handlers are tried in the order they are added and the first match wins, so a specific pattern
// must come before a general one that also covers it.
void TestHost::install_routes(httplib::Server& server) {
  // Pages on one host fetch and report to another: every answer admits the asking origin.
  server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // Browsers refuse a wildcard origin for requests with credentials, so the caller's own origin
    // is sent back, and Vary tells caches that the answer depends on it.
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty()) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Credentials", "true");
      res.set_header("Vary", "Origin");
    }
    res.set_header("Cache-Control", "no-store");
  });
  // Answers the browser's preflight by admitting whatever headers it asks for. The allowed origin
  // is added by the handler above.
  server.Options(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    const std::string asked = req.get_header_value("Access-Control-Request-Headers");
    if (!asked.empty()) res.set_header("Access-Control-Allow-Headers", asked);
    res.set_header("Access-Control-Max-Age", "600");
  });

  server.Get("/__ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });

  server.Post(R"(/__report/([A-Za-z0-9_.:-]+))",
              [this](const httplib::Request& req, httplib::Response& res) {
                Report report{request_host(req), req.get_header_value("Origin"),
                              json::parse(req.body, nullptr, false)};
                // Parsing without exceptions marks bad input as discarded; the raw text is then
                // kept as a JSON string.
                if (report.body.is_discarded()) report.body = req.body;
                {
                  std::lock_guard lock(mutex_);
                  reports_[req.matches[1].str()].push_back(std::move(report));
                }
                // All waiters are woken since they may wait for different keys. The report is
                // stored before the 204 goes out, so a page that has its answer can rely on that.
                report_arrived_.notify_all();
                res.status = 204;
              });

  // The routes capture this lambda by value because they outlive install_routes().
  auto serve_page = [this](const std::filesystem::path& file, const httplib::Request& req,
                           httplib::Response& res) {
    auto text = read_file(config_.pages_dir / file);
    // The first folder that has the file wins, so an added folder cannot replace a page of
    // pages_dir.
    for (const auto& dir : config_.more_pages_dirs) {
      if (!text) text = read_file(dir / file);
    }
    if (!text) {
      res.status = 404;
      res.set_content("no such page", "text/plain");
      return;
    }
    res.set_content(is_template(file) ? fill_template(*text, config_, req) : *text,
                    content_type_of(file));
  };
  server.Get(R"(/|/index\.html?|/home)",
             [serve_page](const httplib::Request& req, httplib::Response& res) {
               serve_page("launcher.html", req, res);
             });
  // The panel answers as scripted under its path, else with the demo panel.
  server.Get(R"(/app/insurance-risk(/.*)?)",
             [this, serve_page](const httplib::Request& req, httplib::Response& res) {
               // The script is copied under the lock and answered after it is released: answer()
               // locks the same mutex, which is not recursive, and may wait for long.
               std::optional<ScriptedReply> scripted;
               {
                 std::lock_guard lock(mutex_);
                 requests_["/app/insurance-risk"].push_back({req.method, req.path, {}, {}, {}});
                 if (auto it = scripts_.find("/app/insurance-risk"); it != scripts_.end()) {
                   scripted = it->second;
                 }
               }
               if (!scripted || !answer(*scripted, res)) serve_page("panel.html", req, res);
             });
  // Any status with a small page of its own.
  server.Get(R"(/status/([1-5][0-9][0-9]))",
             [](const httplib::Request& req, httplib::Response& res) {
               res.status = std::stoi(req.matches[1].str());
               res.set_content("<!doctype html><title>status " + req.matches[1].str() +
                                   "</title><p>the server's own page</p>",
                               "text/html; charset=utf-8");
             });
  // Must stay below the panel's route, whose paths this pattern matches as well.
  server.Get(R"(/app/([^/]+)(/.*)?)",
             [serve_page](const httplib::Request& req, httplib::Response& res) {
               serve_page("other-panel.html", req, res);
             });
  // Names of letters, digits, '-', '_' and '.', in folders; no segment may start with a dot.
  server.Get(R"(/pages/((?:[A-Za-z0-9_-][A-Za-z0-9_.-]*/)*[A-Za-z0-9_-][A-Za-z0-9_.-]*))",
             [serve_page](const httplib::Request& req, httplib::Response& res) {
               serve_page(req.matches[1].str(), req, res);
             });

  server.Get(R"(/downloads/([A-Za-z0-9_.-]+))",
             [](const httplib::Request& req, httplib::Response& res) {
               std::size_t size = k_default_download;
               if (req.has_param("size")) {
                 // Text that is not a number gives 0 and so an empty body; a number too large for
                 // the type becomes its maximum and is refused below. The name in the path does
                 // not affect the bytes.
                 size = std::strtoull(req.get_param_value("size").c_str(), nullptr, 10);
               }
               if (size > k_largest_download) {
                 res.status = 400;
                 return;
               }
               res.set_content(download_bytes(size), "application/octet-stream");
             });

  // The sign-in service. Each route records its requests, answers with a scripted reply when a
  // test set one, and otherwise behaves like a permissive service for the demo.
  auto route = [this, &server](const std::string& method, const std::string& path, auto body) {
    // The handler outlives this function, so it copies path and body; `server` is used by
    // reference only while routes are being installed.
    auto handler = [this, path, body](const httplib::Request& req, httplib::Response& res) {
      std::optional<ScriptedReply> scripted;
      {
        std::lock_guard lock(mutex_);
        RecordedRequest record{req.method, req.path, {}, {}, req.body};
        // The query map keeps the first value of a repeated parameter, while the headers keep
        // every one.
        for (const auto& [k, v] : req.params) record.query.emplace(k, v);
        for (const auto& [k, v] : req.headers) record.headers.emplace(k, v);
        // Recorded before any answer, so a test can see a request that is still stalled or
        // delayed.
        requests_[path].push_back(std::move(record));
        if (auto it = scripts_.find(path); it != scripts_.end()) scripted = it->second;
      }
      // A stalled reply that was withdrawn returns false and falls through to the default body.
      if (scripted && answer(*scripted, res)) return;
      body(req, res);
    };
    if (method == "GET") {
      server.Get(path, handler);
    } else {
      server.Post(path, handler);
    }
  };

  auto new_tokens = [this] {
    std::lock_guard lock(mutex_);
    // The serial number keeps tokens distinct even if the random digits repeat, and it goes on
    // counting over a restart.
    ++serial_;
    return std::pair{"access-" + std::to_string(serial_) + "-" + random_hex(8),
                     "refresh-" + std::to_string(serial_) + "-" + random_hex(16)};
  };
  // True once for a ticket this host issued.
  auto use_ticket = [this](const std::string& ticket) {
    std::lock_guard lock(mutex_);
    auto it = tickets_.find(ticket);
    // The test and the mark share one lock, so of two requests with the same ticket just one
    // succeeds. Both ticket routes use this, so a ticket spent on one is refused on the other.
    if (it == tickets_.end() || it->second) return false;
    it->second = true;
    return true;
  };

  route("POST", "/api/auth/refresh",
        [new_tokens](const httplib::Request& req, httplib::Response& res) {
          const json in = json::parse(req.body, nullptr, false);
          // The order matters: unparsable input is not an object, and indexing a const object by a
          // key it lacks is undefined. Any non-empty string is accepted as a token.
          if (!in.is_object() || !in.contains("refreshToken") || !in["refreshToken"].is_string() ||
              in["refreshToken"].get<std::string>().empty()) {
            send_json(res, 401, {{"error", "bad refresh token"}});
            return;
          }
          auto [access, refresh] = new_tokens();
          send_json(res, 200, {{"token", access}, {"refreshToken", refresh}});
        });
  route("POST", "/api/auth/logout", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, json::object());
  });
  route("POST", "/api/sso/ticket", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    // 7 is the length of "Bearer ", so a header with nothing after it is refused; "Bearer x"
    // passes, as the token itself is not looked up.
    if (!auth.starts_with("Bearer ") || auth.size() == 7) {
      send_json(res, 401, {{"error", "no access token"}});
      return;
    }
    std::string ticket = "ticket-" + random_hex(32);
    {
      std::lock_guard lock(mutex_);
      tickets_[ticket] = false;
    }
    send_json(res, 200, {{"ticket", ticket}});
  });
  route("POST", "/api/sso/client-session",
        [use_ticket, new_tokens](const httplib::Request& req, httplib::Response& res) {
          const json in = json::parse(req.body, nullptr, false);
          // use_ticket comes last so that a ticket is spent only once the body has proved well
          // formed.
          if (!in.is_object() || !in.contains("ticket") || !in["ticket"].is_string() ||
              !use_ticket(in["ticket"].get<std::string>())) {
            send_json(res, 401, {{"error", "bad ticket"}});
            return;
          }
          auto [access, refresh] = new_tokens();
          send_json(
              res, 200,
              {{"user", {{"id", "demo-user"}}}, {"token", access}, {"refreshToken", refresh}});
        });
  // The hand-off page: a good ticket signs the browser in (a session cookie), then either way
  // the browser goes on to `next`.
  route("GET", "/api/sso/session",
        [use_ticket](const httplib::Request& req, httplib::Response& res) {
          // A missing parameter reads as empty, which matches no issued ticket, so the browser is
          // sent on without a cookie.
          if (use_ticket(req.get_param_value("ticket"))) {
            res.set_header("Set-Cookie",
                           "kelto_demo_session=demo-user; Path=/; Secure; HttpOnly; SameSite=Lax");
          }
          res.set_redirect(same_origin_path(req.get_param_value("next")), 302);
        });
  // The demo panel's own sign-in form: any name gets an access token and a session cookie.
  route("POST", "/api/demo/login", [new_tokens](const httplib::Request&, httplib::Response& res) {
    auto [access, refresh] = new_tokens();
    res.set_header("Set-Cookie",
                   "kelto_demo_session=demo-user; Path=/; Secure; HttpOnly; SameSite=Lax");
    send_json(res, 200, {{"token", access}, {"user", {{"id", "demo-user"}}}});
  });
  route("POST", "/api/demo/logout", [](const httplib::Request&, httplib::Response& res) {
    // Max-Age=0 makes the browser delete the cookie; name and path must match those it was set
    // with.
    res.set_header("Set-Cookie", "kelto_demo_session=; Path=/; Secure; HttpOnly; Max-Age=0");
    send_json(res, 200, json::object());
  });
  // Added directly, not through route(), so these requests are neither recorded nor open to
  // scripts. The cookie is HttpOnly, so a page's script cannot read it and has to ask here.
  server.Get("/api/demo/me", [](const httplib::Request& req, httplib::Response& res) {
    const bool signed_in =
        req.get_header_value("Cookie").find("kelto_demo_session=demo-user") != std::string::npos;
    send_json(res, 200, {{"signed_in", signed_in}});
  });
}

}  // namespace kelto::e2e
