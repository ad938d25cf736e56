// One pass over the folder listing; the GIF size comes from its 10-byte header, every other size
// from the loader's file probe (which tells the format by content, so a misnamed file still reads).
#include "imaging/listing/image_listing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "imaging/helpers/path_key.hpp"
#include "imaging/image_loader.hpp"

namespace morvane::imaging {
namespace {

std::optional<CompressFormat> format_of_extension(const std::filesystem::path& name) {
    std::string ext = name.extension().string();
    if (ext.size() < 2) return std::nullopt;
    ext.erase(0, 1);
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (ext == "jpg" || ext == "jpeg") return CompressFormat::Jpeg;
    if (ext == "png") return CompressFormat::Png;
    if (ext == "webp") return CompressFormat::Webp;
    if (ext == "gif") return CompressFormat::Gif;
    return std::nullopt;
}

std::pair<uint32_t, uint32_t> gif_size(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {0, 0};
    uint8_t head[10];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got < sizeof head) return {0, 0};
    if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return {0, 0};
    const uint32_t w = head[6] | uint32_t(head[7]) << 8, h = head[8] | uint32_t(head[9]) << 8;
    if (w == 0 || h == 0) return {0, 0};
    return {w, h};
}

}  // namespace

std::expected<std::vector<ImageListEntry>, std::string> scan_image_dir(const std::filesystem::path& dir) {
    const std::string shown = dir.string();
    auto failure = [&](const std::error_code& ec) { return std::unexpected("cannot read " + shown + ": " + ec.message()); };
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return failure(ec);
    std::vector<ImageListEntry> entries;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return failure(ec);
        const std::filesystem::directory_entry& entry = *it;
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec)) continue;  // follows links; folders and broken links skipped
        const auto format = format_of_extension(entry.path().filename());
        if (!format) continue;
        ImageListEntry item;
        item.path = lossy_utf8((dir / entry.path().filename()).native());
        item.name = lossy_utf8(entry.path().filename().native());
        std::error_code size_ec;
        const auto size = entry.file_size(size_ec);
        item.size_bytes = size_ec ? 0 : uint64_t(size);
        item.format = *format;
        if (*format == CompressFormat::Gif) {
            std::tie(item.width, item.height) = gif_size(entry.path());
        } else if (auto header = probe_image_file(entry.path())) {
            item.width = header->stored_width;
            item.height = header->stored_height;
        }
        entries.push_back(std::move(item));
    }
    if (ec) return failure(ec);
    // Sort keys are computed once per entry; the sort is stable so equal keys keep listing order.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(unicode_lower(entries[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ImageListEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& [key, i] : keys) sorted.push_back(std::move(entries[i]));
    return sorted;
}

}  // namespace morvane::imaging
