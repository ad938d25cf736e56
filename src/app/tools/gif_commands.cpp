// Each command reads its arguments and runs the GIF tool's job on the blocking pool; the export
// takes the manager's job slot inside its job.
#include "app/tools/gif_commands.hpp"

#include <string>
#include <utility>

#include "app/sync_frame.hpp"
#include "app/tools/gif_records.hpp"
#include "gif/gif_engine.hpp"
#include "gif/gif_manager.hpp"
#include "gif/gif_parser.hpp"
#include "gif/gif_preview.hpp"
#include "gif/gif_split.hpp"
#include "json/arguments.hpp"

namespace morvane::app {

using gif::GifManager;

// Turns a failed lookup into an empty path and drops its error, so the callers need no failure
// branch: they pass the path on, and the engine meets the empty folder inside the job.
std::filesystem::path gif_work_folder(Preparation& prep, std::string_view name) {
    auto dir = gif::gif_work_dir(prep.app_cache_dir(), name);
    return dir ? std::move(*dir) : std::filesystem::path();
}

asio::awaitable<CommandReply> gif_probe_command(AsyncCall& call) {
    // The descriptors after the lambda fill its parameters behind Preparation, position by
    // position. A new argument therefore goes into both lists at the same place.
    co_return co_await run_async(
        call,
        [](Preparation&, std::string path) {
            // The text moves into the closure because the job runs later on a pool thread, when
            // this lambda's parameters are gone.
            return blocking_job([path = std::move(path)] { return gif::probe_gif_file(std::filesystem::path(path)); });
        },
        Arg<std::string>{"path"});
}

asio::awaitable<CommandReply> gif_export_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, GifManager& manager, gif::GifExportRequest request) {
            // Resolved here because the job itself receives no Preparation; the finished path
            // travels in the closure.
            std::filesystem::path folder = gif_work_folder(prep, gif::kGifWorkFolder);
            // The manager is captured by address, so the job works on the shared one and not on a
            // copy; it has to outlive the job. The closure is not mutable, so the engine sees
            // `request` and `folder` as const.
            return blocking_job([manager = &manager, folder = std::move(folder), request = std::move(request)] {
                return gif::export_gif_file(request, folder, *manager);
            });
        },
        State<GifManager>{"manager"}, Arg<gif::GifExportRequest>{"request"});
}

asio::awaitable<CommandReply> gif_preview_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, GifManager& manager, std::string input, std::optional<std::vector<std::string>> inputs,
           gif::GifEditParams params) {
            // Previews get a folder of their own, apart from the one that export and split share.
            std::filesystem::path folder = gif_work_folder(prep, gif::kGifPreviewFolder);
            // An absent list becomes an empty vector here, so the renderer has a single "no
            // further inputs" case to handle.
            return blocking_job([manager = &manager, folder = std::move(folder), input = std::move(input),
                                 inputs = std::move(inputs).value_or(std::vector<std::string>{}),
                                 params = std::move(params)] {
                return gif::render_gif_preview(input, inputs, params, folder, *manager);
            });
        },
        State<GifManager>{"manager"}, Arg<std::string>{"input"},
        ReadArg<std::optional<std::vector<std::string>>>{"inputs", &json::optional_path_list_arg},
        Arg<gif::GifEditParams>{"params"});
}

asio::awaitable<CommandReply> gif_split_frames_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, GifManager& manager, gif::GifSplitFramesRequest request) {
            std::filesystem::path folder = gif_work_folder(prep, gif::kGifWorkFolder);
            return blocking_job([manager = &manager, folder = std::move(folder), request = std::move(request)] {
                return gif::split_gif_frames(request, folder, *manager);
            });
        },
        State<GifManager>{"manager"}, Arg<gif::GifSplitFramesRequest>{"request"});
}

CommandReply gif_clear_preview_command(const CallContext& call) {
    // Runs without blocking_job, so clearing does not wait in the pool behind the job it cancels.
    return run_sync(call, [](GifManager& manager) { manager.clear_previews(); }, State<GifManager>{"manager"});
}

CommandReply cancel_gif_command(const CallContext& call) {
    // Also kept off the pool, for the same reason. The bool from cancel() is the answer.
    return run_sync(call, [](GifManager& manager) { return manager.cancel(); }, State<GifManager>{"manager"});
}

}  // namespace morvane::app
