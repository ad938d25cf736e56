// Headers only: dimensions from the image header (the loader's probe, then our GIF and BMP header
// readers, then libheif for AVIF), EXIF through an 8 KiB buffered source, times from statx.
#include "rename/rename_scan.hpp"

#include <fcntl.h>
#include <libheif/heif.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "imaging/exif/byte_source.hpp"
#include "imaging/exif/exif_locator.hpp"
#include "imaging/exif/ifd_reader.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/stored_size.hpp"

namespace morvane::rename {
namespace {

namespace fs = std::filesystem;
namespace exif = imaging::exif;

// Gathers image files from the given paths and describes each by its headers and file times.
// rename_scan_job walks folders through collect_into, drops repeated paths and passes the rest to
// describe, which combines statx, dimensions_of and read_exif_facts. Missing metadata leaves a
// field empty or zero, so one odd image does not end the scan; a path that cannot be examined is
// left out. Path text is converted to valid UTF-8 for the report, while file access uses the
// original bytes. rename_list_dir_job works separately and returns plain entry names.
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagDateTimeDigitized = 0x9004;
constexpr uint16_t kTagDateTime = 0x0132;
constexpr uint16_t kTagModel = 0x0110;
constexpr uint32_t kMaxTagText = 4096;

std::string text_of(const fs::path& p) { return imaging::lossy_utf8(p.native()); }

// Valid text passes through the conversion unchanged, so any difference means the name held
// invalid bytes.
bool is_utf8(const fs::path& p) { return imaging::lossy_utf8(p.native()) == p.native(); }

std::string lower_ascii(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/// The extension after the last dot; none for a name whose only dot is its first character.
std::string extension_of(const fs::path& path) {
    const std::string name = path.filename().native();
    const size_t dot = name.find_last_of('.');
    // "a.tar.GZ" gives "gz", while ".jpg" and "readme" give an empty string.
    if (dot == std::string::npos || dot == 0) return {};
    return lower_ascii(name.substr(dot + 1));
}

// Device and inode together identify a folder whatever path led to it; an inode number alone may
// occur on several file systems.
struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator<(const FolderId& o) const { return std::tie(device, inode) < std::tie(o.device, o.inode); }
};

// Appends to out in depth-first order, with the entries of each folder sorted by the bytes of
// their names. A folder that cannot be opened adds nothing and the walk goes on.
void collect_into(const fs::path& folder, bool recursive, std::vector<fs::path>& out, std::set<FolderId>& visited) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // stat follows links, so a link back to a parent folder would recurse without end. A folder
    // already visited in this walk is passed over, and its files appear under the first path that
    // reached it.
    if (!visited.insert({st.st_dev, st.st_ino}).second) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::path> names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename());
    }
    // The order in which a directory yields its entries is unspecified; sorting makes the result
    // repeatable.
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const fs::path& name : names) {
        // Leaves out hidden files and does not descend into hidden folders. The folder the walk
        // starts from is not tested.
        if (name.native().starts_with('.')) continue;
        const fs::path full = folder / name;
        struct stat entry {};
        if (::stat(full.c_str(), &entry) != 0) continue;
        if (S_ISDIR(entry.st_mode)) {
            if (recursive) collect_into(full, recursive, out, visited);
        } else if (S_ISREG(entry.st_mode) && is_rename_image_ext(full)) {
            out.push_back(full);
        }
    }
}

// Times before 1970 give none, since the result is unsigned. Fractions of a millisecond are cut
// off: 1 s and 500,999,999 ns become 1500.
std::optional<uint64_t> ms_since_epoch(int64_t sec, uint32_t nsec) {
    if (sec < 0) return std::nullopt;
    return static_cast<uint64_t>(sec) * 1000 + nsec / 1'000'000;
}

// Peels the layers from the outside in. For a quoted value with blanks around it and inside it,
// the first pass removes the outer blanks, the second the quotes, and the last the blanks the
// quotes had protected.
std::string trim_tag_text(std::string s) {
    auto trim_if = [&](auto pred) {
        size_t b = 0;
        size_t e = s.size();
        while (b < e && pred(static_cast<unsigned char>(s[b]))) ++b;
        while (e > b && pred(static_cast<unsigned char>(s[e - 1]))) --e;
        s = s.substr(b, e - b);
    };
    auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    trim_if(space);
    trim_if([](unsigned char c) { return c == '"'; });
    trim_if([](unsigned char c) { return c == 0; });
    trim_if(space);
    return s;
}

