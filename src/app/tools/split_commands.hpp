// The commands of the split tool: one image, or a cancellable batch with progress events.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"

namespace morvane::app {

/// `request`: one SplitRequest; its SplitResult, or split_image_file's text.
asio::awaitable<CommandReply> split_image_command(AsyncCall& call);
/// `requests`: SplitRequest list, run as the "split" batch with "morvane://split-progress"; the
/// answer lists every item in request order.
asio::awaitable<CommandReply> split_images_command(AsyncCall& call);

}  // namespace morvane::app
