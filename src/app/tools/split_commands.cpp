/*
 * Turns split requests into blocking jobs and the jobs' outcomes into command replies. One image
 * needs only its request; a list also needs the application handle for progress events and the
 * shared cancel registry. For a list, the flag is registered first, then the job takes over flag
 * and requests.
 */
#include "app/tools/split_commands.hpp"

#include <utility>
#include <vector>

#include "app/tools/split_records.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "split/jobs.hpp"
#include "split/split_image.hpp"

namespace morvane::app {

using imaging::BatchCancelManager;
using imaging::BatchTool;

asio::awaitable<CommandReply> split_image_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, split::SplitRequest request) {
            return blocking_job([request = std::move(request)] { return split::split_image_file(request); });
        },
        Arg<split::SplitRequest>{"request"});
}

asio::awaitable<CommandReply> split_images_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, BatchCancelManager& registry,
           std::vector<split::SplitRequest> requests) {
            imaging::CancelFlag flag = prep.register_cancel(registry, imaging::batch_cancel_keys::split);
            return blocking_job([app, flag = std::move(flag), requests = std::move(requests)] {
                const std::string_view event = imaging::batch_progress_event(BatchTool::split);
                // The callback holds its own copies of the handle and the event view, and the job
                // owns the list, so neither depends on the preparation's locals.
                return split::split_images_job(
                    requests, flag, [app, event](const split::SplitBatchItem& item) { app.emit(event, item); });
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"}, Arg<std::vector<split::SplitRequest>>{"requests"});
}

}  // namespace morvane::app
