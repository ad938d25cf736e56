// Restarting the application after an update: the executable's path is saved at start (the file
// may be replaced later; /proc/self/exe then names the old one), and a restart replaces the process
// image with what is at that path now.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace morvane::platform {

/// Reads /proc/self/exe once; call first thing in main.
void save_executable_path();
/// Saves `path` instead: tests that run the window from an install tree of their own.
void save_executable_path(std::string path);
const std::string& saved_executable_path();

/// Set by a finished install: puts the replaced version back when the restart into the new one
/// fails. Runs at most once.
void set_restart_rollback(std::function<std::expected<void, std::string>()> rollback);

/// Before leaving the main loop for a restart: whether the saved path can be executed. When it
/// cannot, the rollback runs and the reason is returned (the page can still show it).
std::expected<void, std::string> check_restart_ready();

/// Marks every descriptor above 2 close-on-exec, then execv of the saved path with no arguments.
/// Returns only on failure, after the rollback has run, with the reason.
std::string restart_process();

/// The restart command: the main loop is to end as when the window closes (web views gone, web
/// storage written), and `run` then restarts instead of exiting.
void request_restart();
bool restart_requested();

}  // namespace morvane::platform
