/*
 * Reads rotate requests out of a command call and hands the work to a blocking job whose outcome
 * becomes the reply. The single form passes its one request straight through. The batch form first
 * registers a cancel flag, then runs the whole list in one job while each reported item goes out
 * as a progress event.
 */
#include "app/tools/rotate_commands.hpp"

#include <utility>
#include <vector>

#include "app/tools/rotate_records.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "rotate/jobs.hpp"
#include "rotate/rotate_image.hpp"

namespace morvane::app {

using imaging::BatchCancelManager;
using imaging::BatchTool;

asio::awaitable<CommandReply> rotate_image_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, rotate::RotateRequest request) {
            return blocking_job([request = std::move(request)] { return rotate::rotate_image_file(request); });
        },
        Arg<rotate::RotateRequest>{"request"});
}

asio::awaitable<CommandReply> rotate_images_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, BatchCancelManager& registry,
           std::vector<rotate::RotateRequest> requests) {
            // Registered during preparation, before the job is built, so the flag is already in
            // the registry when the batch starts.
            imaging::CancelFlag flag = prep.register_cancel(registry, imaging::batch_cancel_keys::rotate);
            return blocking_job([app, flag = std::move(flag), requests = std::move(requests)] {
                const std::string_view event = imaging::batch_progress_event(BatchTool::rotate);
                return rotate::rotate_images_job(
                    requests, flag, [app, event](const rotate::RotateBatchItem& item) { app.emit(event, item); });
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"}, Arg<std::vector<rotate::RotateRequest>>{"requests"});
}

}  // namespace morvane::app
