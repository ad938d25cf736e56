// The cache key of a preview: a digest of the source's path, length, modification time and edge,
// so a changed file or another edge gets a new preview and the old one is left to the pruning.
#include "imaging/thumbnails/thumbnails.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

#include "imaging/helpers/path_key.hpp"

namespace morvane::imaging {
namespace {

constexpr size_t kKeyBytes = 12;

template <class T>
void push_le(std::vector<uint8_t>& out, T value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        value >>= 8;
    }
}

}  // namespace

std::filesystem::path thumbnail_cache_dir(const std::filesystem::path& app_cache_dir) {
    return app_cache_dir / kThumbnailDirName;
}

uint32_t clamp_thumbnail_edge(uint32_t requested) {
    return std::clamp(requested, kMinThumbnailEdge, kMaxThumbnailEdge);
}

std::expected<std::string, std::string> thumbnail_cache_key(const std::filesystem::path& source,
                                                            const ThumbnailSourceStamp& stamp, uint32_t edge) {
    const std::string text = lossy_utf8(source.native());
    std::vector<uint8_t> message(text.begin(), text.end());
    message.push_back('|');
    push_le(message, stamp.length, 8);
    // 128 bits: nanoseconds since 1970 overflow 64 bits for times past the year 2554.
    unsigned __int128 nanoseconds = 0;
    if (stamp.mtime_seconds >= 0)
        nanoseconds = static_cast<unsigned __int128>(stamp.mtime_seconds) * 1'000'000'000u + stamp.mtime_nanoseconds;
    push_le(message, nanoseconds, 16);
    push_le(message, edge, 4);

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_len = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &digest_len, EVP_sha256(), nullptr) != 1 ||
        digest_len < kKeyBytes)
        return std::unexpected(std::string("cannot compute thumbnail key"));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    key.reserve(kKeyBytes * 2);
    for (size_t i = 0; i < kKeyBytes; ++i) {
        key.push_back(kHex[digest[i] >> 4]);
        key.push_back(kHex[digest[i] & 0x0F]);
    }
    return key;
}

}  // namespace morvane::imaging