// Returns none when the tag is absent or not text, but an empty string when the value is only
// padding, so callers must deal with both.
std::optional<std::string> read_ascii(const exif::TiffReader& reader, const exif::Ifd& ifd, uint16_t tag) {
    auto entry = reader.find_entry(ifd, tag);
    // Type 2 is ASCII in TIFF. The count comes from the file, so it is limited before a string of
    // that length is allocated.
    if (!entry || entry->type != 2 || entry->count == 0 || entry->count > kMaxTagText) return std::nullopt;
    auto offset = reader.data_offset(*entry);
    if (!offset) return std::nullopt;
    std::string bytes(entry->count, '\0');
    if (!reader.read_bytes(*offset, std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())))
        return std::nullopt;
    // Rendered as text: the terminator and any padding after it are not part of the value.
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return trim_tag_text(std::move(bytes));
}

struct ExifFacts {
    std::optional<std::string> taken;
    std::optional<std::string> model;
};

// Each step needs the one before, and the first that fails returns the facts empty. Only the Exif
// sub-directory is optional: without it, the date and model in the main directory are still read.
ExifFacts read_exif_facts(const fs::path& path) {
    ExifFacts facts;
    auto source = exif::FileSource::open(path);
    if (!source) return facts;
    auto where = exif::locate_exif(*source);
    if (!where) return facts;
    auto reader = exif::TiffReader::open(*source, where->offset, where->length);
    if (!reader) return facts;
    auto ifd0 = reader->read_ifd0();
    if (!ifd0) return facts;
    auto sub = reader->read_sub_ifd(*ifd0, exif::kTagExifIfd);
    // In order of preference: when the picture was taken, when it was digitised, and when the file
    // was last changed. The pointers refer to the local sub and ifd0, and a null one marks a
    // missing sub-directory.
    const std::array<std::pair<const exif::Ifd*, uint16_t>, 3> date_tags = {
        std::pair{sub ? &*sub : nullptr, kTagDateTimeOriginal}, std::pair{sub ? &*sub : nullptr, kTagDateTimeDigitized},
        std::pair{&*ifd0, kTagDateTime}};
    for (const auto& [ifd, tag] : date_tags) {
        if (!ifd) continue;
        auto text = read_ascii(*reader, *ifd, tag);
        if (!text) continue;
        // A tag that is present but does not parse, such as a date filled with blanks, does not
        // end the search; the next tag gets its turn.
        if (auto date = parse_exif_date(*text)) {
            facts.taken = std::move(date);
            break;
        }
    }
    auto model = read_ascii(*reader, *ifd0, kTagModel);
    if (model && !model->empty()) facts.model = imaging::lossy_utf8(*model);
    return facts;
}

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

/// The primary image's size as its container declares it; no pixels are decoded.
std::optional<imaging::StoredSize> heif_declared_size(const fs::path& path) {
    std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
    if (!ctx) return std::nullopt;
    if (heif_context_read_from_file(ctx.get(), path.c_str(), nullptr).code != heif_error_Ok) return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok) return std::nullopt;
    // Declared after ctx, so the handle is released before the context it came from.
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(raw);
    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    // The library returns signed sizes; a negative one would turn into a huge number in the casts
    // below.
    if (w <= 0 || h <= 0) return std::nullopt;
    return imaging::StoredSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

// The general probe is tried whatever the extension says, and the extension only selects the
// fallback. A size of 0 by 0 means that no reader could tell.
std::pair<uint32_t, uint32_t> dimensions_of(const fs::path& path) {
    if (auto header = imaging::probe_image_file(path)) return {header->width, header->height};
    const std::string ext = extension_of(path);
    std::optional<imaging::StoredSize> size;
    if (ext == "gif" || ext == "bmp") size = imaging::probe_stored_size(path);
    else if (ext == "avif" || ext == "heic" || ext == "heif") size = heif_declared_size(path);
    if (size) return {size->width, size->height};
    return {0, 0};
}

