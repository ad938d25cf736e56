// The probe and the folder listing of the conversion tool, both over the loader's file probe,
// which reads only a file's first bytes and its header.
#include "convert/probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "imaging/helpers/path_key.hpp"
#include "imaging/helpers/path_text.hpp"
#include "imaging/image_loader.hpp"

namespace morvane::convert {

// Gathers facts about image files without converting them, for given paths or for one folder. The
// path probe turns each problem into an error on that entry and goes on, while the folder listing
// drops entries that are not candidates and fails as a whole only when the folder cannot be read.
// Both fall back on the extension's format when a header gives none; the listing also uses the
// extension to choose its files.
std::optional<SourceFormat> source_format_of_extension(const std::filesystem::path& name) {
    std::string ext = name.extension().string();
    // Covers both no extension and a lone dot, as in "photo."; a file named just ".png" has no
    // extension either.
    if (ext.size() < 2) return std::nullopt;
    ext.erase(0, 1);
    // Folded by hand so that the result does not depend on the locale.
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (ext == "jpg" || ext == "jpeg") return SourceFormat::Jpeg;
    if (ext == "png") return SourceFormat::Png;
    if (ext == "webp") return SourceFormat::Webp;
    if (ext == "heic" || ext == "heif") return SourceFormat::Heic;
    if (ext == "tif" || ext == "tiff") return SourceFormat::Tiff;
    return std::nullopt;
}

std::vector<ProbedImage> probe_images_job(std::span<const std::string> paths) {
    std::vector<ProbedImage> out;
    out.reserve(paths.size());
    for (const std::string& text : paths) {
        const std::filesystem::path path(text);
        ProbedImage entry;
        entry.path = text;
        // A path ending in a slash has no file name, so the whole text is shown. Set before the
        // checks so that failed entries carry a name too.
        entry.name = path.has_filename() ? imaging::lossy_utf8(path.filename().native()) : text;
        // Must come before stat, which takes a C string and would stop at an embedded NUL, looking
        // up a different path.
        if (auto usable = imaging::check_path_text(text); !usable) {
            entry.error = usable.error();
            out.push_back(std::move(entry));
            continue;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            entry.error = "cannot read " + text + ": " + std::strerror(errno);
            out.push_back(std::move(entry));
            continue;
        }
        // Set before the header probe, so a file with an unreadable header still reports its size.
        entry.size_bytes = uint64_t(st.st_size);
        auto header = imaging::probe_image_file(path);
        if (!header) {
            entry.error = header.error();
            entry.format = source_format_of_extension(path.filename());
        } else {
            entry.width = header->width;
            entry.height = header->height;
            entry.format = header->format;
            entry.pages = header->pages;
            entry.bit_depth = header->bit_depth;
            entry.has_alpha = header->has_alpha;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::expected<std::vector<ConvertibleImage>, std::string> list_convertible_images_job(
    const std::filesystem::path& dir) {
    if (auto usable = imaging::check_path_text(dir.native()); !usable) return std::unexpected(usable.error());
    const std::string shown = dir.string();
    auto failure = [&](const std::error_code& ec) { return std::unexpected("cannot read " + shown + ": " + ec.message()); };
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return failure(ec);
    std::vector<ConvertibleImage> entries;
    // A failed increment can leave the iterator at the end, where the body no longer runs; the
    // test after the loop keeps such a listing from passing as complete.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return failure(ec);
        const std::filesystem::directory_entry& entry = *it;
        // Separate from ec, so a failed type check skips this one entry and does not fail the
        // folder.
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec)) continue;  // follows links; folders and broken links skipped
        const std::filesystem::path name = entry.path().filename();
        const auto format = source_format_of_extension(name);
        if (!format) continue;
        ConvertibleImage item;
        item.path = imaging::lossy_utf8((dir / name).native());
        item.name = imaging::lossy_utf8(name.native());
        std::error_code size_ec;
        const auto size = entry.file_size(size_ec);
        // A size that cannot be read is recorded as 0 and the file stays in the list.
        item.size_bytes = size_ec ? 0 : uint64_t(size);
        // Provisional: a readable header replaces it, so a PNG named "a.jpg" is listed as PNG.
        item.format = *format;
        if (auto header = imaging::probe_image_file(entry.path())) {
            item.width = header->width;
            item.height = header->height;
            item.format = header->format;
            item.pages = header->pages;
            item.bit_depth = header->bit_depth;
            item.has_alpha = header->has_alpha;
        }
        entries.push_back(std::move(item));
    }
    if (ec) return failure(ec);
    // Keys are computed once per entry; the stable sort keeps the listing order of equal keys, and
    // std::string compares bytes as unsigned, so a prefix sorts first.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    // Each key carries its entry's position, so sorting moves small pairs and not whole records.
    // For "b.png" and "A.png" the pairs are ("b.png", 0) and ("a.png", 1), which sort to positions
    // 1, 0.
    for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(imaging::unicode_lower(entries[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ConvertibleImage> sorted;
    sorted.reserve(entries.size());
    // Each position occurs once among the keys, so no entry is moved from twice.
    for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
    return sorted;
}

}  // namespace morvane::convert
