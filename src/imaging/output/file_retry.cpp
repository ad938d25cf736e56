// retry_file_op: eight attempts at most; only "permission denied" is worth waiting for, every other
// error is final at once.
#include "imaging/output/file_retry.hpp"

#include <cerrno>
#include <cstdio>
#include <thread>

namespace morvane::imaging {
namespace {

// Both conditions are needed because EACCES and EPERM map to different std::errc values.
bool lacks_permission(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

}  // namespace

std::error_code system_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    // errno is read straight after the failed call, before another call can overwrite it; the
    // generic category lets lacks_permission match it.
    return std::error_code(errno, std::generic_category());
}

std::expected<void, std::string> retry_file_op(const std::filesystem::path& source,
                                               const std::filesystem::path& target, const RenameFunction& rename,
                                               const SleepFunction& sleep) {
    std::error_code ec = rename(source, target);
    // Each pass judges the attempt before it, so an immediate success or a final error costs no
    // wait.
    for (const auto delay : kRetryFileOpDelays) {
        if (!ec) return {};
        if (!lacks_permission(ec)) break;
        sleep(delay);
        ec = rename(source, target);
    }
    // Reached by the break with ec still set, or after the eighth attempt, whose result the loop
    // has not looked at yet.
    if (!ec) return {};
    return std::unexpected(ec.message());
}

std::expected<void, std::string> retry_file_op(const std::filesystem::path& source,
                                               const std::filesystem::path& target) {
    return retry_file_op(source, target, system_rename,
                         [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); });
}

}  // namespace morvane::imaging
