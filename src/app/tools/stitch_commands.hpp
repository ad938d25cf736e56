// The commands of the stitch tool: compose and save, compose and copy to the clipboard.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"

namespace morvane::app {

/// `request`: one StitchRequest; the StitchResult, or the job's text.
asio::awaitable<CommandReply> stitch_images_command(AsyncCall& call);
/// `request`: one StitchClipboardRequest; the canvas goes to the clipboard as a picture through a
/// PNG in the "stitch-clipboard" scratch folder (deleted whatever the copy did), then the
/// StitchClipboardResult. An unresolvable cache folder answers before anything is composed.
asio::awaitable<CommandReply> stitch_copy_clipboard_command(AsyncCall& call);

}  // namespace morvane::app
