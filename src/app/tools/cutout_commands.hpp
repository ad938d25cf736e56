// The cut-out session commands: open an image (encoder run), the hover preview and the selection
// mask (decoder runs), the refined preview, export and copy, and closing the session.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

/// `path`: the image; needs the encoder model. CutoutLoadResult.
asio::awaitable<CommandReply> cutout_load_image_command(AsyncCall& call);
/// `request`: CutoutHoverRequest; needs the decoder model. CutoutMaskResult.
asio::awaitable<CommandReply> cutout_hover_preview_command(AsyncCall& call);
/// `request`: CutoutPredictRequest; needs the decoder model. CutoutMaskResult.
asio::awaitable<CommandReply> cutout_predict_mask_command(AsyncCall& call);
/// `request`: CutoutRefineRequest; needs the decoder and matting models; the preview goes to
/// "cutout-preview". CutoutRefineResult.
asio::awaitable<CommandReply> cutout_refine_matte_command(AsyncCall& call);
/// `request`: CutoutExportRequest; the cut-out written beside the photo. CutoutExportResult.
asio::awaitable<CommandReply> cutout_export_command(AsyncCall& call);
/// `request`: CutoutExportRequest (format and output ignored); the cut-out on the clipboard; null.
asio::awaitable<CommandReply> cutout_copy_command(AsyncCall& call);
/// `sessionId` (optional): closes that session, or whichever is open; null, never a failure.
CommandReply cutout_close_session_command(const CallContext& call);

}  // namespace morvane::app
