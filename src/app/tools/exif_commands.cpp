// Each command reads its arguments, registers its batch (the lists only) and runs the inspection
// or the cleaning on the blocking pool.
#include "app/tools/exif_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/tools/exif_records.hpp"
#include "exif_cleaner/clean.hpp"
#include "exif_cleaner/inspect.hpp"
#include "imaging/batch/batch_tools.hpp"

namespace morvane::app {

using imaging::BatchCancelManager;

asio::awaitable<CommandReply> exif_inspect_image_command(AsyncCall& call) {
    // The lambda returns the job directly, without a json::Result around it, because nothing in
    // the preparation can fail. The inspection's own failure travels through the job.
    co_return co_await run_async(
        call,
        [](Preparation&, std::string path) {
            // The path moves into the closure because the work runs later on the pool, when the
            // parameter no longer exists.
            return blocking_job([path = std::move(path)] { return exif_cleaner::exif_inspect_file(path); });
        },
        Arg<std::string>{"path"});
}

asio::awaitable<CommandReply> exif_inspect_images_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, BatchCancelManager& registry, std::vector<std::string> paths) {
            // The flag is registered during preparation and not inside the job, so a cancel that
            // comes while the job still waits for a thread already finds the batch. Only the flag
            // goes into the job; the registry reference stays outside.
            imaging::CancelFlag flag = prep.register_cancel(registry, imaging::batch_cancel_keys::exif_inspect);
            return blocking_job([app, flag = std::move(flag), paths = std::move(paths)] {
                const std::string_view event = imaging::batch_progress_event(imaging::BatchTool::exif_inspect);
                // The items leave by two routes: the callback emits each one as progress, and the
                // returned value becomes the reply.
                return exif_cleaner::run_batch_exif_inspect(
                    paths, imaging::batch_worker_count(imaging::BatchTool::exif_inspect), flag,
                    [app, event](const exif_cleaner::ExifInspectBatchItem& item) { app.emit(event, item); });
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"},
        ReadArg<std::vector<std::string>>{"paths", &json::path_list_arg});
}

asio::awaitable<CommandReply> exif_clean_image_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, exif_cleaner::ExifCleanRequest request) {
            // The request is const inside the closure, so the cleaner works from the options
            // exactly as they were read.
            return blocking_job([request = std::move(request)] { return exif_cleaner::exif_clean_file(request); });
        },
        Arg<exif_cleaner::ExifCleanRequest>{"request"});
}

asio::awaitable<CommandReply> exif_clean_images_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, BatchCancelManager& registry,
           std::vector<exif_cleaner::ExifCleanRequest> requests) {
            // Cleaning has its own key, so cancelling an inspection leaves a running cleaning
            // alone, and the reverse.
            imaging::CancelFlag flag = prep.register_cancel(registry, imaging::batch_cancel_keys::exif_clean);
            return blocking_job([app, flag = std::move(flag), requests = std::move(requests)] {
                const std::string_view event = imaging::batch_progress_event(imaging::BatchTool::exif_clean);
                // Each request brings its own options, so one batch may mix modes, for instance a
                // first file with gpsOnly and a second with all.
                return exif_cleaner::run_batch_exif_clean(
                    requests, imaging::batch_worker_count(imaging::BatchTool::exif_clean), flag,
                    [app, event](const exif_cleaner::ExifCleanBatchItem& item) { app.emit(event, item); });
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"}, Arg<std::vector<exif_cleaner::ExifCleanRequest>>{"requests"});
}

}  // namespace morvane::app
