// Temporary files beside their target: created with O_EXCL under a random name (never a fixed
// one), so concurrent writers in one folder cannot collide or follow a planted link.
#include "imaging/output/replace_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

#include "imaging/output/file_retry.hpp"
#include "imaging/output/path_components.hpp"
#include "imaging/output/unique_fd.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;

// Bounds the search for a free name: each name already taken uses up one attempt.
constexpr int kNameAttempts = 32;

// 12 characters from [a-z0-9]: 60 random bits, from getrandom or, should that fail, from the clock
// and a process-wide counter (O_EXCL still keeps a guessed name from being reused).
std::string random_name_part() {
    uint64_t bits = 0;
    // GRND_NONBLOCK makes the call fail instead of waiting when the system's random pool is not
    // ready yet; a short read takes the fallback too.
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static std::atomic<uint64_t> counter{0};
        // The counter separates calls within one process that read the same clock tick.
        bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull +
               counter.fetch_add(1) + static_cast<uint64_t>(::getpid());
    }
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(12, 'a');
    // Takes base-36 digits, lowest first: bits = 37 gives 'b' (37 % 36 = 1), leaves 1 for another
    // 'b', then ten 'a's.
    for (char& c : out) {
        c = kAlphabet[bits % 36];
        bits /= 36;
    }
    return out;
}

// The file a symbolic link names, so the replacement lands there and the link survives; a
// dangling link is replaced itself.
fs::path replacement_target(const fs::path& target) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        // canonical needs an existing file, so a dangling link sets ec and falls through to the
        // link's own path.
        auto real = fs::canonical(target, ec);
        if (!ec) return real;
    }
    return target;
}

// "out/a.png" gives "out" and "/a.png" gives "/"; a bare "a.png" has an empty parent and a root
// has none, so both give ".".
std::string folder_of(const fs::path& path) {
    const auto parent = paths::parent(path.native(), PathStyle::Posix);
    return parent && !parent->empty() ? std::string(*parent) : std::string(".");
}

struct TempFailure {
    ReplaceStep step;
    std::string cause;
};

// Creates, writes, chmods and flushes the temporary file; on failure nothing is left behind.
std::expected<fs::path, TempFailure> write_temp_in(const std::string& folder, const fs::path& mode_source,
                                                   const ContentWriter& write, const TemporaryNaming& naming) {
    struct stat st{};
    const bool exists = ::stat(mode_source.c_str(), &st) == 0;
    output::UniqueFd fd;
    fs::path temp;
    // Only a taken name leads to another round. With zero attempts the loop is skipped and the
    // result is NoFreeName.
    for (uint32_t attempt = 0; attempt < naming.attempts && !fd; ++attempt) {
        temp = paths::join(folder, naming.next_name(), PathStyle::Posix);
        // A new file gets 0644 through the umask; an existing target's bits are copied below.
        fd = output::UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0644));
        // errno still belongs to open here: a failed open leaves only empty descriptors, so the
        // move and the destructor close nothing.
        if (!fd && errno != EEXIST) return std::unexpected(TempFailure{ReplaceStep::CreateTemporary, output::last_error().message()});
    }
    if (!fd) return std::unexpected(TempFailure{ReplaceStep::NoFreeName, {}});

    // From here ec keeps the first error, and each later step except the close is skipped once it
    // is set.
    std::error_code ec = write(fd.get());
    // Until this point the replacement of an existing file is 0600, so its content is not exposed
    // while being written. The mask drops the file type: 0100640 becomes 0640.
    if (!ec && exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) ec = output::last_error();
    // Flushed before any rename, so that a crash cannot leave the target's name on content that
    // never reached the disk.
    if (!ec && ::fsync(fd.get()) != 0) ec = output::last_error();
    // Closes even after an earlier failure, but its error counts only if there was none before.
    if (const auto closed = fd.close(); !ec) ec = closed;
    if (ec) {
        ::unlink(temp.c_str());
        return std::unexpected(TempFailure{ReplaceStep::Write, ec.message()});
    }
    return temp;
}

const TemporaryNaming& hidden_random_naming() {
    static const TemporaryNaming naming{[] { return ".morvane-" + random_name_part() + ".tmp"; }, kNameAttempts};
    return naming;
}

