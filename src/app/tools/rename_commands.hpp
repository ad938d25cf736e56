// The commands of batch rename: scan, folder listing, execute and undo, all on the blocking pool.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"

namespace morvane::app {

/// `paths` (texts) and `recursive` (required): the RenameScanEntry list.
asio::awaitable<CommandReply> rename_scan_paths_command(AsyncCall& call);
/// `dirs` (texts): folder text to entry names.
asio::awaitable<CommandReply> rename_list_dir_entries_command(AsyncCall& call);
/// `request`: one RenameExecuteRequest; the RenameExecuteResult.
asio::awaitable<CommandReply> rename_execute_command(AsyncCall& call);
/// No arguments: the RenameUndoResult, or "no rename history to undo".
asio::awaitable<CommandReply> rename_undo_command(AsyncCall& call);

}  // namespace morvane::app
