// A model file is looked up only for what runs the automatic cut-out; the batch holds the
// manager's slot until its job has ended.
#include "app/tools/outline_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sync_frame.hpp"
#include "app/tools/outline_records.hpp"
#include "json/arguments.hpp"
#include "outline/contours.hpp"
#include "outline/jobs.hpp"
#include "outline/prepare.hpp"

namespace morvane::app {

using outline::OutlineManager;
using remove_bg::RemoveBgManager;

namespace {

constexpr std::string_view kOutlineProgressEvent = "morvane://outline-progress";

// The view points into the given optional or at the constant, so the optional must outlive its
// use. A present id is passed on unchecked.
std::string_view model_id(const std::optional<std::string>& id) {
    return id ? std::string_view(*id) : outline::kDefaultOutlineModelId;
}

}  // namespace

// Works in two stages: the outer lambda resolves the model file and the preview folder and can
// refuse the request, the inner one does the image work as a job.
asio::awaitable<CommandReply> outline_prepare_command(AsyncCall& call) {
    using Result = outline::OutlinePrepareResult;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, outline::OutlinePrepareRequest request) -> json::Result<Job<Result>> {
            // The id is a view into the request, so this lookup has to come before the request is
            // moved into the job.
            auto model = prep.model_file_if(request.auto_cutout, model_id(request.model_id));
            if (!model) return std::unexpected(std::move(model.error()));
            auto folder = prep.scratch_folder(outline::kOutlinePreviewFolder);
            if (!folder) return std::unexpected(std::move(folder.error()));
            // The job owns its request, model and folder and holds its own copy of the handle,
            // because the locals of the outer lambda end when it returns.
            return Job<Result>::run([app, request = std::move(request), model = std::move(*model),
                                     folder = std::move(*folder)]() -> json::Result<Result> {
                // Both managers are looked up when the job runs and dereferenced directly, so they
                // must be registered with the application beforehand.
                return outline::outline_prepare_job(*app.find_state<OutlineManager>(), request, model,
                                                    *app.find_state<RemoveBgManager>(), folder);
            });
        },
        App{}, Arg<outline::OutlinePrepareRequest>{"request"});
}

asio::awaitable<CommandReply> outline_contour_paths_command(AsyncCall& call) {
    using Result = outline::OutlineContourResult;
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, outline::OutlineContourRequest request) {
            // Nothing here can refuse: no model or folder is needed, so the lambda returns the job
            // itself and errors come only from the job.
            return Job<Result>::run([app, request = std::move(request)]() -> json::Result<Result> {
                return outline::outline_contour_job(*app.find_state<OutlineManager>(), request);
            });
        },
        App{}, Arg<outline::OutlineContourRequest>{"request"});
}

asio::awaitable<CommandReply> outline_copy_command(AsyncCall& call) {
    using Copied = ClipboardFile<>;
    // The answer type carries the finished file on to the clipboard step, so the outline job
    // itself only has to produce a file.
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, outline::OutlineCopyRequest request) -> json::Result<Job<Copied>> {
            // Here the cut-out switch sits inside the style settings, unlike in the prepare
            // request, where it is a member of its own.
            auto model = prep.model_file_if(request.config.auto_cutout, model_id(request.model_id));
            if (!model) return std::unexpected(std::move(model.error()));
            auto folder = prep.scratch_folder(outline::kOutlinePreviewFolder);
            if (!folder) return std::unexpected(std::move(folder.error()));
            return Job<Copied>::run([app, request = std::move(request), model = std::move(*model),
                                     folder = std::move(*folder)]() -> json::Result<Copied> {
                auto file = outline::outline_copy_job(*app.find_state<OutlineManager>(),
                                                      *app.find_state<RemoveBgManager>(), model, folder, request);
                if (!file) return std::unexpected(std::move(file.error()));
                return Copied{std::move(*file)};
            });
        },
        App{}, Arg<outline::OutlineCopyRequest>{"request"});
}

asio::awaitable<CommandReply> outline_images_command(AsyncCall& call) {
    using Items = std::vector<outline::OutlineBatchItem>;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, OutlineManager& manager,
           std::vector<outline::OutlineExportRequest> requests) -> json::Result<Job<Items>> {
            // Answered before the slot is asked for, so an empty list succeeds even while another
            // batch is running.
            if (requests.empty()) return Job<Items>::answer({});
            // Models for the whole list are resolved up front: one that cannot be found refuses
            // the batch before its first image. Of three requests with the cut-out on in the
            // second only, just that one needs a model.
            auto models = prep.model_files_if(
                requests, [](const outline::OutlineExportRequest& r) { return r.config.auto_cutout; },
                [](const outline::OutlineExportRequest& r) { return model_id(r.model_id); });
            if (!models) return std::unexpected(std::move(models.error()));
            // Taken as the last step that can fail, so a refused model lookup never occupies the
            // slot.
            auto flag = prep.hold_batch(manager.begin_batch());
            if (!flag) return std::unexpected(std::move(flag.error()));
            // The return type has no error branch: once started, the batch reports failures of
            // single images through its items. The moved flag is the one a cancel sets.
            return Job<Items>::run([app, flag = std::move(*flag), requests = std::move(requests),
                                    models = std::move(*models)]() -> Items {
                return outline::outline_images_job(
                    *app.find_state<OutlineManager>(), *app.find_state<RemoveBgManager>(), requests, models, flag,
                    [app](const outline::OutlineProgress& progress) { app.emit(kOutlineProgressEvent, progress); });
            });
        },
        App{}, State<OutlineManager>{"manager"}, Arg<std::vector<outline::OutlineExportRequest>>{"requests"});
}

// Answers at once without waiting for the batch, which ends in its own job.
CommandReply cancel_outline_command(const CallContext& call) {
    return run_sync(call, [](OutlineManager& manager) { return manager.cancel(); }, State<OutlineManager>{"manager"});
}

CommandReply outline_clear_preview_command(const CallContext& call) {
    // The optional is passed through whole, because an absent list means everything and must stay
    // distinct from a list of paths.
    return run_sync(
        call,
        [](OutlineManager& manager, std::optional<std::vector<std::string>> paths) { manager.clear_previews(paths); },
        State<OutlineManager>{"manager"},
        ReadArg<std::optional<std::vector<std::string>>>{"paths", &json::optional_path_list_arg});
}

}  // namespace morvane::app
