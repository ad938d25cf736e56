// The commands of the EXIF tool's inspection: one file's report, and the cancellable batch with
// one progress event per file.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"

namespace morvane::app {

/// `path`: the file's ExifInspectReport, or the inspection's failure text unchanged.
asio::awaitable<CommandReply> exif_inspect_image_command(AsyncCall& call);
/// `paths`: one ExifInspectBatchItem per path in request order, each also sent as
/// "morvane://exif-inspect-progress"; cancelled through "exif-inspect".
asio::awaitable<CommandReply> exif_inspect_images_command(AsyncCall& call);

}  // namespace morvane::app
