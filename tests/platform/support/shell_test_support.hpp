// Helpers of the shell tests: private scratch folders, XDG variables pointed at them, and running
// the GTK main loop until something happened.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/asset_table.hpp"

namespace morvane::platform::testing {

/// The test web folder tests/platform/webroot, packed like the interface.
const AssetTable& test_asset_table();

/// A mode-0700 folder under the system's temporary folder, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

/// Iterates the default main context until `done` is true or `timeout` passed; returns `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

/// Iterates the main context for about `duration`.
void spin_for(std::chrono::milliseconds duration);

/// A readable test-case name: the case's index and its text with everything but letters and digits as "_".
std::string case_name(size_t index, std::string_view text);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace morvane::platform::testing
