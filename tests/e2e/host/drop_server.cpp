#include "drop_server.hpp"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace kelto::e2e {

namespace {

// Closing with a zero linger time sends a reset instead of a clean end.
void reset(int connection) {
  linger hard{1, 0};
  setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(connection);
}

}  // namespace

std::expected<std::unique_ptr<DropServer>, std::string> DropServer::start(
    int port, Drop drop, const std::filesystem::path& cert, const std::filesystem::path& key) {
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  if (tls == nullptr || SSL_CTX_use_certificate_chain_file(tls, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (tls != nullptr) SSL_CTX_free(tls);
    return std::unexpected("drop server: cannot load " + cert.string());
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    if (listener >= 0) close(listener);
    SSL_CTX_free(tls);
    return std::unexpected("drop server: cannot listen on port " + std::to_string(port));
  }
  std::unique_ptr<DropServer> server(new DropServer(listener, drop, tls));
  server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
  return server;
}

DropServer::DropServer(int listener, Drop drop, void* tls)
    : listener_(listener), drop_(drop), tls_(tls) {}

DropServer::~DropServer() {
  stopping_ = true;
  thread_.join();
  close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void DropServer::serve() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ++connections_;
    drop_one(connection);
  }
}

void DropServer::drop_one(int connection) {
  if (drop_ == Drop::close_at_once) {
    close(connection);
    return;
  }
  if (drop_ == Drop::reset_at_once) {
    // After the client's first bytes (its TLS hello), so that the reset always meets a client
    // waiting for the server's answer.
    pollfd hello{connection, POLLIN, 0};
    poll(&hello, 1, 10000);
    char buffer[4096];
    (void)!read(connection, buffer, sizeof buffer);
    reset(connection);
    return;
  }
  SSL* tls = SSL_new(static_cast<SSL_CTX*>(tls_));
  SSL_set_fd(tls, connection);
  timeval bound{10, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  if (SSL_accept(tls) == 1) {
    // The whole request head, so that the client is waiting for its reply.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int got = SSL_read(tls, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // A clean end of the TLS session for a close, none for a reset.
  if (drop_ == Drop::close_after_request) SSL_shutdown(tls);
  SSL_free(tls);
  if (drop_ == Drop::reset_after_request) {
    reset(connection);
  } else {
    close(connection);
  }
}

}  // namespace kelto::e2e
