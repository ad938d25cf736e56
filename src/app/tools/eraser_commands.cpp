// Only the erase needs the model; erase, undo, redo and copy need the preview folder, reset and
// export neither. The manager is reached inside the job, through the handle's copy.
#include "app/tools/eraser_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/sync_frame.hpp"
#include "app/tools/eraser_records.hpp"
#include "eraser/edit_jobs.hpp"
#include "eraser/load_job.hpp"
#include "eraser/output_jobs.hpp"

namespace morvane::app {

using eraser::EraserManager;

namespace {

using StateResult = eraser::EraserStateResult;

/// undo and redo: the session id and the preview folder.
template <std::expected<StateResult, std::string> (*Step)(EraserManager&, const std::filesystem::path&, std::string_view)>
asio::awaitable<CommandReply> history_command(AsyncCall& call) {
    // The outer lambda prepares and the inner one is the work. A failure found during preparation
    // becomes the reply, and no job is made for it. App and Arg at the end are matched by position
    // to the lambda's parameters after prep, so the two lists must keep the same order.
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, std::string id) -> json::Result<Job<StateResult>> {
            auto folder = prep.scratch_folder(eraser::kEraserPreviewFolder);
            if (!folder) return std::unexpected(std::move(folder.error()));
            // The id and the folder are moved into the job, which then owns them. The outer
            // lambda's locals are gone once it returns, so capturing them by reference would leave
            // the job with dangling names.
            return Job<StateResult>::run([app, id = std::move(id), folder = std::move(*folder)]() -> json::Result<StateResult> {
                // The pointer from find_state is dereferenced directly, so an EraserManager must
                // be part of the application's state before such a job runs.
                return Step(*app.find_state<EraserManager>(), folder, id);
            });
        },
        App{}, Arg<std::string>{"sessionId"});
}

}  // namespace

asio::awaitable<CommandReply> eraser_load_image_command(AsyncCall& call) {
    using Result = eraser::EraserLoadResult;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, std::string path) -> json::Result<Job<Result>> {
            // Needed only by a source the page cannot show, so an unknown cache folder fails only such a load.
            auto folder = prep.scratch_folder(eraser::kEraserPreviewFolder);
            // The folder is captured as it stands, value or error, and the load job decides
            // whether the error matters. The other commands that need the folder unwrap it first
            // and stop there.
            return Job<Result>::run(
                [app, path = std::move(path), folder = std::move(folder)]() -> json::Result<Result> {
                    return eraser::eraser_load_job(*app.find_state<EraserManager>(), path, folder);
                });
        },
        App{}, Arg<std::string>{"path"});
}

asio::awaitable<CommandReply> eraser_apply_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, eraser::EraserApplyRequest request) -> json::Result<Job<StateResult>> {
            // The model is looked up before the folder, so when both are unavailable the reply
            // carries the model's failure.
            auto model = prep.model_file(eraser::kEraserModelId);
            if (!model) return std::unexpected(std::move(model.error()));
            auto folder = prep.scratch_folder(eraser::kEraserPreviewFolder);
            if (!folder) return std::unexpected(std::move(folder.error()));
            // Request, model path and folder all move into the closure. Since the lambda is not
            // mutable, the erase sees them as const and cannot change what was prepared.
            return Job<StateResult>::run([app, request = std::move(request), model = std::move(*model),
                                    folder = std::move(*folder)]() -> json::Result<StateResult> {
                return eraser::eraser_apply_job(*app.find_state<EraserManager>(), model, folder, request);
            });
        },
        App{}, Arg<eraser::EraserApplyRequest>{"request"});
}

asio::awaitable<CommandReply> eraser_undo_command(AsyncCall& call) {
    // The step is a template argument, so it must match the signature exactly: manager, folder and
    // session id in, a state result or a failure text out.
    return history_command<&eraser::eraser_undo_job>(call);
}

asio::awaitable<CommandReply> eraser_redo_command(AsyncCall& call) {
    return history_command<&eraser::eraser_redo_job>(call);
}

asio::awaitable<CommandReply> eraser_reset_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, std::string id) -> json::Result<Job<StateResult>> {
            // Nothing is prepared here, so the outer lambda cannot fail. A failure can come only
            // from the job itself, for example from its session lookup or edit handling.
            return Job<StateResult>::run([app, id = std::move(id)]() -> json::Result<StateResult> {
                return eraser::eraser_reset_job(*app.find_state<EraserManager>(), id);
            });
        },
        App{}, Arg<std::string>{"sessionId"});
}

asio::awaitable<CommandReply> eraser_export_command(AsyncCall& call) {
    using Result = eraser::EraserExportResult;
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, eraser::EraserExportRequest request) -> json::Result<Job<Result>> {
            // The request carries the session id and the output path together, so the job needs
            // nothing beyond it and the manager.
            return Job<Result>::run([app, request = std::move(request)]() -> json::Result<Result> {
                return eraser::eraser_export_job(*app.find_state<EraserManager>(), request);
            });
        },
        App{}, Arg<eraser::EraserExportRequest>{"request"});
}

asio::awaitable<CommandReply> eraser_copy_command(AsyncCall& call) {
    using Copied = ClipboardFile<>;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, std::string id) -> json::Result<Job<Copied>> {
            auto folder = prep.scratch_folder(eraser::kEraserPreviewFolder);
            if (!folder) return std::unexpected(std::move(folder.error()));
            return Job<Copied>::run([app, id = std::move(id), folder = std::move(*folder)]() -> json::Result<Copied> {
                // The job first produces a file in the folder. Its path is then wrapped in Copied,
                // which makes the reply a clipboard action instead of a plain path, so returning
                // the path unwrapped would change what the page gets.
                auto file = eraser::eraser_copy_job(*app.find_state<EraserManager>(), folder, id);
                if (!file) return std::unexpected(std::move(file.error()));
                return Copied{std::move(*file)};
            });
        },
        App{}, Arg<std::string>{"sessionId"});
}

CommandReply eraser_close_session_command(const CallContext& call) {
    return run_sync(
        call,
        [](EraserManager& manager, std::optional<std::string> id) {
            // The view points into id, which lives until the call returns. The explicit optional
            // type gives both branches a common type, which a bare string and nullopt do not have.
            // With no sessionId the manager receives nullopt.
            manager.close_session(id ? std::optional<std::string_view>(*id) : std::nullopt);
        },
        State<EraserManager>{"manager"}, OptionalArg<std::string>{"sessionId"});
}

}  // namespace morvane::app
