// What the mockup tests share: a data directory, a small catalog of their own (two devices, three
// variants, assets described by content), files of given content and age, and a host over them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "app/tools/mockup_store.hpp"
#include "mockup/asset_files.hpp"
#include "support/temp_dir.hpp"

namespace morvane::mockup::testing {

namespace fs = std::filesystem;

// Builds the small world the mockup tests run in: real files, a manifest that describes them, and
// a host whose callbacks lead back into the fixture. TestCatalog::json() takes hashes and sizes
// from TestAsset::ref(), so a file written by put() matches its manifest entry as long as the
// content is unchanged. MockupFixture dumps the catalog into snapshot_text at construction, and
// host() hands that text on. A test that edits the catalog must therefore set snapshot_text again
// before it calls host().
inline std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hex_lower(std::span(digest, length));
}

/// `size` bytes that differ from file to file (`seed`).
inline std::string pattern_bytes(size_t size, unsigned seed = 1) {
    std::string out(size, '\0');
    // Multiplying by an odd constant maps different seeds to different starting states modulo
    // 2^32, and the same seed gives the same bytes on each run.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps; the lowest one merely alternates.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the function returns. Call set_age() after this, since writing renews the file's time.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty string, so a test that must tell the two apart has to check
    // existence itself.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void set_age(const fs::path& path, std::chrono::seconds age) {
    // The age counts back from the real file clock, not from the fixture's `now`.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

/// One asset of the test catalog: its name and content.
struct TestAsset {
    std::string file;
    std::string content;
    // The hash and size are worked out on each call, so a manifest dumped earlier keeps the old
    // values when the content changes.
    nlohmann::json ref() const {
        return {{"file", file}, {"sha256", sha256_hex(content)}, {"sizeBytes", content.size()}};
    }
};

/// A catalog of its own: "phone" with variants "black" and "white" (sharing the mask), "tablet"
/// with "silver"; every asset a few KB of distinct bytes.
struct TestCatalog {
    // A loopback address, so a download tried against it stays on this machine.
    std::string base_url = "https://127.0.0.1:1/device-frames/assets";
    std::string manifest_version = "2026.01.01.0000";
    // Seeds and sizes differ between all the assets, so mixed-up files show by length as well as
    // by hash.
    TestAsset black_frame{"b1_frame.webp", pattern_bytes(3000, 1)};
    TestAsset black_thumb{"b1_thumb.webp", pattern_bytes(400, 2)};
    TestAsset phone_mask{"p1_mask.webp", pattern_bytes(2000, 3)};
    TestAsset white_frame{"w1_frame.webp", pattern_bytes(3001, 4)};
    TestAsset white_thumb{"w1_thumb.webp", pattern_bytes(401, 5)};
    TestAsset silver_frame{"s1_frame.webp", pattern_bytes(5000, 6)};
    TestAsset silver_mask{"s1_mask.webp", pattern_bytes(4000, 7)};
    TestAsset silver_thumb{"s1_thumb.webp", pattern_bytes(402, 8)};

    // The pointers refer to this object's members and hold only while it lives. The shared mask is
    // listed once: eight files for nine references.
    std::vector<const TestAsset*> assets() const {
        return {&black_frame, &black_thumb, &phone_mask, &white_frame, &white_thumb, &silver_frame, &silver_mask, &silver_thumb};
    }

    static nlohmann::json variant(const std::string& id, const TestAsset& frame, const TestAsset& mask,
                                  const TestAsset& thumb) {
        return {{"id", id},
                {"displayName", id},
                {"orientation", "portrait"},
                {"hexColor", "#000000"},
                {"frameSize", {{"width", 100}, {"height", 200}}},
                {"screen", {{"x", 1}, {"y", 2}, {"width", 98}, {"height", 196}}},
                {"frame", frame.ref()},
                {"mask", mask.ref()},
                {"thumb", thumb.ref()}};
    }

    nlohmann::json json() const {
        // The braces around the variants become a JSON array because their elements are objects;
        // only a list of string-led pairs would become an object.
        nlohmann::json phone = {{"id", "phone"}, {"category", "phone"}, {"brand", "B"}, {"displayName", "Phone"},
                                {"variants", {variant("black", black_frame, phone_mask, black_thumb),
                                              variant("white", white_frame, phone_mask, white_thumb)}}};
        nlohmann::json tablet = {{"id", "tablet"}, {"category", "tablet"}, {"brand", "B"}, {"displayName", "Tablet"},
                                 {"variants", {variant("silver", silver_frame, silver_mask, silver_thumb)}}};
        return {{"schemaVersion", 1},
                {"manifestVersion", manifest_version},
                {"updatedAt", "2026-01-01T00:00:00Z"},
                {"assetsBaseUrl", base_url},
                {"categories", nlohmann::json::array({{{"id", "phone"}, {"sortOrder", 10}}})},
                {"devices", {phone, tablet}}};
    }
    std::string text() const { return json().dump(); }
};

/// A data directory and a host whose snapshot is `snapshot_text`.
class MockupFixture : public ::testing::Test {
protected:
    morvane::testing::TempDir data;
    TestCatalog catalog;
    // Must stay below `catalog`: members are initialised in declaration order, and this one reads
    // it.
    std::string snapshot_text = catalog.text();
    // Milliseconds. It stands still until a test changes it, and hosts already made see the
    // change.
    uint64_t now = 1'800'000'000'000ull;
    std::vector<CatalogUpdatedEvent> events;
    std::vector<std::vector<std::string>> launched;

    fs::path frames() const { return data / "device-frames"; }
    fs::path assets() const { return frames() / "assets"; }

    // The callbacks capture the fixture, so a host must not be used after the test object is gone.
    MockupHost host() {
        MockupHost h;
        h.data_dir = [this]() -> std::expected<fs::path, std::string> { return data.path(); };
        h.snapshot = snapshot_text;
        h.now_ms = [this] { return now; };
        h.emit_catalog_updated = [this](const CatalogUpdatedEvent& e) { events.push_back(e); };
        // Nothing is started: the command line is recorded and success reported.
        h.spawn_detached = [this](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
            launched.push_back(argv);
            return {};
        };
        return h;
    }

    void put(const TestAsset& asset) { write_file(assets() / asset.file, asset.content); }
};

}  // namespace morvane::mockup::testing
