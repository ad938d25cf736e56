// Stand-ins for the launcher and the file manager that record what would have been started.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_manager.hpp"
#include "platform/process_launcher.hpp"

namespace morvane::platform::testing {

class RecordingLauncher final : public ProcessLauncher {
public:
    std::expected<void, int> spawn_detached(const std::vector<std::string>& argv) override {
        // The call is recorded before the failure check, so a start that is refused through
        // `fail_with` still shows up in `started`.
        started.push_back(argv);
        if (fail_with != 0) return std::unexpected(fail_with);
        return {};
    }
    std::vector<std::vector<std::string>> started;
    // An errno value handed back as the error; zero means the start succeeds.
    int fail_with = 0;
};

class RecordingFileManager final : public FileManager {
public:
    bool show_items(const std::string& uri) override {
        items.push_back(uri);
        return answers;
    }
    bool show_folders(const std::string& uri) override {
        folders.push_back(uri);
        return answers;
    }
    std::vector<std::string> items, folders;
    // One answer shared by both methods. The URI is recorded whichever way it is set.
    bool answers = true;
};

}  // namespace morvane::platform::testing
