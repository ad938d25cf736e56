/*
 * Judges and removes the files lying directly in one folder by their type, name and size, without
 * following links or reading content. Both removals go through for_each_asset_file and ask the
 * lock table just before deleting, so a file being downloaded stays. File-system errors are taken
 * as error codes and lead to a skip or a false, so one unreadable entry does not end the work on
 * the others.
 */
#include "mockup/asset_files.hpp"

#include <system_error>

#include "imaging/helpers/text_helpers.hpp"
#include "json/string_escape.hpp"
#include "mockup/catalog_rules.hpp"

namespace morvane::mockup {
namespace fs = std::filesystem;
namespace {

/// A regular file (not followed through a link) and its size.
std::optional<uint64_t> regular_file_size(const fs::directory_entry& entry) {
    std::error_code ec;
    const auto status = entry.symlink_status(ec);
    // Uses the entry's own status; the plain status call would follow a link and report its
    // target.
    if (ec || fs::is_directory(status) || fs::is_symlink(status)) return std::nullopt;
    const uint64_t size = entry.file_size(ec);
    if (ec) return std::nullopt;
    return size;
}

bool remove_counted(const fs::path& path, uint64_t size, PruneCounts& counts) {
    std::error_code ec;
    // remove gives false without an error when the file has already gone, so only files this call
    // deleted are counted.
    if (!fs::remove(path, ec) || ec) return false;
    counts.removed_files += 1;
    counts.freed_bytes += size;
    return true;
}

// Walks "assets": f(entry, name, size) for each file that is neither a folder nor a link.
template <class F>
void for_each_asset_file(const fs::path& frames_dir, F&& f) {
    std::error_code ec;
    fs::directory_iterator it(assets_dir_of(frames_dir), ec), end;
    // A folder that cannot be opened sets ec and the loop never runs; an error while stepping ends
    // the walk, keeping what was done so far.
    for (; !ec && it != end; it.increment(ec)) {
        const auto size = regular_file_size(*it);
        if (!size) continue;
        f(*it, it->path().filename().string(), *size);
    }
}

}  // namespace

fs::path assets_dir_of(const fs::path& frames_dir) { return frames_dir / "assets"; }

std::expected<fs::path, std::string> check_asset_file_name(const fs::path& asset_dir, std::string_view file) {
    const std::string_view name = imaging::trim_white_space(file);
    // The explicit length 4 keeps the NUL in the searched set; as an ordinary C string the set
    // would end before it.
    const bool plain = name.ends_with(".webp") && name != "." && name != ".." &&
                       name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
    if (!plain) return std::unexpected("invalid device frame asset filename: " + std::string(file));
    return asset_dir / std::string(name);
}

bool asset_is_cached(const fs::path& asset_dir, const AssetRef& ref) {
    auto path = check_asset_file_name(asset_dir, ref.file);
    if (!path) return false;
    std::error_code ec;
    const auto status = fs::symlink_status(*path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const uint64_t size = fs::file_size(*path, ec);
    // A reference with size 0 never counts as present, even when an empty file lies there.
    return !ec && size != 0 && size == ref.size_bytes;
}

uint64_t directory_file_bytes(const fs::path& dir) {
    uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (auto size = regular_file_size(*it)) total += *size;
    return total;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // High half first: 0x0A gives "0a", so leading zeros are kept.
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

PruneCounts prune_unreferenced_assets(const fs::path& frames_dir, const MockupManifest& manifest,
                                      std::chrono::seconds max_age, const AssetLockTable* locks,
                                      fs::file_time_type now) {
    const auto referenced = referenced_asset_names(manifest);
    PruneCounts counts;
    for_each_asset_file(frames_dir, [&](const fs::directory_entry& entry, const std::string& name, uint64_t size) {
        if (!json::is_valid_utf8(name) || referenced.contains(name)) return;
        // A zero age skips the time lookup altogether, so a file whose time cannot be read goes
        // too; with an age set, it stays.
        if (max_age.count() != 0) {
            std::error_code ec;
            const auto written = entry.last_write_time(ec);
            if (ec) return;
            const auto age = written > now ? fs::file_time_type::duration::zero() : now - written;
            // The limit itself is old enough: with 60 s, a file aged 59 s stays and one aged 60 s
            // goes.
            if (age < max_age) return;
        }
        if (locks && locks->is_held(name)) return;
        remove_counted(entry.path(), size, counts);
    });
    return counts;
}

PruneCounts remove_all_assets(const fs::path& frames_dir, const AssetLockTable* locks) {
    PruneCounts counts;
    for_each_asset_file(frames_dir, [&](const fs::directory_entry& entry, const std::string& name, uint64_t size) {
        // The lock is only asked about, never taken, so this does not wait for a download.
        if (locks && locks->is_held(name)) return;
        remove_counted(entry.path(), size, counts);
    });
    return counts;
}

}  // namespace morvane::mockup
