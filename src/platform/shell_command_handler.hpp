// Stands in for the command layer until its dispatcher lands: answers the shell's own commands
// (reveal_in_finder, open_external_url, app_info, file_meta, set_window_theme) and
// "Command <name> not found" for everything else.
#pragma once

#include "platform/file_manager.hpp"
#include "platform/ipc.hpp"
#include "platform/process_launcher.hpp"

namespace morvane::platform {

class ShellCommandHandler final : public CommandHandler {
public:
    ShellCommandHandler(ProcessLauncher& launcher, FileManager& files) : launcher_(launcher), files_(files) {}
    void handle(std::string_view name, nlohmann::json args, const Caller& caller, ReplySink reply) override;

    /// True for the names this handler answers itself.
    static bool knows(std::string_view name);

private:
    ProcessLauncher& launcher_;
    FileManager& files_;
};

}  // namespace morvane::platform
