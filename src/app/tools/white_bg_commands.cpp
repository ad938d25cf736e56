// A model file is looked up only for what runs the automatic cut-out; the batch holds the
// manager's slot until its job has ended.
#include "app/tools/white_bg_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sync_frame.hpp"
#include "app/tools/white_bg_records.hpp"
#include "white_bg/cutout_preparation.hpp"
#include "white_bg/jobs.hpp"

namespace morvane::app {

using remove_bg::RemoveBgManager;
using white_bg::WhiteBgManager;

namespace {

// Prepares single cut-outs and runs batches that put products on a white background, with a
// synchronous cancel and preview clearing beside them. Both asynchronous commands settle what can
// fail early, such as the model files, and return that error before a job is made. The jobs then
// work with the WhiteBgManager and RemoveBgManager held in the application state. The batch, its
// cancel and the clearing share one WhiteBgManager, which is how a cancel reaches a running batch.
constexpr std::string_view kWhiteBgProgressEvent = "morvane://white-bg-progress";

// The view points into the caller's string, so it must be used before that request is moved or
// destroyed. Only a missing id selects the default; a present but empty text is passed on as it
// is.
std::string_view cutout_model_id(const std::optional<std::string>& id) {
    return id ? std::string_view(*id) : white_bg::kDefaultCutoutModelId;
}

}  // namespace

asio::awaitable<CommandReply> white_bg_prepare_command(AsyncCall& call) {
    using Result = white_bg::WhiteBgPrepareResult;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app,
           white_bg::WhiteBgPrepareRequest request) -> json::Result<Job<Result>> {
            // Must come before the request is moved into the job, because the id view may refer to
            // its string. The first argument says whether a model is needed, so a request without
            // automatic cut-out does not fail over a missing model file.
            auto model = prep.model_file_if(request.auto_cutout, cutout_model_id(request.cutout_model_id));
            if (!model) return std::unexpected(std::move(model.error()));
            auto folder = prep.scratch_folder(white_bg::kPreviewFolder);
            if (!folder) return std::unexpected(std::move(folder.error()));
            return Job<Result>::run([app, request = std::move(request), model = std::move(*model),
                                     folder = std::move(*folder)]() -> json::Result<Result> {
                // Both managers are looked up when the job runs and dereferenced directly, so both
                // have to be registered in the application state.
                return white_bg::white_bg_prepare_job(*app.find_state<WhiteBgManager>(),
                                                      *app.find_state<RemoveBgManager>(), request, model, folder);
            });
        },
        App{}, Arg<white_bg::WhiteBgPrepareRequest>{"request"});
}

asio::awaitable<CommandReply> white_bg_images_command(AsyncCall& call) {
    using Items = std::vector<white_bg::WhiteBgBatchItem>;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, WhiteBgManager& manager,
           std::vector<white_bg::WhiteBgRequest> requests) -> json::Result<Job<Items>> {
            // The first callback picks the requests that need a model and the second names it.
            // With three requests of which one has `auto_cutout`, only that one's model matters.
            auto models = prep.model_files_if(
                requests, [](const white_bg::WhiteBgRequest& r) { return r.auto_cutout; },
                [](const white_bg::WhiteBgRequest& r) { return cutout_model_id(r.cutout_model_id); });
            if (!models) return std::unexpected(std::move(models.error()));
            // Taken after the model lookup, so a batch refused for its model never occupies the
            // slot. A refusal by begin_batch also ends the command here, before a job is made.
            auto flag = prep.hold_batch(manager.begin_batch());
            if (!flag) return std::unexpected(std::move(flag.error()));
            return Job<Items>::run([app, flag = std::move(*flag), requests = std::move(requests),
                                    models = std::move(*models)]() -> Items {
                // Progress goes out through the captured application handle while the job runs;
                // the returned items form the reply.
                return white_bg::white_bg_images_job(
                    *app.find_state<WhiteBgManager>(), *app.find_state<RemoveBgManager>(), requests, models, flag,
                    [app](const white_bg::WhiteBgProgress& progress) { app.emit(kWhiteBgProgressEvent, progress); });
            });
        },
        App{}, State<WhiteBgManager>{"manager"}, Arg<std::vector<white_bg::WhiteBgRequest>>{"requests"});
}

// Answers synchronously, with no job of its own, and passes on the manager's answer on whether
// there was a batch to cancel.
CommandReply cancel_white_bg_command(const CallContext& call) {
    return run_sync(call, [](WhiteBgManager& manager) { return manager.cancel(); }, State<WhiteBgManager>{"manager"});
}

CommandReply white_bg_clear_preview_command(const CallContext& call) {
    return run_sync(call, [](WhiteBgManager& manager) { manager.clear_previews(); }, State<WhiteBgManager>{"manager"});
}

}  // namespace morvane::app