// NoFreeName carries no cause, so the system's "file exists" text stands in for it.
std::string temp_failure_text(const TempFailure& failure) {
    return failure.step == ReplaceStep::NoFreeName ? std::make_error_code(std::errc::file_exists).message()
                                                   : failure.cause;
}

// The writer holds only a view, so the caller's bytes must outlive it; here it is used up before
// the calling function returns.
ContentWriter writing(std::span<const uint8_t> bytes) {
    return [bytes](int fd) { return output::write_all(fd, bytes); };
}

}  // namespace

// Unlike replace_file_in_steps this does not create the folder, so a missing one fails at the
// open. On success the caller must rename or delete the file.
std::expected<fs::path, std::string> write_temp_beside(const fs::path& target, std::span<const uint8_t> bytes) {
    const fs::path real = replacement_target(target);
    auto temp = write_temp_in(folder_of(real), real, writing(bytes), hidden_random_naming());
    if (!temp) return std::unexpected(temp_failure_text(temp.error()));
    return std::move(*temp);
}

std::expected<void, ReplaceFailure> replace_file_in_steps(const fs::path& target, std::span<const uint8_t> bytes,
                                                          const TemporaryNaming& naming) {
    return replace_file_in_steps(target, writing(bytes), naming);
}

std::expected<void, ReplaceFailure> replace_file_in_steps(const fs::path& target, const ContentWriter& write,
                                                          const TemporaryNaming& naming) {
    // Resolved once, so that the folder, the mode bits and the final move all refer to the same
    // file.
    const fs::path real = replacement_target(target);
    const std::string folder = folder_of(real);
    std::error_code ec;
    // A folder that exists already is not an error.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ReplaceFailure{ReplaceStep::CreateFolder, folder, ec.message()});
    auto temp = write_temp_in(folder, real, write, naming);
    if (!temp) return std::unexpected(ReplaceFailure{temp.error().step, folder, std::move(temp.error().cause)});
    // write_temp_in cleans up only after its own failures, so a failed move has to delete the
    // finished temporary file here.
    if (auto moved = retry_file_op(*temp, real); !moved) {
        ::unlink(temp->c_str());
        return std::unexpected(ReplaceFailure{ReplaceStep::Replace, folder, std::move(moved.error())});
    }
    // Make the rename itself durable; a folder that cannot be opened or synced costs only that.
    if (output::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    return {};
}

std::expected<void, std::string> replace_file_contents(const fs::path& target, std::span<const uint8_t> bytes) {
    return replace_file_contents(target, writing(bytes));
}

std::expected<void, std::string> replace_file_contents(const fs::path& target, const ContentWriter& write) {
    auto replaced = replace_file_in_steps(target, write, hidden_random_naming());
    if (!replaced) return std::unexpected(temp_failure_text({replaced.error().step, std::move(replaced.error().cause)}));
    return {};
}

// `target` is used only for wording and may differ from the resolved path that was written.
std::string replace_failure_message(const ReplaceFailure& failure, const std::string& target) {
    switch (failure.step) {
        case ReplaceStep::CreateFolder: return "cannot create " + failure.folder + ": " + failure.cause;
        case ReplaceStep::CreateTemporary: return "cannot create temporary file: " + failure.cause;
        case ReplaceStep::Write: return "cannot write " + target + ": " + failure.cause;
        case ReplaceStep::Replace: return "cannot replace " + target + ": " + failure.cause;
        case ReplaceStep::NoFreeName: return "cannot allocate a temporary file to overwrite " + target;
    }
    // Reached only by a value outside the enumerators, since every named step returns above.
    return failure.cause;
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                                std::string_view create_failed, std::string_view write_failed, unsigned mode) {
    // Truncates in place, so unlike the replace functions it does not preserve the old content on
    // failure. O_NOFOLLOW makes open fail when the last path component is a link.
    output::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
    if (!fd) return std::unexpected(std::string(create_failed) + output::last_error().message());
    std::error_code failed = output::write_all(fd.get(), bytes);
    // After a failed write the close is left to the destructor, keeping the write's error.
    if (!failed) failed = fd.close();
    if (failed) {
        std::error_code ignored;
        // Uses its own error code so that a failed removal cannot hide the error being reported.
        std::filesystem::remove(path, ignored);
        return std::unexpected(std::string(write_failed) + failed.message());
    }
    return {};
}

}  // namespace morvane::imaging
