// The commands of the EXIF tool: inspection and cleaning, each of one file, and as a cancellable
// batch with one progress event per finished item.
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
/// `request`: the ExifCleanResult of one file, or the cleaner's failure text unchanged.
asio::awaitable<CommandReply> exif_clean_image_command(AsyncCall& call);
/// `requests`: one ExifCleanBatchItem per request in request order, each also sent as
/// "morvane://exif-clean-progress"; cancelled through "exif-clean".
asio::awaitable<CommandReply> exif_clean_images_command(AsyncCall& call);

}  // namespace morvane::app
