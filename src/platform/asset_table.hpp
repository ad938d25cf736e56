// The embedded web interface: every file of the interface's build folder, Brotli-compressed under its
// key ("/index.html", "/assets/index-ab12CD34.js"), with the SHA-256 digests of its scripts. The table
// is constant data written by the build (tools/pack_assets.cpp); nothing is built at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace morvane::platform {

/// One file as the generator writes it: the compressed bytes sit at `offset` in the table's blob.
struct AssetRecord {
    std::string_view key;
    uint64_t offset;
    uint64_t compressed_size;
    uint64_t plain_size;
};

/// A digest of an inline script of one page, for that page's content security policy.
struct PageDigest {
    std::string_view page;
    std::string_view digest;
};

struct AssetEntry {
    std::string_view key;
    std::span<const uint8_t> compressed;
};

class AssetTable {
public:
    /// `records` sorted by key bytes, `script_digests` sorted by text, `page_digests` grouped by page.
    constexpr AssetTable(const uint8_t* blob, std::span<const AssetRecord> records,
                         std::span<const std::string_view> script_digests, std::span<const PageDigest> page_digests)
        : blob_(blob), records_(records), script_digests_(script_digests), page_digests_(page_digests) {}

    /// Exact-key lookup (length and bytes; no case folding), decompressed into a new buffer.
    /// Nothing when the key is absent or its stream does not decode to the recorded size.
    std::optional<std::vector<uint8_t>> get(std::string_view key) const;

    /// The page's own digests followed by every script digest: "'sha256-<base64>'", 53 characters.
    std::vector<std::string_view> csp_digests(std::string_view page) const;
    /// Only the page's own (inline script) digests.
    std::vector<std::string_view> page_digests(std::string_view page) const;

    size_t size() const { return records_.size(); }
    AssetEntry entry(size_t index) const;
    std::span<const std::string_view> script_digests() const { return script_digests_; }
    /// Plain (decompressed) size of a key's file, or nothing.
    std::optional<uint64_t> plain_size(std::string_view key) const;

private:
    const AssetRecord* find(std::string_view key) const;

    const uint8_t* blob_;
    std::span<const AssetRecord> records_;
    std::span<const std::string_view> script_digests_;
    std::span<const PageDigest> page_digests_;
};

/// The interface compiled into the application (ui/dist, or the placeholder page before it exists).
const AssetTable& embedded_asset_table();

}  // namespace morvane::platform
