// Each command reads its arguments, registers its batch (batches only) and runs the tool's job on
// the blocking pool; the frame answers the job's records or its failure text.
#include "app/operation_command_rows.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/operation_records.hpp"
#include "app/tools/gif_commands.hpp"
#include "compress/compress_image.hpp"
#include "compress/jobs.hpp"
#include "convert/convert_image.hpp"
#include "convert/jobs.hpp"
#include "convert/probe.hpp"
#include "gif/gif_engine.hpp"
#include "imaging/batch/batch_tools.hpp"

namespace morvane::app {

using imaging::BatchCancelManager;
using imaging::BatchTool;

asio::awaitable<CommandReply> compress_image_command(AsyncCall& call) {
    // The first lambda only prepares: it takes the parsed request and returns a job, and the
    // compression itself happens inside that job.
    co_return co_await run_async(
        call,
        [](Preparation& prep, compress::CompressRequest request) {
            // The GIF work folder is obtained here because it needs `prep`, which the job does not
            // receive.
            std::filesystem::path gif_folder = gif_work_folder(prep, gif::kGifWorkFolder);
            // Both values are moved into the job, as the lambda's own parameters and locals are
            // gone by the time it runs.
            return blocking_job([request = std::move(request), gif_folder = std::move(gif_folder)] {
                return compress::compress_image_core(request, {}, gif_folder);
            });
        },
        Arg<compress::CompressRequest>{"request"});
}

// Differs from the single command in three ways: it registers a cancel flag, emits an event per
// item and passes a worker count.
asio::awaitable<CommandReply> compress_images_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, BatchCancelManager& registry,
           std::vector<compress::CompressRequest> requests) {
            std::filesystem::path gif_folder = gif_work_folder(prep, gif::kGifWorkFolder);
            // Registered during preparation rather than in the job, so a batch still waiting for a
            // pool thread can already be cancelled. The job then takes the flag along and hands it
            // to the batch loop.
            imaging::CancelFlag flag = prep.register_cancel(registry, imaging::batch_cancel_keys::compress);
            return blocking_job([app, flag = std::move(flag), requests = std::move(requests),
                                 gif_folder = std::move(gif_folder)] {
                // The event name is looked up once per batch and reused for every item.
                const std::string_view event = imaging::batch_progress_event(BatchTool::compress);
                return compress::compress_images_job(
                    requests, flag, [app, event](const compress::CompressBatchItem& item) { app.emit(event, item); },
                    compress::compress_worker_count(), gif_folder);
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"}, Arg<std::vector<compress::CompressRequest>>{"requests"});
}

asio::awaitable<CommandReply> convert_image_command(AsyncCall& call) {
    // No GIF work folder is needed here, so the Preparation parameter stays unnamed.
    co_return co_await run_async(
        call,
        [](Preparation&, convert::ConvertRequest request) {
            return blocking_job([request = std::move(request)] { return convert::convert_image_file(request); });
        },
        Arg<convert::ConvertRequest>{"request"});
}

asio::awaitable<CommandReply> convert_images_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, BatchCancelManager& registry,
           std::vector<convert::ConvertRequest> requests) {
            // The key differs from the compression batch's, which keeps the two tools'
            // registrations apart in the shared registry.
            imaging::CancelFlag flag = prep.register_cancel(registry, imaging::batch_cancel_keys::convert);
            return blocking_job([app, flag = std::move(flag), requests = std::move(requests)] {
                const std::string_view event = imaging::batch_progress_event(BatchTool::convert);
                // Items go out through the callback while the job runs; its return value becomes
                // the command's answer afterwards.
                return convert::convert_images_job(
                    requests, flag, [app, event](const convert::ConvertBatchItem& item) { app.emit(event, item); });
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"}, Arg<std::vector<convert::ConvertRequest>>{"requests"});
}

asio::awaitable<CommandReply> probe_images_command(AsyncCall& call) {
    // Takes neither the application nor the cancel registry, so a probe sends no progress events
    // and cannot be cancelled through that registry. The paths are read by `path_list_arg` instead
    // of the general list reader.
    co_return co_await run_async(
        call,
        [](Preparation&, std::vector<std::string> paths) {
            return blocking_job([paths = std::move(paths)] { return convert::probe_images_job(paths); });
        },
        ReadArg<std::vector<std::string>>{"paths", &json::path_list_arg});
}

asio::awaitable<CommandReply> list_convertible_images_command(AsyncCall& call) {
    // The folder is read inside the job, so a slow disk holds up a pool thread and not the
    // coroutine's caller.
    co_return co_await run_async(
        call,
        [](Preparation&, std::string dir) {
            return blocking_job([dir = std::move(dir)] { return convert::list_convertible_images_job(dir); });
        },
        Arg<std::string>{"dir"});
}

}  // namespace morvane::app
