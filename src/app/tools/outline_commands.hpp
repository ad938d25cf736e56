// The commands of the sticker outline tool: preparing one image with its previews, its contour
// loops, one sticker to the clipboard, the cancellable batch, its cancel, and forgetting previews.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

/// `request`: one OutlinePrepareRequest; its previews under "outline-preview" and its
/// OutlinePrepareResult.
asio::awaitable<CommandReply> outline_prepare_command(AsyncCall& call);
/// `request`: one OutlineContourRequest of an image prepared earlier; its OutlineContourResult.
asio::awaitable<CommandReply> outline_contour_paths_command(AsyncCall& call);
/// `request`: one OutlineCopyRequest; the sticker goes on the clipboard and its file is deleted; null.
asio::awaitable<CommandReply> outline_copy_command(AsyncCall& call);
/// `requests`: OutlineExportRequest list, one item each, also sent as "morvane://outline-progress".
asio::awaitable<CommandReply> outline_images_command(AsyncCall& call);
/// Sets the running batch's flag: true, or false when none runs.
CommandReply cancel_outline_command(const CallContext& call);
/// `paths` (optional): forgets those inputs' prepared images, or everything; null.
CommandReply outline_clear_preview_command(const CallContext& call);

}  // namespace morvane::app
