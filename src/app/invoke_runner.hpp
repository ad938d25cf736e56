// The headless runner behind `morvane-invoke NAME [JSON]`: one command through the real dispatcher
// and application state, without a window. Events go to `err` as "event NAME PAYLOAD" lines, the
// answer to `out` as one line {"ok":true,"value":...} or {"ok":false,"error":"..."}.
#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/paths.hpp"

namespace morvane::app {

/// `args` are the arguments after the program name. Exit status 0 when the command answered
/// (success or failure alike), 2 when the runner's own arguments are wrong. Tests may pass a
/// table of their own, and `configure` to adjust the state before the command runs.
int run_invoke(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               const PathResolver& paths = PathResolver::system(),
               std::span<const CommandEntry> table = command_table(),
               const std::function<void(AppState&)>& configure = {});

}  // namespace morvane::app
