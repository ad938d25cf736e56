// Each command reads its arguments and runs the tool's job on the blocking pool; the preview
// resolves its folder under the cache directory first, and the copy takes the host's clipboard.
#include "app/tools/vectorize_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/sync_frame.hpp"
#include "app/tools/vectorize_records.hpp"
#include "vectorize/vectorize_jobs.hpp"

namespace morvane::app {

using vectorize::VectorizeExportRequest;
using vectorize::VectorizeManager;
using vectorize::VectorizePreviewRequest;

asio::awaitable<CommandReply> vectorize_preview_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, VectorizeManager& manager,
           VectorizePreviewRequest request) -> json::Result<Job<vectorize::VectorizePreviewResult>> {
            auto folder = prep.scratch_folder(vectorize::kPreviewFolder);
            if (!folder) return std::unexpected(std::move(folder.error()));
            return blocking_job([manager = &manager, folder = std::move(*folder), request = std::move(request)] {
                return vectorize::vectorize_preview_job(*manager, folder, request);
            });
        },
        State<VectorizeManager>{"manager"}, Arg<VectorizePreviewRequest>{"request"});
}

asio::awaitable<CommandReply> vectorize_export_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, VectorizeExportRequest request) {
            return blocking_job([request = std::move(request)] { return vectorize::vectorize_export_job(request); });
        },
        Arg<VectorizeExportRequest>{"request"});
}

asio::awaitable<CommandReply> vectorize_copy_svg_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, VectorizeManager& manager,
           std::optional<VectorizePreviewRequest> request) {
            // Without a text clipboard in the host the copy fails with its "cannot open" text.
            vectorize::TextClipboard clipboard = app.state().shell.copy_text_to_clipboard;
            return blocking_job([manager = &manager, request = std::move(request), clipboard = std::move(clipboard)] {
                return vectorize::vectorize_copy_svg_job(*manager, request, clipboard);
            });
        },
        App{}, State<VectorizeManager>{"manager"}, OptionalArg<VectorizePreviewRequest>{"request"});
}

CommandReply vectorize_clear_preview_command(const CallContext& call) {
    return run_sync(call, [](VectorizeManager& manager) { manager.clear_preview(); }, State<VectorizeManager>{"manager"});
}

}  // namespace morvane::app
