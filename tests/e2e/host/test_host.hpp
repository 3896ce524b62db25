// The end-to-end test host: one HTTPS server on 127.0.0.1:443 of the sandbox that answers for
// every host name of the build (one certificate with all of them); more instances may serve
// another port or plain HTTP. It serves the launcher page,
// the demo panel, the scenario pages of tests/e2e/pages, a stub of the sign-in service whose
// answers a test can script, a large download, and a report endpoint that pages post their
// results to. Used in-process by the end-to-end tests and as the demo's standalone host.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace kelto::e2e {

// Where the host listens, with which certificate, and which names it answers for.
struct HostConfig {
  std::filesystem::path cert_path;
  std::filesystem::path key_path;
  std::filesystem::path pages_dir;                          // tests/e2e/pages
  std::vector<std::filesystem::path> more_pages_dirs = {};  // searched after pages_dir
  std::string web_host;
  std::string sibling_host;
  std::string family_domain;
  std::string address = "127.0.0.1";
  int port = 443;
  bool tls = true;  // false: plain HTTP (for pages that must be refused as not https)
};

// One body posted to "/__report/<key>", with the request's Host and Origin headers.
struct Report {
  std::string host;
  std::string origin;
  nlohmann::json body;  // the posted JSON, or the text as a JSON string when it is not JSON
};

// One request that reached a sign-in route.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::multimap<std::string, std::string> headers;  // names as received
  std::string body;

  // The first header of that name, compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
};

// A fixed answer that replaces a sign-in route's default behaviour.
struct ScriptedReply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // waited before answering (a slow service)
  bool stall = false;                  // no answer until the host stops or the script changes
  // Sends the headers at once and the body in pieces over this time (a slow page that answers).
  std::chrono::milliseconds dribble{0};
};

class TestHost {
 public:
  // Binds and starts serving; the error names what failed (certificate, bind).
  static std::expected<std::unique_ptr<TestHost>, std::string> start(HostConfig config);

  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Stops answering: the port is closed and open connections are ended before it returns.
  void stop();
  // Serves again after stop(), with the same reports, scripts and records.
  std::expected<void, std::string> restart();
  bool running() const;

  // The oldest report of the key not yet taken, waiting up to the bound for one to arrive.
  std::optional<Report> wait_report(std::string_view key, std::chrono::milliseconds timeout);
  // Takes `count` reports of the key, or what arrived within the bound.
  std::vector<Report> wait_reports(std::string_view key, std::size_t count,
                                   std::chrono::milliseconds timeout);
  // Every report of the key received so far, taken or not.
  std::vector<Report> reports(std::string_view key) const;

  // Answers `path` (a sign-in route such as "/api/sso/ticket", or the panel's
  // "/app/insurance-risk") with `reply` from now on.
  void script(const std::string& path, ScriptedReply reply);
  // Returns `path` to its default behaviour.
  void unscript(const std::string& path);
  // The requests that reached `path` so far, oldest first.
  std::vector<RecordedRequest> requests(std::string_view path) const;

  // The bytes that "/downloads/<name>?size=<n>" serves: a fixed pattern, so a test can check
  // a copy byte by byte.
  static std::string download_bytes(std::size_t size);

  const HostConfig& config() const { return config_; }
  // "https://<host>" (or "http://"), with ":<port>" when the port is not the scheme's default.
  std::string origin_of(std::string_view host) const;

 private:
  explicit TestHost(HostConfig config);
  std::expected<void, std::string> listen();
  void install_routes(httplib::Server& server);
  // Waits for `time`; false when the host is stopping meanwhile.
  bool pause(std::chrono::milliseconds time);
  // Answers with a scripted reply; false when a stalled reply was withdrawn meanwhile.
  bool answer(const ScriptedReply& reply, httplib::Response& res);

  HostConfig config_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable report_arrived_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  unsigned script_generation_ = 0;  // counts script changes, which end stalled replies
  std::map<std::string, std::vector<Report>, std::less<>> reports_;
  std::map<std::string, std::size_t, std::less<>> taken_;
  std::map<std::string, ScriptedReply> scripts_;
  std::map<std::string, std::vector<RecordedRequest>, std::less<>> requests_;
  std::map<std::string, bool> tickets_;  // issued tickets, true once used
  unsigned serial_ = 0;
};

}  // namespace kelto::e2e