std::optional<RenameScanEntry> describe(const fs::path& path) {
    struct statx sx {};
    // With no flags statx follows links, so size and times belong to the file a link leads to. A
    // file that vanished after the walk gives none.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
    if (S_ISDIR(sx.stx_mode)) return std::nullopt;
    RenameScanEntry e;
    e.path = text_of(path);
    e.name = text_of(path.filename());
    e.directory = text_of(path.parent_path());
    e.parent_folder = text_of(path.parent_path().filename());
    e.size_bytes = sx.stx_size;
    // Not every file system stores a creation time. The mask tells which fields were filled in, so
    // an absent time is not reported as 1970.
    if (sx.stx_mask & STATX_BTIME) e.created_ms = ms_since_epoch(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    if (sx.stx_mask & STATX_MTIME) e.modified_ms = ms_since_epoch(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    std::tie(e.width, e.height) = dimensions_of(path);
    ExifFacts facts = read_exif_facts(path);
    e.taken_date = std::move(facts.taken);
    e.camera_model = std::move(facts.model);
    // The name is checked first, so when both the name and the folder are invalid, the name is
    // given as the reason.
    if (!is_utf8(path.filename())) e.not_renamable_reason = std::string(kNameNotUtf8);
    else if (!is_utf8(path.parent_path())) e.not_renamable_reason = std::string(kFolderNotUtf8);
    return e;
}

}  // namespace

bool is_rename_image_ext(const fs::path& path) {
    static const std::unordered_set<std::string> known = {"jpg", "jpeg", "png",  "webp", "gif",  "bmp",
                                                          "tif", "tiff", "heic", "heif", "avif", "svg"};
    return known.contains(extension_of(path));
}

// Adds to out without clearing it. The set of visited folders lasts for this one call, so a second
// call walks the same folder again.
void collect_image_files(const fs::path& folder, bool recursive, std::vector<fs::path>& out) {
    std::set<FolderId> visited;
    collect_into(folder, recursive, out, visited);
}

// "2024:05:01 12:34:56" becomes "2024-05-01 12:34:56". With fewer than 19 characters only the date
// is kept, so "2024-05-01T12:34" gives "2024-05-01".
std::optional<std::string> parse_exif_date(std::string_view t) {
    auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(t[i])) != 0; };
    auto sep = [&](size_t i) { return t[i] == ':' || t[i] == '-'; };
    // Must come before the digit and separator tests, which index the text without checking its
    // length.
    if (t.size() < 10) return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!digit(i)) return std::nullopt;
    if (!sep(4) || !sep(7)) return std::nullopt;
    std::string out = std::string(t.substr(0, 4)) + "-" + std::string(t.substr(5, 2)) + "-" + std::string(t.substr(8, 2));
    if (t.size() >= 19) out += " " + std::string(t.substr(11, 8));
    // The time part is copied without a look at its characters, so it may hold bytes that are not
    // valid UTF-8.
    return imaging::lossy_utf8(out);
}

std::vector<RenameScanEntry> rename_scan_job(std::span<const std::string> paths, bool recursive) {
    std::vector<fs::path> files;
    // Holds the exact text of each path added, so a file given by itself and again through its
    // folder is listed once if both spellings agree. The first occurrence fixes its place in the
    // result.
    std::unordered_set<std::string> taken;
    for (const std::string& text : paths) {
        const fs::path path(text);
        std::vector<fs::path> found;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Each given folder is a walk of its own: a folder given twice still dedups by path.
            std::set<FolderId> fresh;
            collect_into(path, recursive, found, fresh);
        } else if (S_ISREG(st.st_mode) && is_rename_image_ext(path)) {
            // A file named directly is taken even if its name begins with a dot, unlike one met
            // during a walk.
            found.push_back(path);
        }
        for (fs::path& f : found)
            if (taken.insert(f.native()).second) files.push_back(std::move(f));
    }
    std::vector<RenameScanEntry> out;
    out.reserve(files.size());
    for (const fs::path& f : files)
        if (auto entry = describe(f)) out.push_back(std::move(*entry));
    return out;
}

DirListing rename_list_dir_job(std::span<const std::string> folders) {
    DirListing listing;
    std::unordered_set<std::string> seen;
    for (const std::string& folder : folders) {
        // The test for empty text comes first, so an empty string is never stored in seen.
        if (folder.empty() || !seen.insert(folder).second) continue;
        std::vector<std::string> names;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (!ec) {
            for (const fs::directory_iterator end; it != end; it.increment(ec)) {
                if (ec) break;
                // Hidden entries and subfolders are included, in whatever order the directory
                // yields them.
                names.push_back(text_of(it->path().filename()));
            }
        }
        // Reached even when the folder could not be opened; it then appears with no names, or with
        // those read before an error.
        listing.folders.emplace_back(folder, std::move(names));
    }
    return listing;
}

}  // namespace morvane::rename
