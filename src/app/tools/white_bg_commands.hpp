// The commands of the white product background tool: preparing one cut-out with its preview, the
// cancellable batch, its cancel, and forgetting the previews.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

/// `request`: one WhiteBgPrepareRequest; the cut-out's preview under "white-bg-preview" and its
/// WhiteBgPrepareResult.
asio::awaitable<CommandReply> white_bg_prepare_command(AsyncCall& call);
/// `requests`: WhiteBgRequest list, one item each, also sent as "morvane://white-bg-progress".
asio::awaitable<CommandReply> white_bg_images_command(AsyncCall& call);
/// Sets the running batch's flag: true, or false when none runs.
CommandReply cancel_white_bg_command(const CallContext& call);
/// Deletes the preview files written so far; null.
CommandReply white_bg_clear_preview_command(const CallContext& call);

}  // namespace morvane::app
