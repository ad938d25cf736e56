// Each command reads its arguments, registers its batch (the mosaic batch only) and runs the
// tool's job on the blocking pool; the detection batch takes the manager's own slot in its job.
#include "app/tools/face_mosaic_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sync_frame.hpp"
#include "app/tools/face_mosaic_records.hpp"
#include "face_mosaic/face_mosaic_ops.hpp"
#include "imaging/batch/batch_tools.hpp"

namespace morvane::app {

using face_mosaic::FaceMosaicManager;
using imaging::BatchCancelManager;

namespace {
// Detection has its own event name here, while the mosaic batch takes its name from
// batch_progress_event. The page listens for this exact string, so both sides must change
// together.
constexpr std::string_view kFaceDetectProgressEvent = "morvane://face-detect-progress";
}  // namespace

// An absent or null highRecall is passed on as none: detection takes it as on, under its own key.
asio::awaitable<CommandReply> face_detect_image_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, FaceMosaicManager& manager, std::string path, std::optional<bool> high_recall) {
            // The manager is captured as a pointer so that the job uses the application's own
            // object and not a copy. It is not owned here and must outlive the job.
            return blocking_job([manager = &manager, path = std::move(path), high_recall] {
                // high_recall stays an optional all the way, which keeps three cases apart: true,
                // false and not given. Collapsing it to a bool here would lose the last one.
                return face_mosaic::detect_faces(*manager, std::filesystem::path(path), high_recall);
            });
        },
        State<FaceMosaicManager>{"manager"}, Arg<std::string>{"path"}, OptionalArg<bool>{"highRecall"});
}

asio::awaitable<CommandReply> face_detect_batch_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, FaceMosaicManager& manager, std::vector<std::string> paths,
           std::optional<bool> high_recall) {
            // No cancel flag is registered or captured, since this batch is stopped through the
            // manager. It therefore does not react to a cancel sent to the batch registry.
            return blocking_job([app, manager = &manager, paths = std::move(paths), high_recall] {
                return face_mosaic::face_detect_batch_job(
                    *manager, paths, high_recall,
                    [app](const face_mosaic::FaceDetectBatchItem& item) { app.emit(kFaceDetectProgressEvent, item); });
            });
        },
        App{}, State<FaceMosaicManager>{"manager"}, ReadArg<std::vector<std::string>>{"paths", &json::path_list_arg},
        OptionalArg<bool>{"highRecall"});
}

CommandReply cancel_face_detect_command(const CallContext& call) {
    // This runs synchronously and does not queue behind the detection it is meant to stop. The
    // reply is whatever cancel_detect returns.
    return run_sync(call, [](FaceMosaicManager& manager) { return manager.cancel_detect(); },
                    State<FaceMosaicManager>{"manager"});
}

asio::awaitable<CommandReply> face_mosaic_images_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, BatchCancelManager& registry, FaceMosaicManager& manager,
           std::vector<face_mosaic::FaceMosaicRequest> requests) {
            // Unlike detection, the mosaic batch is cancelled through the shared registry under
            // its own key. Registering before the job is built lets a cancel reach a batch that is
            // still waiting for a thread.
            imaging::CancelFlag flag = prep.register_cancel(registry, imaging::batch_cancel_keys::face_mosaic);
            return blocking_job([app, manager = &manager, flag = std::move(flag), requests = std::move(requests)] {
                const std::string_view event = imaging::batch_progress_event(imaging::BatchTool::face_mosaic);
                // The requests come first and the manager second, the reverse of the detection
                // job. No worker count is passed, so how the work is spread is left to the job.
                return face_mosaic::face_mosaic_images_job(
                    requests, *manager, flag,
                    [app, event](const face_mosaic::FaceMosaicBatchItem& item) { app.emit(event, item); });
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"}, State<FaceMosaicManager>{"manager"},
        Arg<std::vector<face_mosaic::FaceMosaicRequest>>{"requests"});
}

asio::awaitable<CommandReply> face_mosaic_copy_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, FaceMosaicManager& manager,
           face_mosaic::FaceMosaicCopyRequest request) -> json::Result<Job<ClipboardFile<>>> {
            // Only the copy needs a folder, because the picture reaches the clipboard as a file.
            // Without one the command fails here, before any image work begins.
            auto folder = prep.scratch_folder(face_mosaic::kCopyScratchFolder);
            if (!folder) return std::unexpected(std::move(folder.error()));
            return Job<ClipboardFile<>>::run(
                [manager = &manager, folder = std::move(*folder),
                 request = std::move(request)]() -> json::Result<ClipboardFile<>> {
                    // The job's failure text is passed on unchanged. On success the file is
                    // wrapped in ClipboardFile, which tells the reply to put it on the clipboard
                    // instead of returning its path.
                    auto file = face_mosaic::face_mosaic_copy_job(request, folder, *manager);
                    if (!file) return std::unexpected(std::move(file.error()));
                    return ClipboardFile<>{std::move(*file)};
                });
        },
        State<FaceMosaicManager>{"manager"}, Arg<face_mosaic::FaceMosaicCopyRequest>{"request"});
}

}  // namespace morvane::app
