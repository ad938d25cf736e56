// The mockup tests against the loopback HTTPS server: a test certificate authority made once per
// suite, a fresh scripted server per test, and a host whose service, catalog and CA point at it.
#pragma once

#include <cstdlib>
#include <memory>

#include "mockup_fixture.hpp"
#include "support/https_test_server.hpp"

namespace morvane::mockup::testing {

using morvane::testing::HttpsTestServer;
using morvane::testing::Reply;
using morvane::testing::TestCertificates;

class ServerFixture : public MockupFixture {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        certs_dir_ = new morvane::testing::TempDir();
        certs_ = new TestCertificates(TestCertificates::make(certs_dir_->path()));
    }
    static void TearDownTestSuite() {
        delete certs_;
        delete certs_dir_;
        certs_ = nullptr;
        certs_dir_ = nullptr;
    }

    ServerFixture() : server(*certs_) {
        catalog.base_url = server.url("/device-frames/assets/");
        snapshot_text = catalog.text();
    }

    MockupHost host() {
        MockupHost h = MockupFixture::host();
        h.service_base = server.url("");
        h.network.ca_file = certs_->ca_file;
        return h;
    }

    static const TestCertificates& certs() { return *certs_; }

    /// The target the asset downloads request for `file`.
    static std::string asset_target(const std::string& file) { return "/device-frames/assets/" + file; }

    HttpsTestServer server;

private:
    static inline morvane::testing::TempDir* certs_dir_ = nullptr;
    static inline TestCertificates* certs_ = nullptr;
};

}  // namespace morvane::mockup::testing
