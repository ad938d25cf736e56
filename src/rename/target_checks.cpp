// Target-name rules follow the strictest file system the tool must serve (Windows), so a batch
// planned here never yields names another machine cannot hold.
#include "rename/target_checks.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <cctype>
#include <system_error>

#include "imaging/helpers/path_key.hpp"
#include "rename/file_moves.hpp"

namespace morvane::rename {
namespace {

// The lossy conversion replaces malformed bytes, so text that comes back unchanged was valid.
bool valid_utf8(std::string_view s) { return imaging::lossy_utf8(s) == s; }

// Matches the whole part, ignoring ASCII case: "con" and "Com1" are reserved, while "console",
// "COM0" and "COM10" are not. The cast to unsigned char matters because toupper is undefined for
// negative values.
bool reserved_device_name(std::string_view part) {
    std::string upper;
    for (char c : part) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    for (auto p : plain)
        if (upper == p) return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

// Tests run in order and the first failure gives the reason. The empty test must stay ahead of
// name.back(), which is undefined on an empty string.
std::optional<std::string> validate_target_filename(const std::filesystem::path& target) {
    const std::string text = target.native();
    const size_t slash = text.find_last_of('/');
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (!valid_utf8(name)) return "invalid target filename";
    if (name.empty() || name == "." || name == "..") return "target filename cannot be empty";
    if (name.find('\0') != std::string::npos) return "target filename contains forbidden characters";
    for (unsigned char c : name) {
        // As c is unsigned, the bytes of multi-byte UTF-8 characters are 0x80 or more and do not
        // count as control characters.
        if (c < 0x20 || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos)
            return "target filename contains forbidden Windows characters";
    }
    if (name.back() == ' ' || name.back() == '.') return "target filename cannot end with a dot or space on Windows";
    // Windows reserves device names with an extension too, so the part before the first dot
    // decides: "nul.tar.gz" is tested as "nul". Without a dot the whole name is taken.
    const std::string part = name.substr(0, name.find('.'));
    if (reserved_device_name(part)) return "target filename uses reserved Windows device name: " + part;
    // Counts bytes, not characters: 86 characters of three bytes each make 258 and are refused.
    if (name.size() > 255) return "target filename exceeds 255 bytes";
    return std::nullopt;
}

// Splits by hand on '/', without building path objects. Only a whole component counts, so "a/../b"
// matches and "a/..b" does not.
bool has_dot_components(const std::filesystem::path& path) {
    const std::string_view text = path.native();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('/', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

namespace {

/// The lexically normal text, skipping the (costly) normalisation for the usual path that has no
/// repeated or trailing separator and no dot component.
std::string normal_text(const std::filesystem::path& path) {
    const std::string& text = path.native();
    const bool plain = text.find("//") == std::string::npos && !text.ends_with('/') && !has_dot_components(path);
    return plain ? text : path.lexically_normal().native();
}

}  // namespace

// Works on text alone and never asks the file system. Dot components are refused rather than
// folded, since ".." after a symbolic link may lead to a different folder than the text suggests.
// "/p//a.jpg" and "/p/b.jpg" do share a folder, because both parents normalise to "/p".
bool stays_in_source_folder(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (has_dot_components(source) || has_dot_components(target)) return false;
    if (!target.has_filename()) return false;
    return normal_text(source.parent_path()) == normal_text(target.parent_path());
}

// Callers must fill `moving` with this text; a source spelled otherwise would not be recognised in
// the listing and its name would stay taken.
std::string moving_source_text(const std::filesystem::path& source) { return normal_text(source); }

void OccupiedSet::add_folder_listing(const std::filesystem::path& folder,
                                     const std::unordered_set<std::string>& moving) {
    // Recorded before the listing is tried, so a folder that cannot be opened is not tried again.
    if (!listed_folders_.insert(folder.native()).second) return;
    std::error_code ec;
    // An empty folder is listed as ".", but the names are still joined to the empty path, so they
    // keep the bare form in which such sources are written.
    std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
    if (ec) return;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path joined = folder / it->path().filename();
        if (moving.contains(moving_source_text(joined))) continue;
        keys_.insert(imaging::path_key(joined));
    }
}

// The number goes before the last dot: "a.tar.gz" becomes "a.tar_1.gz". A leading dot starts no
// extension, so ".profile" becomes ".profile_1". The result is not added to `occupied`; the caller
// must insert its key before asking again, or two targets can get the same name.
std::expected<std::filesystem::path, std::string> auto_suffix_path(const std::filesystem::path& target,
                                                                   const OccupiedSet& occupied) {
    const std::string name = target.filename().native();
    const size_t dot = name.find_last_of('.');
    const bool split = dot != std::string::npos && dot != 0;
    const std::string stem = split ? name.substr(0, dot) : name;
    const std::string ext = split ? name.substr(dot) : std::string();
    for (unsigned i = 1; i <= kMaxAutoSuffix; ++i) {
        std::filesystem::path candidate = target.parent_path() / (stem + "_" + std::to_string(i) + ext);
        // Both tests are needed: the set knows names that are planned but not yet on disk, and the
        // disk knows names the set leaves out, such as those of moving sources.
        if (occupied.contains(imaging::path_key(candidate)) || path_exists(candidate)) continue;
        return candidate;
    }
    return std::unexpected("no free numbered name for " + target.native());
}

}  // namespace morvane::rename
