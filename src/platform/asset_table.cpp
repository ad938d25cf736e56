// Lookup and decompression of the embedded interface files.
#include "platform/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace morvane::platform {

const AssetRecord* AssetTable::find(std::string_view key) const {
    // Records are sorted by key bytes, so a binary search finds exactly the equal key or nothing.
    auto it = std::lower_bound(records_.begin(), records_.end(), key,
                               [](const AssetRecord& record, std::string_view k) { return record.key < k; });
    if (it == records_.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::vector<uint8_t>> AssetTable::get(std::string_view key) const {
    const AssetRecord* record = find(key);
    if (record == nullptr) return std::nullopt;
    std::vector<uint8_t> plain(record->plain_size);
    size_t decoded = plain.size();
    // An empty output buffer still needs a valid pointer for the decoder.
    uint8_t dummy = 0;
    uint8_t* out = plain.empty() ? &dummy : plain.data();
    if (BrotliDecoderDecompress(record->compressed_size, blob_ + record->offset, &decoded, out) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != record->plain_size)
        return std::nullopt;
    return plain;
}

std::optional<uint64_t> AssetTable::plain_size(std::string_view key) const {
    const AssetRecord* record = find(key);
    if (record == nullptr) return std::nullopt;
    return record->plain_size;
}

std::vector<std::string_view> AssetTable::page_digests(std::string_view page) const {
    std::vector<std::string_view> out;
    for (const PageDigest& d : page_digests_)
        if (d.page == page) out.push_back(d.digest);
    return out;
}

std::vector<std::string_view> AssetTable::csp_digests(std::string_view page) const {
    std::vector<std::string_view> out = page_digests(page);
    out.insert(out.end(), script_digests_.begin(), script_digests_.end());
    return out;
}

AssetEntry AssetTable::entry(size_t index) const {
    const AssetRecord& record = records_[index];
    return {record.key, {blob_ + record.offset, static_cast<size_t>(record.compressed_size)}};
}

}  // namespace morvane::platform
