// A client of the library talking to real HTTPS test servers that answer for the service's
// own host and for one other host.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <kelto/build_config.hpp>

#include "shared-signin/src/net/client.hpp"
#include "test_https.hpp"

namespace kelto::shared_signin {

inline const std::string OTHER_HOST = "other.kelto.example";

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxies are taken from the environment; these tests talk to this machine only.
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    auto certs = testing::TestCertificates::make({kelto::build::WEB_HOST, OTHER_HOST});
    ASSERT_TRUE(certs.has_value()) << certs.error();
    certs_ = std::move(*certs);
    auto service = testing::TestHttpsServer::start(*certs_);
    ASSERT_TRUE(service.has_value()) << service.error();
    service_ = std::move(*service);
    auto other = testing::TestHttpsServer::start(*certs_);
    ASSERT_TRUE(other.has_value()) << other.error();
    other_ = std::move(*other);
    client_ = signin_http_client(config());
  }

  // The family's settings, with the test CA trusted and both hosts sent to the test servers.
  HttpClientConfig config() const {
    HttpClientConfig config;
    config.test_ca_file = certs_->ca_file();
    config.test_connect_to = {service_->route(kelto::build::WEB_HOST), other_->route(OTHER_HOST)};
    return config;
  }

  std::unique_ptr<testing::TestCertificates> certs_;
  std::unique_ptr<testing::TestHttpsServer> service_;
  std::unique_ptr<testing::TestHttpsServer> other_;
  HttpClientHandle client_;
};

}  // namespace kelto::shared_signin
