// reveal_in_finder, open_external_url, app_info, file_meta.
#include "platform/shell_commands.hpp"

#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/app_config.hpp"
#include "platform/unicode_text.hpp"

namespace morvane::platform {
namespace {

std::string json_text(const nlohmann::ordered_json& value) {
    // Replace, not throw, on ill-formed UTF-8: file names are bytes on Linux.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// GLib allocates the URI, so `g_free` must release it. It converts absolute paths only; on failure
// the result is an empty string.
std::string file_uri(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), g_free);
    return uri ? std::string(uri.get()) : std::string();
}

// `stat` follows links, so a link to a folder counts as one. A path that cannot be examined counts
// as no folder.
bool is_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

AppInfo app_info() {
    return {std::string(kPackageInfo.name), std::string(kPackageInfo.version), "linux", "x86_64",
            std::to_string(WEBKIT_MAJOR_VERSION) + "." + std::to_string(WEBKIT_MINOR_VERSION) + "." +
                std::to_string(WEBKIT_MICRO_VERSION)};
}

std::string app_info_json(const AppInfo& info) {
    nlohmann::ordered_json j;
    j["name"] = info.name;
    j["version"] = info.version;
    j["os"] = info.os;
    j["arch"] = info.arch;
    j["frameworkVersion"] = info.framework_version;
    return json_text(j);
}

// Examples: "/a/b/./" gives "b", since the trailing "." and the empty parts are skipped; "/" and
// "a/.." give nothing.
std::optional<std::string> path_file_name(std::string_view path) {
    // Components as the path library sees them: empty ones and "." (past the start) do not count.
    std::string_view last;
    bool any = false;
    size_t at = 0;
    // `<=` allows a last round at the end of the text, where the part is empty. With no slash
    // left, `end` is the size, so `at` becomes size + 1 and the loop stops.
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") {
            last = part;
            any = true;
        }
        at = end + 1;
    }
    if (!any || last == "..") return std::nullopt;
    return std::string(last);
}

std::expected<FileMeta, std::string> file_meta(std::string_view path) {
    struct stat st {};
    std::string p(path);
    // `c_str()` would end at an embedded NUL and `stat` would describe a different, shorter path,
    // so such input fails as an invalid argument.
    if (p.find('\0') != std::string::npos) return std::unexpected(system_error_text(EINVAL));
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
    // Checked after `stat`, so a missing path reports the system's error even when it also has no
    // last component.
    auto name = path_file_name(path);
    if (!name) return std::unexpected("Invalid file path: " + p);
    FileMeta meta;
    meta.name = std::move(*name);
    meta.size_bytes = static_cast<uint64_t>(st.st_size);
    // A negative time cast to unsigned would wrap to a huge number, so it stays absent. Otherwise
    // 2 s and 500000000 ns give 2 * 1000 + 500 = 2500 ms.
    if (st.st_mtim.tv_sec >= 0)
        meta.modified_ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000u + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
    return meta;
}

std::string file_meta_json(const FileMeta& meta) {
    nlohmann::ordered_json j;
    j["name"] = meta.name;
    j["sizeBytes"] = meta.size_bytes;
    // The key is written in both cases, so readers find null instead of a missing field.
    if (meta.modified_ms) j["modifiedMs"] = *meta.modified_ms;
    else j["modifiedMs"] = nullptr;
    return json_text(j);
}

std::expected<void, std::string> reveal_in_finder(std::string_view path, FileManager& files, ProcessLauncher& launcher) {
    std::error_code ec;
    std::filesystem::path target(path);
    // `file_uri` needs an absolute path, so a relative one is resolved against the working
    // directory. The `ec` overload keeps a failure here from throwing.
    if (target.is_relative()) target = std::filesystem::absolute(target, ec);
    std::filesystem::path folder;
    if (is_folder(target)) {
        // When the file manager takes the request, nothing is started; otherwise the folder itself
        // goes to xdg-open.
        if (files.show_folders(file_uri(target))) return {};
        folder = target;
    } else {
        if (files.show_items(file_uri(target))) return {};
        // The nearest existing folder above it: xdg-open on the file would run the file's handler.
        folder = target.parent_path();
        while (!folder.empty() && !is_folder(folder) && folder != folder.root_path()) folder = folder.parent_path();
        if (folder.empty()) folder = "/";
    }
    if (auto started = launcher.spawn_detached({"xdg-open", folder.string()}); !started)
        return std::unexpected("cannot open File Explorer: " + system_error_text(started.error()));
    return {};
}

std::expected<std::string, std::string> check_external_url(std::string_view url) {
    std::string_view trimmed = trim_white_space(url);
    // Tested after trimming, so surrounding white space does not matter. The comparison is
    // case-sensitive and the scheme must be in lower case.
    if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://") && !trimmed.starts_with("mailto:"))
        return std::unexpected(std::string("only http://, https://, and mailto: URLs are allowed"));
    // Works on decoded code points, not bytes, so a multi-byte character is judged as a whole. The
    // ends are already trimmed, so white space found here lies inside the URL.
    for (char32_t c : decode_utf8(trimmed))
        if (is_white_space(c) || is_control(c))
            return std::unexpected(std::string("URL contains invalid whitespace or control characters"));
    if (trimmed.find_first_of("\"`'") != std::string_view::npos)
        return std::unexpected(std::string("URL contains disallowed characters"));
    return std::string(trimmed);
}

std::expected<void, std::string> open_external_url(std::string_view url, ProcessLauncher& launcher) {
    auto checked = check_external_url(url);
    if (!checked) return std::unexpected(checked.error());
    // Passes the trimmed text from the check, not the caller's `url`, as one argument of its own.
    if (auto started = launcher.spawn_detached({"xdg-open", *checked}); !started)
        return std::unexpected("cannot open URL: " + system_error_text(started.error()));
    return {};
}

}  // namespace morvane::platform
