// The command table: every command of the application by name, with its frame (synchronous on the
// delivering thread, or on the blocking pool when it can wait on a tool's lock; or asynchronous as
// a command task) and its handler. Tools replace their placeholder rows with real ones as they are
// built in.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <span>
#include <string_view>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

enum class Frame : uint8_t { Sync, Async };

/// Who serves a command: this layer and a built-in tool; the host's shell services; or nobody yet
/// (the command answers "command `{name}` is not available yet" through its frame).
enum class Provider : uint8_t { Tool, Shell, Placeholder };

using SyncHandler = CommandReply (*)(const CallContext& call);
using AsyncHandler = asio::awaitable<CommandReply> (*)(AsyncCall& call);

struct CommandEntry {
    std::string_view name;
    Frame frame = Frame::Sync;
    Provider provider = Provider::Placeholder;
    SyncHandler sync = nullptr;    ///< set for Frame::Sync
    AsyncHandler async = nullptr;  ///< set for Frame::Async
    /// Frame::Sync only: the command can block (wait on a tool's lock, such as a model session in
    /// use, or read and decode a file), so the dispatcher runs it on the blocking pool instead of
    /// the delivering thread, and it answers from there. Its parameters must not include the
    /// calling window (main thread only).
    bool off_delivering_thread = false;
};

/// The application's 106 commands.
std::span<const CommandEntry> command_table();

/// A synchronous row whose tool is not built in yet.
CommandEntry placeholder_sync(std::string_view name);
/// An asynchronous row whose tool is not built in yet: answers from its command task.
CommandEntry placeholder_async(std::string_view name);

}  // namespace morvane::app
