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

#include "imaging/output/path_components.hpp"
#include "imaging/output/unique_fd.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 32;

// 12 characters from [a-z0-9]: 60 random bits, from getrandom or, should that fail, from the clock
// and a process-wide counter (O_EXCL still keeps a guessed name from being reused).
std::string random_name_part() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static std::atomic<uint64_t> counter{0};
        bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull +
               counter.fetch_add(1) + static_cast<uint64_t>(::getpid());
    }
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(12, 'a');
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
        auto real = fs::canonical(target, ec);
        if (!ec) return real;
    }
    return target;
}

std::string folder_of(const fs::path& path) {
    const auto parent = paths::parent(path.native(), PathStyle::Posix);
    return parent && !parent->empty() ? std::string(*parent) : std::string(".");
}

std::expected<fs::path, std::string> write_temp_in(const std::string& folder, const fs::path& mode_source,
                                                   std::span<const uint8_t> bytes) {
    struct stat st{};
    const bool exists = ::stat(mode_source.c_str(), &st) == 0;
    output::UniqueFd fd;
    fs::path temp;
    for (int attempt = 0; attempt < kNameAttempts && !fd; ++attempt) {
        temp = paths::join(folder, ".morvane-" + random_name_part() + ".tmp", PathStyle::Posix);
        // A new file gets 0644 through the umask; an existing target's bits are copied below.
        fd = output::UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0644));
        if (!fd && errno != EEXIST) return std::unexpected(output::last_error().message());
    }
    if (!fd) return std::unexpected(std::make_error_code(std::errc::file_exists).message());

    std::error_code ec = output::write_all(fd.get(), bytes);
    if (!ec && exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) ec = output::last_error();
    if (!ec && ::fsync(fd.get()) != 0) ec = output::last_error();
    if (const auto closed = fd.close(); !ec) ec = closed;
    if (ec) {
        ::unlink(temp.c_str());
        return std::unexpected(ec.message());
    }
    return temp;
}

}  // namespace

std::expected<fs::path, std::string> write_temp_beside(const fs::path& target, std::span<const uint8_t> bytes) {
    const fs::path real = replacement_target(target);
    return write_temp_in(folder_of(real), real, bytes);
}

std::expected<void, std::string> replace_file_contents(const fs::path& target, std::span<const uint8_t> bytes) {
    const fs::path real = replacement_target(target);
    const std::string folder = folder_of(real);
    auto temp = write_temp_in(folder, real, bytes);
    if (!temp) return std::unexpected(temp.error());
    if (std::rename(temp->c_str(), real.c_str()) != 0) {
        const std::string message = output::last_error().message();
        ::unlink(temp->c_str());
        return std::unexpected(message);
    }
    // Make the rename itself durable; a folder that cannot be opened or synced costs only that.
    if (output::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    return {};
}

}  // namespace morvane::imaging
