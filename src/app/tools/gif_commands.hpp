// The commands of the GIF tool: the probe of one file, the preview, export and frame split (each
// under a new GIF job, which cancels the one running), the cancel of the current job, the clearing
// of the previews, and the private work folder that the GIF jobs and the compression commands hand
// to the GIF engine.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <string_view>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

/// `path`: the file's GifProbeResult, or the probe's text. Touches no GIF job.
asio::awaitable<CommandReply> gif_probe_command(AsyncCall& call);
/// `request`: one GifExportRequest; its GifExportResult, or the engine's text ("cancelled" when a
/// newer job or cancel_gif stopped it).
asio::awaitable<CommandReply> gif_export_command(AsyncCall& call);
/// `input`, optional `inputs` (absent or null: none) and `params`: the preview's GifExportResult,
/// written into the "gif-preview" work folder.
asio::awaitable<CommandReply> gif_preview_command(AsyncCall& call);
/// `request`: one GifSplitFramesRequest; its GifSplitResult, or the splitter's text.
asio::awaitable<CommandReply> gif_split_frames_command(AsyncCall& call);
/// Cancels the current GIF job and deletes the preview files; answers null.
CommandReply gif_clear_preview_command(const CallContext& call);
/// Sets the current GIF job's flag: true, or false when none runs.
CommandReply cancel_gif_command(const CallContext& call);

/// The GIF work folder `name` under the application cache folder, or under this process's private
/// temporary folder when the cache folder cannot be resolved; empty when neither can be had (the
/// GIF engine then reports why).
std::filesystem::path gif_work_folder(Preparation& prep, std::string_view name);

}  // namespace morvane::app
