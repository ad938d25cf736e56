// parse_gif_blocks touches each byte at most once and never decodes LZW data; the probe maps the
// file so that memory does not grow with its size.
#include "gif/gif_parser.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "imaging/helpers/path_key.hpp"
#include "imaging/source_file.hpp"

namespace morvane::gif {
namespace {

// Reads a little-endian 16-bit value, low byte first: bytes 2C 01 give 300. No bounds check is
// made here, so the caller must already know that at + 1 lies inside the span.
uint16_t le16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string dims(uint64_t w, uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

double round_to_hundredths(double x) { return std::round(x * 100.0) / 100.0; }

std::string gif_size_limit_text(uint64_t n) {
    return "GIF file size (" + std::to_string(n) + " bytes) exceeds the 200 MB safety limit";
}

// Values equal to a limit pass. The sides are checked first, so the 64-bit product below them
// cannot overflow.
std::expected<void, std::string> check_gif_frame_size(uint64_t w, uint64_t h) {
    if (w > kMaxGifSide || h > kMaxGifSide) return fail("GIF dimensions " + dims(w, h) + " exceed the 8192px safety limit");
    if (w * h > kMaxGifFramePixels) return fail("GIF frame pixel count (" + dims(w, h) + ") exceeds the 16 MP safety limit");
    return {};
}

// Expects pos on a length byte and leaves it just past the zero-length terminator. For 02 AA BB 00
// starting at 0, pos goes to 3 and then to 4. On failure pos rests on the length byte that could
// not be satisfied.
std::expected<void, std::string> skip_gif_sub_blocks(std::span<const uint8_t> bytes, size_t& pos) {
    for (;;) {
        if (pos >= bytes.size()) return fail("unexpected EOF while reading GIF sub-blocks");
        const size_t len = bytes[pos];
        if (len == 0) {
            ++pos;
            return {};
        }
        // pos is below the size here, so the subtraction cannot wrap. Comparing with what remains,
        // before moving, keeps pos from ever passing the end.
        if (bytes.size() - pos - 1 < len) return fail("truncated GIF data sub-block");
        pos += 1 + len;
    }
}

std::expected<GifInfo, std::string> parse_gif_blocks(std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    if (n > kMaxGifFileBytes) return fail(gif_size_limit_text(n));
    // The signature and screen descriptor take 13 bytes and at least one block byte must follow,
    // so the fixed offsets up to 10 can be read below without further checks.
    if (n < 14) return fail("invalid GIF: file is too short");
    const std::string_view header(reinterpret_cast<const char*>(bytes.data()), 6);
    if (header != "GIF89a" && header != "GIF87a") return fail("invalid GIF header (expected GIF87a or GIF89a)");

    GifInfo info;
    info.width = le16(bytes, 6);
    info.height = le16(bytes, 8);
    if (info.width == 0 || info.height == 0) return fail("invalid GIF dimensions (" + dims(info.width, info.height) + ")");
    if (auto ok = check_gif_frame_size(info.width, info.height); !ok) return std::unexpected(ok.error());
    info.canvas_width = info.width;
    info.canvas_height = info.height;

    size_t pos = 13;
    uint32_t colors = 0;
    if (bytes[10] & 0x80) {
        // The low three bits give the table size as a power of two: 0 means 2 entries and 7 means
        // 256, at three bytes each.
        const uint32_t entries = 2u << (bytes[10] & 7);
        if (n < 13 + 3 * size_t(entries)) return fail("truncated GIF global color table");
        colors = entries;
        pos += 3 * size_t(entries);
    }

    // A graphic control extension comes before the image it describes, so its values wait here
    // until an image descriptor uses and resets them. A later extension ahead of the same image
    // overwrites them.
    uint16_t pending_delay = 0;
    uint8_t pending_packed = 0;
    bool all_cover = true, any_transparent = false, all_restore_background = true;
    while (pos < n) {
        const uint8_t introducer = bytes[pos];
        // Stray zero bytes between blocks are stepped over rather than refused.
        if (introducer == 0x00) {
            ++pos;
        } else if (introducer == 0x21) {
            const size_t label_at = pos + 1;
            if (label_at >= n) return fail("unexpected EOF while reading GIF sub-blocks");
            const uint8_t label = bytes[label_at];
            if (label == 0xF9) {
                const size_t size_at = label_at + 1;
                if (size_at >= n) return fail("truncated GIF graphic control extension");
                const size_t u = bytes[size_at];
                if (n < size_at + 1 + u) return fail("truncated GIF graphic control block");
                // The packed byte and the two delay bytes lie within the first three, so a shorter
                // block leaves the pending values as they were. The declared size still decides
                // how far to skip.
                if (u > 3) {
                    pending_packed = bytes[size_at + 1];
                    pending_delay = le16(bytes, size_at + 2);
                }
                pos = size_at + 1 + u;
                if (auto ok = skip_gif_sub_blocks(bytes, pos); !ok) return std::unexpected(ok.error());
            } else if (label == 0xFF) {
                const size_t size_at = label_at + 1;
                if (size_at >= n) return fail("truncated GIF application extension");
                const size_t u = bytes[size_at];
                if (n < size_at + 1 + u) return fail("truncated GIF application header");
                const std::string_view app(reinterpret_cast<const char*>(bytes.data() + size_at + 1), u);
                const bool loop_ext = u == 11 && (app == "NETSCAPE2.0" || app == "ANIMEXTS1.0");
                pos = size_at + 1 + u;
                bool first = true;
                for (;;) {
                    if (pos >= n) return fail("truncated GIF application sub-block");
                    const size_t len = bytes[pos];
                    if (len == 0) {
                        ++pos;
                        break;
                    }
                    if (n - pos - 1 < len) return fail("truncated GIF application sub-block");
                    // Only the first sub-block can carry the loop count: an id byte of 1, then 16
                    // bits. The sub-block 03 01 05 00 gives 5. Requiring more than two bytes keeps
                    // the read inside the sub-block.
                    if (first && loop_ext && len > 2 && bytes[pos + 1] == 1) {
                        info.has_loop = true;
                        info.loop_count = le16(bytes, pos + 2);
                    }
                    first = false;
                    pos += 1 + len;
                }
            } else {
                pos = label_at + 1;
                if (auto ok = skip_gif_sub_blocks(bytes, pos); !ok) return std::unexpected(ok.error());
            }
        } else if (introducer == 0x2C) {
            if (n - pos < 10) return fail("truncated GIF image descriptor");
            const uint64_t left = le16(bytes, pos + 1), top = le16(bytes, pos + 3);
            const uint64_t w = le16(bytes, pos + 5), h = le16(bytes, pos + 7);
            // A frame can reach beyond the screen, and a re-encoder sizes its canvas to hold it:
            // the screen's limits hold for every frame's extent too.
            if (auto ok = check_gif_frame_size(left + w, top + h); !ok) return std::unexpected(ok.error());
            // The canvas grows to the furthest frame edge while width and height keep the screen
            // size: a screen 100 wide with a 50-wide frame at left 80 gives a canvas_width of 130.
            info.canvas_width = std::max<uint32_t>(info.canvas_width, uint32_t(left + w));
            info.canvas_height = std::max<uint32_t>(info.canvas_height, uint32_t(top + h));
            const uint8_t packed = bytes[pos + 9];
            pos += 10;
            if (packed & 0x80) {
                const uint32_t entries = 2u << (packed & 7);
                if (n - pos < 3 * size_t(entries)) return fail("truncated GIF local color table");
                // The largest single table counts, not the sum: a 256-entry global table and a
                // 16-entry local one give 256.
                colors = std::max(colors, entries);
                pos += 3 * size_t(entries);
            }
            if (pos >= n) return fail("truncated GIF image data");
            ++pos;  // LZW minimum code size
            if (auto ok = skip_gif_sub_blocks(bytes, pos); !ok) return std::unexpected(ok.error());
            // Checked before the push, so exactly kMaxGifFrames frames are accepted and the next
            // one fails.
            if (info.delays.size() >= kMaxGifFrames) return fail("GIF exceeds the 2000-frame safety limit");
            // A missing or zero delay is recorded as 10 hundredths of a second, so every stored
            // delay is positive and the total duration cannot be zero.
            info.delays.push_back(pending_delay == 0 ? 10 : pending_delay);
            info.has_transparency |= (pending_packed & 1) != 0;
            all_cover &= left == 0 && top == 0 && w == info.width && h == info.height;
            any_transparent |= (pending_packed & 1) != 0;
            // Bits 2 to 4 hold the disposal method, and 2 means restore to background. A packed
            // byte of 09 has that disposal and the transparency bit set.
            all_restore_background &= ((pending_packed >> 2) & 7) == 2;
            pending_delay = 0;
            pending_packed = 0;
        } else if (introducer == 0x3B) {
            break;
        } else {
            // Unknown bytes after at least one complete frame end the parse successfully, keeping
            // what was read; before the first frame they are an error.
            if (!info.delays.empty()) break;
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", unsigned(introducer));
            return fail("unexpected GIF block introducer 0x" + std::string(hex) + " at offset " + std::to_string(pos));
        }
    }

    if (info.delays.empty()) return fail("GIF contains no image frames");
    info.frame_count = info.delays.size();
    uint64_t sum = 0;
    for (uint16_t d : info.delays) sum += d;
    info.total_ms = sum * 10;
    info.avg_fps = info.total_ms == 0 ? 0.0 : round_to_hundredths(double(info.frame_count) * 1000.0 / double(info.total_ms));
    info.size = n;
    // With no colour table at all the count is reported as 2. The largest table has 256 entries,
    // so the narrowing loses nothing.
    info.colors = uint16_t(std::max<uint32_t>(colors, 2));
    // A frame can be shown without its predecessors only if it fills the screen and nothing older
    // shows through. One transparent frame is therefore enough to require background disposal on
    // every frame.
    info.self_contained_frames = all_cover && (!any_transparent || all_restore_background);
    return info;
}

// The source is left null and empty, so its destructor unmaps nothing and each mapping keeps a
// single owner.
MappedGif::MappedGif(MappedGif&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedGif& MappedGif::operator=(MappedGif&& other) noexcept {
    // Without this test, a self-move would unmap the region and then keep the dangling pointer.
    if (this != &other) {
        this->~MappedGif();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedGif::~MappedGif() {
    if (data_ && size_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

// stat_text changes only the wording of a failed open. The bytes stay readable only while the
// returned object, or one it was moved into, lives.
std::expected<MappedGif, std::string> map_gif_file(const std::filesystem::path& path, bool stat_text) {
    const std::string shown = imaging::lossy_utf8(path.native());
    auto opened = imaging::open_user_file(path);
    if (!opened) return fail((stat_text ? "cannot stat " : "cannot read ") + shown + ": " + opened.error());
    if (opened->folder) return fail("cannot read " + shown + ": Is a directory");
    if (opened->size > kMaxGifFileBytes) return fail(gif_size_limit_text(opened->size));
    MappedGif mapped;
    // mmap refuses a zero length, so an empty file yields an empty mapping, which parse_gif_blocks
    // then rejects as too short.
    if (opened->size == 0) return mapped;
    void* at = ::mmap(nullptr, opened->size, PROT_READ, MAP_PRIVATE, opened->fd.get(), 0);
    if (at == MAP_FAILED) return fail("cannot read " + shown + ": " + std::strerror(errno));
    ::madvise(at, opened->size, MADV_SEQUENTIAL);
    mapped.data_ = static_cast<const uint8_t*>(at);
    mapped.size_ = opened->size;
    return mapped;
}

// The mapping lives until this function returns, and the result holds its own values rather than
// views into it.
std::expected<GifProbeResult, std::string> probe_gif_file(const std::filesystem::path& path) {
    auto mapped = map_gif_file(path, true);
    if (!mapped) return std::unexpected(mapped.error());
    auto info = parse_gif_blocks(mapped->bytes());
    if (!info) return std::unexpected(info.error());
    GifProbeResult r;
    r.path = imaging::lossy_utf8(path.native());
    r.name = imaging::lossy_utf8(path.filename().native());
    r.size_bytes = info->size;
    r.width = info->width;
    r.height = info->height;
    r.frame_count = info->frame_count;
    r.frame_delays_cs = std::move(info->delays);
    r.total_duration_ms = info->total_ms;
    r.avg_fps = info->avg_fps;
    // Set only when a loop extension was found, so a stored count of 0 stays distinct from no
    // extension.
    if (info->has_loop) r.loop_count = info->loop_count;
    r.has_transparency = info->has_transparency;
    r.color_count = info->colors;
    return r;
}

}  // namespace morvane::gif
