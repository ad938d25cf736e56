// Each command reads its arguments, registers its batch (the batch only), looks the subject model
// up and runs the tool's job on the blocking pool. The subject-detection context is put together
// inside the job from the application's states, so no reference into them crosses the await.
#include "app/tools/resize_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/tools/resize_records.hpp"
#include "app/tools/subject_commands.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "resize/jobs.hpp"
#include "resize/resize_image.hpp"
#include "resize/snap_targets.hpp"

namespace morvane::app {

using imaging::BatchCancelManager;

namespace {

// Without the two states (a trimmed-down application) the context stays empty and an automatic
// crop that needs detection says so; every other mode runs as usual.
subject::SubjectDetectContext detect_context(const ApplicationHandle& app, std::optional<std::filesystem::path> model) {
    return {app.find_state<SubjectDetectManager>(), app.find_state<remove_bg::RemoveBgManager>(), std::move(model)};
}

}  // namespace

asio::awaitable<CommandReply> resize_image_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, resize::ResizeRequest request) {
            return blocking_job([app, model = resolve_subject_model(app), request = std::move(request)] {
                const subject::SubjectDetectContext context = detect_context(app, model);
                return resize::resize_image_file(request, &context);
            });
        },
        App{}, Arg<resize::ResizeRequest>{"request"});
}

asio::awaitable<CommandReply> resize_images_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, BatchCancelManager& registry,
           std::vector<resize::ResizeRequest> requests) {
            imaging::CancelFlag flag = prep.register_cancel(registry, imaging::batch_cancel_keys::resize);
            return blocking_job([app, flag = std::move(flag), model = resolve_subject_model(app),
                                 requests = std::move(requests)] {
                const subject::SubjectDetectContext context = detect_context(app, model);
                const std::string_view event = imaging::batch_progress_event(imaging::BatchTool::resize);
                return resize::run_batch_resize(requests, resize::resize_worker_count(requests), flag, &context,
                                                [app, event](const resize::ResizeBatchItem& item) { app.emit(event, item); });
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"}, Arg<std::vector<resize::ResizeRequest>>{"requests"});
}

asio::awaitable<CommandReply> crop_alpha_snap_targets_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, std::string path) {
            return blocking_job([path = std::move(path)] {
                return resize::crop_alpha_snap_targets_file(std::filesystem::path(path));
            });
        },
        Arg<std::string>{"path"});
}

}  // namespace morvane::app
