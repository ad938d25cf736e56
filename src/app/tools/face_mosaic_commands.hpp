// The commands of the face tool: detection of one image or a list (a newer list cancels the
// older), the cancellable mosaic batch, the clipboard copy and the detection cancel.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

/// `path`, `highRecall` (absent or null: on): the image's FaceDetection, or detect_faces' text.
asio::awaitable<CommandReply> face_detect_image_command(AsyncCall& call);
/// `paths`, `highRecall`: one FaceDetectBatchItem per path, each also sent as
/// "morvane://face-detect-progress"; a detection batch still running is cancelled.
asio::awaitable<CommandReply> face_detect_batch_command(AsyncCall& call);
/// Sets the running detection batch's flag: true, or false when none runs.
CommandReply cancel_face_detect_command(const CallContext& call);

/// `requests`: FaceMosaicRequest list, run as the "face-mosaic" batch with
/// "morvane://face-mosaic-progress"; the answer lists every item in request order.
asio::awaitable<CommandReply> face_mosaic_images_command(AsyncCall& call);
/// `request`: one FaceMosaicCopyRequest; its covered PNG goes to the clipboard, then "null".
asio::awaitable<CommandReply> face_mosaic_copy_command(AsyncCall& call);

}  // namespace morvane::app
