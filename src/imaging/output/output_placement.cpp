// unique_output_path and its candidate names. Create-new opens (O_EXCL) make the free-name search
// safe against other writers without any lock.
#include "imaging/output/output_placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "imaging/helpers/path_text.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/output/path_components.hpp"
#include "imaging/output/replace_file.hpp"
#include "imaging/output/unique_fd.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Ill-formed UTF-8 replaced by U+FFFD, one per maximal ill-formed subpart (as UTF-8 decoders do).
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        size_t need = 0;
        uint8_t lo = 0x80, hi = 0xBF;  // range of the first continuation byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;  // no overlong forms
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            // A byte that can't begin a sequence (a stray 80..BF, C0, C1, or F5..FF) is replaced
            // on its own.
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1, got = 0;
        while (got < need && j < s.size()) {
            const auto c = static_cast<uint8_t>(s[j]);
            if (c < lo || c > hi) break;
            // Only the first continuation byte has a narrowed range. With E0 80, 80 is below A0,
            // so got stays 0; E0 and then 80 are replaced separately, giving two U+FFFD.
            lo = 0x80, hi = 0xBF;
            ++j, ++got;
        }
        if (got == need) out.append(s.substr(i, j - i));
        else out += kReplacement;
        // Resumes at the byte that broke the sequence, not past it, so a valid character there
        // survives: E2 82 41 gives one U+FFFD and then "A".
        i = j;
    }
    return out;
}

// `what` brings its own trailing space, as in "cannot write ".
std::string message(const char* what, const fs::path& path, const std::string& cause) {
    return std::string(what) + path.string() + ": " + cause;
}

// Exists sends the search on to the next number, while Failed ends it.
enum class Attempt { Written, Exists, Failed };

// One create-new candidate; a write that fails after the open removes what it wrote.
Attempt write_new(const fs::path& candidate, const ContentWriter& write, uint32_t mode, std::string& error) {
    // O_EXCL makes the check for a free name and the creation one step, and it also refuses a name
    // held by a dangling link.
    output::UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd) {
        if (errno == EEXIST) return Attempt::Exists;
        error = output::last_error().message();
        return Attempt::Failed;
    }
    std::error_code ec = write(fd.get());
    // The close runs even after a failed write, but its error counts only when the write
    // succeeded, so the first cause is the one reported. An error that shows up only at close
    // still makes the attempt fail.
    if (const auto closed = fd.close(); !ec) ec = closed;
    // The create-new open succeeded above, so the name removed here is one this call made, not a
    // file that was there before.
    if (ec) {
        ::unlink(candidate.c_str());  // a failure to delete leaves nothing better to do
        error = ec.message();
        return Attempt::Failed;
    }
    return Attempt::Written;
}

}  // namespace

fs::path numbered_output_path(const fs::path& output, uint32_t k) {
    // The first candidate is the path exactly as given, with no UTF-8 replacement applied to its
    // name.
    if (k <= 1) return output;
    const std::string& text = output.native();
    const auto name = paths::file_name(text, PathStyle::Posix);
    std::string stem, extension;
    bool has_extension = false;
    if (name) {
        const std::string lossy = utf8_lossy(*name);
        const size_t dot = lossy.rfind('.');
        // A trailing dot still counts as an extension, an empty one: "photo." gives stem "photo"
        // and has_extension true, so k = 2 makes "photo-2." with its dot kept.
        if (dot != std::string::npos && dot != 0) {
            stem = lossy.substr(0, dot);
            extension = lossy.substr(dot + 1);
            has_extension = true;
        } else {
            stem = lossy;
        }
    }
    std::string new_name = stem + "-" + std::to_string(k);
    if (has_extension) new_name += "." + extension;
    // The name replaces the last component; a path without a file name gets it appended.
    const std::string_view base = name ? paths::parent(text, PathStyle::Posix).value_or(std::string_view{}) : text;
    // With k = 3, "dir/photo.jpg" has base "dir" and becomes "dir/photo-3.jpg". A bare "photo.jpg"
    // has an empty base, to which join adds no separator. "a/.." has no file name, so the whole
    // text is the base and the result is "a/../-3".
    return paths::join(base, new_name, PathStyle::Posix);
}

std::expected<void, std::string> check_output_path(const fs::path& output) {
    if (output.empty()) return std::unexpected(std::string(kOutputPathEmpty));
    if (auto text = check_path_text(output.native()); !text) return text;
    struct stat st {};
    // A failed stat is no refusal: the output usually doesn't exist yet, and other faults surface
    // when the file is opened.
    if (::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::unexpected("output path is a folder: " + output.string());
    return {};
}

std::expected<void, std::string> check_request_paths(const fs::path& input, const fs::path& output) {
    // Both NUL checks come before the comparison, which hands the paths to the file system, where
    // a NUL would end the name early.
    if (auto text = check_path_text(input.native()); !text) return text;
    if (auto text = check_path_text(output.native()); !text) return text;
    if (same_file_path(input, output)) return std::unexpected(std::string("refusing to overwrite the source image"));
    return check_output_path(output);
}

std::expected<fs::path, std::string> unique_output_path(const fs::path& output, std::span<const uint8_t> bytes,
                                                        bool overwrite) {
    return unique_output_path(output, bytes, overwrite, kNewOutputFileMode);
}

std::expected<fs::path, std::string> unique_output_path(const fs::path& output, std::span<const uint8_t> bytes,
                                                        bool overwrite, uint32_t new_file_mode) {
    // The lambda copies only the span, not the bytes, so the caller's buffer must stay alive until
    // this call returns.
    return unique_output_path(output, [bytes](int fd) { return output::write_all(fd, bytes); }, overwrite,
                              new_file_mode);
}

std::expected<fs::path, std::string> unique_output_path(const fs::path& output, const ContentWriter& write,
                                                        bool overwrite, uint32_t new_file_mode) {
    // Before any folder is made: a folder given as the output would otherwise get a numbered
    // sibling ("photos" -> "photos-2"), and a NUL would cut the name the system sees.
    if (auto usable = check_output_path(output); !usable) return std::unexpected(std::move(usable.error()));
    // A bare file name has an empty parent, meaning the working folder, so there is nothing to
    // create. Folders made here stay in place if the write later fails.
    if (const auto parent = paths::parent(output.native(), PathStyle::Posix); parent && !parent->empty()) {
        const fs::path folder(*parent);
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(message("cannot create ", folder, ec.message()));
    }

    // new_file_mode plays no part in this branch; replace_file_contents receives only the path and
    // the writer.
    if (overwrite) {
        if (auto replaced = replace_file_contents(output, write); !replaced)
            return std::unexpected(message("cannot write ", output, replaced.error()));
        return output;
    }

    // `write` runs only once a candidate has been opened, so taken names cost one failed open each
    // and the writer is not called for them.
    for (uint32_t k = 1; k <= kMaxOutputCandidates; ++k) {
        const fs::path candidate = numbered_output_path(output, k);
        std::string error;
        // The mask drops the setuid, setgid and sticky bits, so 04755 becomes 0755.
        switch (write_new(candidate, write, new_file_mode & 0777, error)) {
            case Attempt::Written: return candidate;
            // `continue` acts on the enclosing for loop, moving to the next k.
            case Attempt::Exists: continue;
            // Any error other than a taken name stops the search at once, so a full disk or a
            // refused folder isn't retried under thousands of names.
            case Attempt::Failed: return std::unexpected(message("cannot write ", candidate, error));
        }
    }
    return std::unexpected("cannot find an available output filename for " + output.string());
}

}  // namespace morvane::imaging
