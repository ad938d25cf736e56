// The commands of the vectorize tool: the live SVG preview, the export, the copy of the SVG text
// and the clear of the preview.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

/// `request`: one VectorizePreviewRequest; the preview goes to <cache>/"vectorize-preview".
asio::awaitable<CommandReply> vectorize_preview_command(AsyncCall& call);
/// `request`: one VectorizeExportRequest; answers the VectorizeExportResult.
asio::awaitable<CommandReply> vectorize_export_command(AsyncCall& call);
/// `request`: optional VectorizePreviewRequest; answers the byte length of the text copied.
asio::awaitable<CommandReply> vectorize_copy_svg_command(AsyncCall& call);
/// Forgets the current preview and deletes its file; "null", never a failure.
CommandReply vectorize_clear_preview_command(const CallContext& call);

}  // namespace morvane::app
