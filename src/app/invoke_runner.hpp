// The headless runner behind `morvane-invoke NAME [JSON]` and `morvane-invoke NAME JSON NAME JSON
// ...`: commands through the real dispatcher and one application state, without a window. Events
// go to `err` as "event NAME PAYLOAD" lines, each answer to `out` as one line
// {"ok":true,"value":...} or {"ok":false,"error":"..."}.
//
// In a sequence, the text `$sessionId` inside a later command's JSON stands for the latest
// "sessionId" text answered so far (a successful answer that is an object with a string member
// "sessionId"), written there JSON-escaped as a string's content: `cutout_load_image` then
// `{"request":{"sessionId":"$sessionId","x":5,"y":5}}`. Until one is answered the text stays.
#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/paths.hpp"

namespace morvane::app {

/// `args` are the arguments after the program name. One command: exit status 0 when it answered
/// (success or failure alike). Several (NAME JSON pairs, one answer line each, in order): 0 when
/// every answer is a success, else 1. 2 when the runner's own arguments are wrong. Tests may pass a
/// table of their own, and `configure` to adjust the state before the command runs.
int run_invoke(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               const PathResolver& paths = PathResolver::system(),
               std::span<const CommandEntry> table = command_table(),
               const std::function<void(AppState&)>& configure = {});

}  // namespace morvane::app
