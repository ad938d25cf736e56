// `dispatch_command`: the one entry from the host to every command. Matches the name exactly
// against the table (a bucket per name length, then byte comparison), runs a synchronous command
// at once on the calling thread (one that can wait on a tool's lock on the blocking pool instead)
// and hands an asynchronous one, message and all, to a new command task. An unknown name is
// released unanswered and reported as not handled.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_message.hpp"
#include "app/command_table.hpp"
#include "app/task_runtime.hpp"

namespace morvane::app {

/// Called once per answered command, from the answering thread: name, reply and the time from
/// dispatch to answer.
using CommandLog = std::function<void(std::string_view name, const CommandReply& reply, std::chrono::nanoseconds)>;

/// One stderr line per command ("command NAME ok|failed in N us").
CommandLog stderr_command_log();
/// stderr_command_log in debug builds of the command layer, none otherwise.
CommandLog default_command_log();

struct DispatcherOptions {
    CommandLog log = default_command_log();
};

class Dispatcher {
public:
    /// `app`, `runtime` and the rows of `table` must outlive the dispatcher and every command task.
    Dispatcher(AppState& app, TaskRuntime& runtime, std::span<const CommandEntry> table = command_table(),
               DispatcherOptions options = {});

    /// True when the name is a command's: a synchronous one has answered by then, unless its row
    /// waits on tools (then it has been handed to the blocking pool, and answers from there); an
    /// asynchronous one has been handed to its task. False for an unknown name, after releasing the
    /// message without answering it (the host answers command_not_found_message).
    bool dispatch_command(CommandMessage message);

    /// dispatch_command, answering an unknown name with "Command {name} not found" itself.
    void dispatch_or_not_found(CommandMessage message);

    /// The row of `name`, or null.
    const CommandEntry* find(std::string_view name) const;

private:
    AppState& app_;
    TaskRuntime& runtime_;
    DispatcherOptions options_;
    std::vector<std::vector<const CommandEntry*>> by_length_;
};

}  // namespace morvane::app
