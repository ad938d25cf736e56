// The commands of the crop-and-resize tool: one image, a cancellable batch with progress events,
// and the snap targets of the crop frame.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

/// `request`: one ResizeRequest; its ResizeResult, or resize_image_file's text unchanged.
asio::awaitable<CommandReply> resize_image_command(AsyncCall& call);
/// `requests`: ResizeRequest list, run as the "resize" batch with "morvane://resize-progress";
/// the answer lists one ResizeBatchItem per request in request order.
asio::awaitable<CommandReply> resize_images_command(AsyncCall& call);
/// `path`: the image's CropSnapTargets, or the read or decode text.
asio::awaitable<CommandReply> crop_alpha_snap_targets_command(AsyncCall& call);

}  // namespace morvane::app
