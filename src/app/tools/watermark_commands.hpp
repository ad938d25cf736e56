// The commands of the watermark tool: one image, the cancellable batch, and the font families a
// text watermark can use. The batch's cancel command is the shared per-key row.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"

namespace morvane::app {

/// `request`: one WatermarkRequest; its WatermarkResult, or the work's failure text unchanged.
asio::awaitable<CommandReply> watermark_image_command(AsyncCall& call);
/// `requests`: WatermarkRequest list, run as the "watermark" batch with
/// "morvane://watermark-progress"; the answer lists every item in request order.
asio::awaitable<CommandReply> watermark_images_command(AsyncCall& call);
/// No arguments: the FontInfo list of the installed fonts.
asio::awaitable<CommandReply> list_system_fonts_command(AsyncCall& call);

}  // namespace morvane::app
