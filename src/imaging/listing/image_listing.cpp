// One pass over the folder listing; a .gif's size comes from its 10-byte header, every other size
// from the file's content (stored_size.hpp), so a misnamed file still reads.
#include "imaging/listing/image_listing.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "imaging/helpers/path_key.hpp"
#include "imaging/helpers/path_text.hpp"
#include "imaging/stored_size.hpp"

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

}  // namespace

std::expected<std::vector<ImageListEntry>, std::string> scan_image_dir(const std::filesystem::path& dir) {
    if (auto text = check_path_text(dir.native()); !text) return std::unexpected(text.error());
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
        // A .gif is read as a GIF alone; any other name gets its content told from its bytes, so
        // a GIF or BMP under a .jpg or .png name still shows its size.
        const auto stored = *format == CompressFormat::Gif ? probe_gif_file_size(entry.path())
                                                           : probe_stored_size(entry.path());
        if (stored) {
            item.width = stored->width;
            item.height = stored->height;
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
