// Each command reads its arguments, registers its batch (the batch only) and runs the tool's work
// on the blocking pool.
#include "app/tools/watermark_commands.hpp"

#include <utility>
#include <vector>

#include "app/tools/watermark_records.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "watermark/font_listing.hpp"
#include "watermark/watermark_jobs.hpp"

namespace morvane::app {

using imaging::BatchCancelManager;

// Runs the watermark work as blocking jobs: the descriptors at the end of each run_async call
// supply the lambda's parameters after Preparation, in the same order, and the lambda returns the
// job whose result becomes the reply. Only the batch takes a cancel flag and sends events while it
// works.
asio::awaitable<CommandReply> watermark_image_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, watermark::WatermarkRequest request) {
            // The request is moved into the job, which runs after this lambda has returned and its
            // parameters are gone.
            return blocking_job([request = std::move(request)] { return watermark::watermark_image_file(request); });
        },
        Arg<watermark::WatermarkRequest>{"request"});
}

asio::awaitable<CommandReply> watermark_images_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, BatchCancelManager& registry,
           std::vector<watermark::WatermarkRequest> requests) {
            // Registered during preparation, before the job exists, so a cancel that arrives
            // before the work starts already has a flag to set.
            imaging::CancelFlag flag = prep.register_cancel(registry, imaging::batch_cancel_keys::watermark);
            return blocking_job([app, flag = std::move(flag), requests = std::move(requests)] {
                const std::string_view event = imaging::batch_progress_event(imaging::BatchTool::watermark);
                // The job emits each item it reports as an event and also returns the whole list
                // as the reply.
                return watermark::watermark_images_job(
                    requests, flag, [app, event](const watermark::WatermarkBatchItem& item) { app.emit(event, item); });
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"}, Arg<std::vector<watermark::WatermarkRequest>>{"requests"});
}

asio::awaitable<CommandReply> list_system_fonts_command(AsyncCall& call) {
    co_return co_await run_async(call, [](Preparation&) {
        return blocking_job([] { return watermark::list_system_fonts_core(); });
    });
}

}  // namespace morvane::app
