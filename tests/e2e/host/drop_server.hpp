// A TLS listener that ends every connection without an answer, the ways a broken server or a
// middlebox does: for the engine's errors on a reply that never comes.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>

namespace kelto::e2e {

class DropServer {
 public:
  enum class Drop {
    close_at_once,        // accepted, then closed before the TLS handshake
    reset_at_once,        // accepted, then reset (RST) before the TLS handshake
    close_after_request,  // the request read over TLS, then closed without a byte of reply
    reset_after_request,  // the request read over TLS, then reset
  };

  // Listens on 127.0.0.1:`port` with the certificate and key for TLS.
  static std::expected<std::unique_ptr<DropServer>, std::string> start(
      int port, Drop drop, const std::filesystem::path& cert, const std::filesystem::path& key);
  ~DropServer();
  DropServer(const DropServer&) = delete;
  DropServer& operator=(const DropServer&) = delete;

  // Connections taken so far.
  int connections() const { return connections_.load(); }

 private:
  DropServer(int listener, Drop drop, void* tls);
  void serve();
  void drop_one(int connection);

  int listener_;
  Drop drop_;
  void* tls_;  // SSL_CTX
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace kelto::e2e
