// What a download refuses: addresses without a host or not HTTPS (redirects included), servers
// whose certificate the client does not trust, and catalog entries it could not verify.
#include <gtest/gtest.h>

#include "download_fixture.hpp"

namespace morvane::models::testing {
namespace {

// Refusals that come before anything is registered, created, requested or reported.
TEST_F(DownloadTest, UnverifiableOrUnsafeSourcesAreRefusedBeforeAnythingHappens) {
    const std::string url = server_.url("/models/test-model.onnx");
    struct Case {
        std::string sha256_json;
        std::string url;
        std::string error;
    };
    const std::string no_digest =
        "cannot download model test-model: the catalog gives no sha256 digest for it, and unverified model files "
        "are not installed";
    const Case cases[] = {
        {"null", url, no_digest},
        {"\"  \\n\"", url, no_digest},
        {"\"" + sha256_hex(content_) + "\"", "/models/test-model.onnx",
         "cannot download model test-model: this build has no model download host"},
        {"\"" + sha256_hex(content_) + "\"", "http://127.0.0.1:" + std::to_string(server_.port()) + "/m",
         "cannot download model test-model: refusing the non-HTTPS address http://127.0.0.1:" +
             std::to_string(server_.port()) + "/m"},
        {"\"" + sha256_hex(content_) + "\"", "ftp://127.0.0.1/m",
         "cannot download model test-model: refusing the non-HTTPS address ftp://127.0.0.1/m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.sha256_json);
        use_catalog_json(content_.size(), c.sha256_json, c.url);
        server_.script({Reply::ok(content_)});
        auto entry = download();
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error(), c.error);
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(std::filesystem::exists(models_dir()));
}

TEST_F(DownloadTest, TheBuiltInCatalogWithoutADeploymentCannotDownload) {
    app_.catalog = embedded_catalog_text();
    auto spec = find_model_spec(app_.catalog, "eraser-big-lama-fp16w");
    ASSERT_TRUE(spec);
    if (spec->url.starts_with("https://")) GTEST_SKIP() << "this build has a deployment file";
    auto entry = download_model(app_, manager_, "eraser-big-lama-fp16w", {}, settings_);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "cannot download model eraser-big-lama-fp16w: this build has no model download host");
}

TEST_F(DownloadTest, UnknownIdsFailBeforeAnythingHappens) {
    auto entry = download_model(app_, manager_, "Test-model", {}, settings_);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "Unknown model id: Test-model");
    EXPECT_FALSE(std::filesystem::exists(models_dir()));
}

TEST_F(DownloadTest, AServerTheClientDoesNotTrustIsNeverRead) {
    settings_.ca_file.clear();  // the system's authorities do not know the test CA
    server_.script({Reply::ok(content_)});
    auto entry = download();
    ASSERT_FALSE(entry);
    EXPECT_TRUE(entry.error().starts_with("network request failed: ")) << entry.error();
    EXPECT_NE(entry.error().find("certificate"), std::string::npos) << entry.error();
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(model_file()));
    expect_final(kPhaseError, entry.error());
}

TEST_F(DownloadTest, RedirectsAreFollowedOnlyToHttps) {
    const std::string port = std::to_string(server_.port());
    server_.script({Reply{302, {{"Location", "https://127.0.0.1:" + port + "/mirror/test-model.onnx"}}, ""},
                    Reply::ok(content_)});
    auto entry = download();
    ASSERT_TRUE(entry) << entry.error();
    auto r = server_.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].target, "/mirror/test-model.onnx");

    // Elsewhere than HTTPS (plain HTTP on the same server's port, which would answer if it were
    // asked): refused at once, without a retry, and nothing stays on disk, not even the partial
    // download the request resumed from.
    const std::string refused_text = "refusing a redirect to a non-HTTPS address";
    struct Case {
        std::string location;
        size_t partial;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/models/test-model.onnx", 0},
        {"http://127.0.0.1:" + port + "/models/test-model.onnx", 1000},
        {"ftp://127.0.0.1:" + port + "/models/test-model.onnx", 0},
    };
    std::filesystem::remove(model_file());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location + " after " + std::to_string(c.partial));
        if (c.partial > 0) write_file(partial_file(), content_.substr(0, c.partial));
        const size_t before = server_.requests().size();
        // A retry would find the script empty and be counted.
        server_.script({Reply{302, {{"Location", c.location}}, ""}});
        auto refused = download();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), refused_text);
        EXPECT_EQ(server_.requests().size(), before + 1);
        EXPECT_FALSE(std::filesystem::exists(partial_file()));
        EXPECT_FALSE(std::filesystem::exists(model_file()));
        expect_final(kPhaseError, refused_text);
    }
}

}  // namespace
}  // namespace morvane::models::testing
