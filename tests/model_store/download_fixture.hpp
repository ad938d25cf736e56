// The download tests' fixture: a private data directory, a test CA and scripted HTTPS server, a
// one-model catalog pointing at that server, and a recorder of the progress events.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "support/https_test_server.hpp"
#include "models/download.hpp"
#include "support/temp_dir.hpp"

namespace morvane::models::testing {

using morvane::testing::HttpsTestServer;
using morvane::testing::Reply;
using morvane::testing::TempDir;
using morvane::testing::TestCertificates;
using namespace std::chrono_literals;

inline std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

/// Bytes that differ from position to position, so a shifted or repeated range cannot pass.
inline std::string pattern_bytes(size_t size) {
    std::string out(size, '\0');
    uint32_t x = 0x9E3779B9u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct TimedEvent {
    ModelDownloadProgress progress;
    bool registered;  ///< the manager still counted the model as downloading
    std::chrono::steady_clock::time_point at;
};

class DownloadTest : public ::testing::Test {
protected:
    static constexpr std::string_view kId = "test-model";
    static constexpr std::string_view kFile = "test-model.onnx";

    DownloadTest() : certs_(TestCertificates::make(certs_dir_.path())), server_(certs_) {
        // Loopback requests must not be sent to a proxy of the environment.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        app_.data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return data_.path(); };
        settings_.ca_file = certs_.ca_file;
        settings_.backoff_step = 10ms;
        // A test whose download stalls by mistake ends in seconds, not minutes.
        settings_.low_speed_time = 5s;
        use_catalog(content_.size(), sha256_hex(content_));
    }

    /// The one-model catalog; `sha256` is written as given (a JSON value: a quoted text, or null).
    void use_catalog_json(uint64_t size_bytes, const std::string& sha256_json, const std::string& url) {
        catalog_ = R"({"version": 1, "models": [{"id": ")" + std::string(kId) + R"(", "toolId": "upscale", )"
                   R"("name": "Test Model", "fileName": ")" + std::string(kFile) + R"(", "url": ")" + url +
                   R"(", "sizeBytes": )" + std::to_string(size_bytes) + R"(, "sha256": )" + sha256_json +
                   R"(, "required": true}]})";
        app_.catalog = catalog_;
    }
    void use_catalog(uint64_t size_bytes, const std::string& sha256) {
        use_catalog_json(size_bytes, "\"" + sha256 + "\"", server_.url("/models/test-model.onnx"));
    }

    std::filesystem::path models_dir() const { return data_.path() / "models"; }
    std::filesystem::path model_file() const { return models_dir() / kFile; }
    std::filesystem::path partial_file() const { return models_dir() / (std::string(kFile) + ".part"); }

    std::expected<ModelEntry, std::string> download() {
        return download_model(app_, manager_, kId, [this](const ModelDownloadProgress& p) { record(p); }, settings_);
    }
    std::future<std::expected<ModelEntry, std::string>> download_async() {
        return std::async(std::launch::async, [this] { return download(); });
    }

    void record(const ModelDownloadProgress& p) {
        const bool registered = manager_.is_downloading(kId);
        std::lock_guard lock(events_mutex_);
        events_.push_back({p, registered, std::chrono::steady_clock::now()});
    }
    std::vector<TimedEvent> events() const {
        std::lock_guard lock(events_mutex_);
        return events_;
    }
    std::vector<ModelDownloadProgress> events_of(std::string_view phase) const {
        std::vector<ModelDownloadProgress> out;
        for (const auto& e : events())
            if (e.progress.phase == phase) out.push_back(e.progress);
        return out;
    }
    ModelDownloadProgress last_event() const {
        auto all = events();
        return all.empty() ? ModelDownloadProgress{} : all.back().progress;
    }

    /// Waits (at most 10 s) until the server has sent `bytes` bytes of body.
    bool wait_for_body_bytes(uint64_t bytes) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server_.body_bytes_sent() < bytes)
            if (std::chrono::steady_clock::now() > deadline) return false;
            else std::this_thread::sleep_for(5ms);
        return true;
    }

    /// Every "downloading" record stays at or under 99.9 percent.
    void expect_capped_percent() const {
        for (const auto& p : events_of(kPhaseDownloading)) {
            EXPECT_LE(p.percent, 99.9);
            EXPECT_GE(p.percent, 0.0);
        }
    }

    /// The "error" or "cancelled" record that ends a failed download.
    void expect_final(std::string_view phase, const std::optional<std::string>& error) const {
        const auto last = last_event();
        EXPECT_EQ(last.phase, phase);
        EXPECT_EQ(last.model_id, kId);
        EXPECT_EQ(last.downloaded_bytes, 0u);
        EXPECT_EQ(last.total_bytes, catalog_size());
        EXPECT_EQ(last.percent, 0.0);
        EXPECT_EQ(last.error, error);
    }

    uint64_t catalog_size() const {
        auto spec = find_model_spec(app_.catalog, kId);
        return spec ? spec->size_bytes : 0;
    }

    TempDir data_;
    TempDir certs_dir_;
    TestCertificates certs_;
    HttpsTestServer server_;
    const std::string content_ = pattern_bytes(300000);
    std::string catalog_;
    AppHandle app_;
    ModelManager manager_;
    DownloadSettings settings_;
    mutable std::mutex events_mutex_;
    std::vector<TimedEvent> events_;
};

}  // namespace morvane::models::testing
