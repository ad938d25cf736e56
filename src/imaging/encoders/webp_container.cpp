// The RIFF walk checks every chunk against the bytes that remain (in 64 bits), and the output size
// is computed before anything is written, so a RIFF size that cannot be stored is never produced.
#include "imaging/encoders/webp_container.hpp"

#include <cstring>

#include "imaging/exif/endian.hpp"

namespace morvane::imaging::encoders {
namespace {

constexpr uint32_t kFlagIcc = 0x20;
constexpr uint32_t kFlagAlpha = 0x10;
constexpr uint32_t kFlagExif = 0x08;

struct Chunk {
    const uint8_t* code;  ///< 4 bytes
    uint32_t size;        ///< payload bytes as stored
    const uint8_t* payload;
};

bool code_is(const uint8_t* code, const char (&name)[5]) { return std::memcmp(code, name, 4) == 0; }

uint64_t chunk_bytes(uint64_t payload) { return 8 + payload + (payload & 1); }

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
void put_le24(std::vector<uint8_t>& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); }

void put_chunk(std::vector<uint8_t>& out, const uint8_t* code, std::span<const uint8_t> payload) {
    out.insert(out.end(), code, code + 4);
    put_le32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() & 1) out.push_back(0);
}

}  // namespace

std::optional<std::vector<uint8_t>> rebuild_webp_container(std::span<const uint8_t> encoded, uint32_t canvas_width,
                                                           uint32_t canvas_height, std::span<const uint8_t> icc,
                                                           std::span<const uint8_t> exif) {
    if (encoded.size() < 12 || std::memcmp(encoded.data(), "RIFF", 4) != 0 ||
        std::memcmp(encoded.data() + 8, "WEBP", 4) != 0)
        return std::nullopt;

    std::vector<Chunk> kept;
    uint32_t taken_flags = 0;
    bool has_alpha_chunk = false;
    const uint64_t size = encoded.size();
    uint64_t pos = 12;
    // Every step advances by at least 8 bytes, so the walk ends.
    while (size - pos >= 8) {
        const uint8_t* code = encoded.data() + pos;
        const uint32_t length = exif::load_le32(code + 4);
        if (length > size - pos - 8) return std::nullopt;  // payload runs past the end
        const uint8_t* payload = code + 8;
        if (code_is(code, "VP8X")) {
            if (length >= 4) taken_flags = exif::load_le32(payload);
        } else if (!code_is(code, "EXIF") && !code_is(code, "ICCP")) {
            kept.push_back({code, length, payload});
            if (code_is(code, "ALPH")) has_alpha_chunk = true;
        }
        pos += chunk_bytes(length);
        if (pos > size) break;  // the last chunk's pad byte is missing: nothing follows it anyway
    }
    if (kept.empty()) return std::nullopt;

    uint32_t flags = taken_flags & ~(kFlagIcc | kFlagExif);
    if (has_alpha_chunk) flags |= kFlagAlpha;
    if (!icc.empty()) flags |= kFlagIcc;
    if (!exif.empty()) flags |= kFlagExif;

    uint64_t total = 12 + chunk_bytes(10);
    if (!icc.empty()) total += chunk_bytes(icc.size());
    for (const Chunk& c : kept) total += chunk_bytes(c.size);
    if (!exif.empty()) total += chunk_bytes(exif.size());
    if (total - 8 > UINT32_MAX) return std::nullopt;

    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(total));
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put_le32(out, static_cast<uint32_t>(total - 8));
    out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'});
    put_le32(out, 10);
    put_le32(out, flags);
    put_le24(out, canvas_width - 1);
    put_le24(out, canvas_height - 1);
    if (!icc.empty()) put_chunk(out, reinterpret_cast<const uint8_t*>("ICCP"), icc);
    for (const Chunk& c : kept) {
        // A missing final pad byte in the input is supplied here, so every chunk stays aligned.
        put_chunk(out, c.code, std::span<const uint8_t>(c.payload, c.size));
    }
    if (!exif.empty()) put_chunk(out, reinterpret_cast<const uint8_t*>("EXIF"), exif);
    return out;
}

}  // namespace morvane::imaging::encoders
