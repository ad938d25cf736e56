// Each command reads its request and runs the stitch job on the blocking pool; the copy resolves
// its scratch folder first and leaves the clipboard step to the frame.
#include "app/tools/stitch_commands.hpp"

#include <utility>

#include "app/tools/stitch_records.hpp"
#include "stitch/stitch_jobs.hpp"

namespace morvane::app {

asio::awaitable<CommandReply> stitch_images_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, stitch::StitchRequest request) {
            return blocking_job([request = std::move(request)] { return stitch::stitch_images_job(request); });
        },
        Arg<stitch::StitchRequest>{"request"});
}

asio::awaitable<CommandReply> stitch_copy_clipboard_command(AsyncCall& call) {
    using Copied = ClipboardFile<stitch::StitchClipboardResult>;
    co_return co_await run_async(
        call,
        [](Preparation& prep, stitch::StitchClipboardRequest request) -> json::Result<Job<Copied>> {
            auto folder = prep.scratch_folder(stitch::kClipboardScratchFolder);
            if (!folder) return std::unexpected(std::move(folder.error()));
            return Job<Copied>::run(
                [folder = std::move(*folder), request = std::move(request)]() -> json::Result<Copied> {
                    auto made = stitch::stitch_copy_job(folder, request);
                    if (!made) return std::unexpected(std::move(made.error()));
                    return Copied{std::move(made->file), made->result};
                });
        },
        Arg<stitch::StitchClipboardRequest>{"request"});
}

}  // namespace morvane::app
