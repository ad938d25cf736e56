// The commands of the compression and conversion tools and of the probing that the tool screens do
// before any work: single requests, cancellable batches with their progress events, the path
// probe and the folder listing.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"

namespace morvane::app {

/// `request`: one CompressRequest; answers its CompressResult or the compression's failure text.
asio::awaitable<CommandReply> compress_image_command(AsyncCall& call);
/// `requests`: CompressRequest list, run as the "compress" batch; every finished item goes out as
/// "morvane://compress-progress" and the answer lists all items in request order.
asio::awaitable<CommandReply> compress_images_command(AsyncCall& call);

/// `request`: one ConvertRequest; answers its ConvertResult or the conversion's failure text.
asio::awaitable<CommandReply> convert_image_command(AsyncCall& call);
/// `requests`: ConvertRequest list, run as the "convert" batch with "morvane://convert-progress".
asio::awaitable<CommandReply> convert_images_command(AsyncCall& call);

/// `paths`: list of texts; one ProbedImage per path, in order (a failure is the entry's error).
asio::awaitable<CommandReply> probe_images_command(AsyncCall& call);
/// `dir`: folder path; its image files with their header facts, or "cannot read <dir>: <cause>".
asio::awaitable<CommandReply> list_convertible_images_command(AsyncCall& call);

}  // namespace morvane::app
