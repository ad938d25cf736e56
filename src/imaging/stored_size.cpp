// Header sizes by content. The GIF and BMP headers are fixed records, so their few bytes are read
// here; every other format goes to the loader's file probe.
#include "imaging/stored_size.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"
#include "imaging/source_format.hpp"

namespace morvane::imaging {
namespace {

uint32_t u16le(std::span<const uint8_t> b, size_t at) { return b[at] | uint32_t(b[at + 1]) << 8; }
uint32_t u32le(std::span<const uint8_t> b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Up to out.size() bytes from the start of the file (fewer at its end); nothing when it cannot be
// opened or read.
std::optional<size_t> read_head(const std::filesystem::path& path, std::span<uint8_t> out) {
    auto file = open_user_file(path);
    if (!file || file->folder) return std::nullopt;
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(file->fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += size_t(n);
    }
    return got;
}

}  // namespace

std::optional<StoredSize> gif_screen_size(std::span<const uint8_t> head) {
    if (head.size() < 10 || sniff_image_content(head) != ImageContent::Gif) return std::nullopt;
    const StoredSize size{u16le(head, 6), u16le(head, 8)};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

std::optional<StoredSize> bmp_stored_size(std::span<const uint8_t> head) {
    if (head.size() < 18 || sniff_image_content(head) != ImageContent::Bmp) return std::nullopt;
    const uint32_t dib_size = u32le(head, 14);
    StoredSize size;
    if (dib_size == 12) {
        if (head.size() < 22) return std::nullopt;
        size = {u16le(head, 18), u16le(head, 20)};
    } else if (dib_size == 40 || dib_size == 52 || dib_size == 56 || dib_size == 64 || dib_size == 108 ||
               dib_size == 124) {
        if (head.size() < 26) return std::nullopt;
        const auto width = int32_t(u32le(head, 18)), height = int32_t(u32le(head, 22));
        // INT32_MIN has no positive counterpart; a top-down picture stores its height negated.
        if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min()) return std::nullopt;
        size = {uint32_t(width), uint32_t(height < 0 ? -height : height)};
    } else {
        return std::nullopt;
    }
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

std::optional<StoredSize> probe_gif_file_size(const std::filesystem::path& path) {
    uint8_t head[10];
    const auto got = read_head(path, head);
    if (!got) return std::nullopt;
    return gif_screen_size(std::span<const uint8_t>(head, *got));
}

std::optional<StoredSize> probe_stored_size(const std::filesystem::path& path) {
    uint8_t head[64];
    const auto got = read_head(path, head);
    if (!got) return std::nullopt;
    const std::span<const uint8_t> bytes(head, *got);
    const auto content = sniff_image_content(bytes);
    if (!content) return std::nullopt;
    if (*content == ImageContent::Gif) return gif_screen_size(bytes);
    if (*content == ImageContent::Bmp) return bmp_stored_size(bytes);
    auto header = probe_image_file(path);
    if (!header) return std::nullopt;
    return StoredSize{header->stored_width, header->stored_height};
}

}  // namespace morvane::imaging
