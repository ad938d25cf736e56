// The commands of the rotate tool: one file, or a cancellable batch with progress events.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"

namespace morvane::app {

/// `request`: one RotateRequest; its RotateResult, or rotate_image_file's text.
asio::awaitable<CommandReply> rotate_image_command(AsyncCall& call);
/// `requests`: RotateRequest list, run as the "rotate" batch with "morvane://rotate-progress";
/// the answer lists every item in request order.
asio::awaitable<CommandReply> rotate_images_command(AsyncCall& call);

}  // namespace morvane::app
