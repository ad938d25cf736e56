// The object eraser's commands: open an image, erase painted strokes, step through and reset the
// edit history, export or copy the edited picture, and close the session.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

/// `path`: the image. EraserLoadResult.
asio::awaitable<CommandReply> eraser_load_image_command(AsyncCall& call);
/// `request`: EraserApplyRequest; needs the inpainting model and the preview folder. EraserStateResult.
asio::awaitable<CommandReply> eraser_apply_command(AsyncCall& call);
/// `sessionId`; the preview folder. EraserStateResult.
asio::awaitable<CommandReply> eraser_undo_command(AsyncCall& call);
asio::awaitable<CommandReply> eraser_redo_command(AsyncCall& call);
/// `sessionId`; needs no folder. EraserStateResult.
asio::awaitable<CommandReply> eraser_reset_command(AsyncCall& call);
/// `request`: EraserExportRequest. EraserExportResult.
asio::awaitable<CommandReply> eraser_export_command(AsyncCall& call);
/// `sessionId`; the edited picture on the clipboard through a file in the preview folder; null.
asio::awaitable<CommandReply> eraser_copy_command(AsyncCall& call);
/// `sessionId` (optional): closes that session, or whichever is open; null, never a failure.
CommandReply eraser_close_session_command(const CallContext& call);

}  // namespace morvane::app
