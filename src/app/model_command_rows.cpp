// The model commands are thin frames over the model subsystem's operations; the download runs as
// one blocking job (its waits, body and hashing block) and reports through the event emitter.
#include "app/model_command_rows.hpp"

#include <string>
#include <utility>

#include "app/model_records.hpp"
#include "app/sync_frame.hpp"
#include "models/download.hpp"
#include "models/model_commands.hpp"

namespace morvane::app {
namespace {

// The tool states a deletion releases. Their releases run through the ModelManager's
// registrations (AppState); the command still takes them as its parameters.
using CutoutState = decltype(AppState::cutout);
using EraserState = decltype(AppState::eraser);
using WhiteBgState = decltype(AppState::white_bg);
using OutlineState = decltype(AppState::outline);
using SubjectDetectState = decltype(AppState::subject_detect);

}  // namespace

// Builds a new handle from the application state on each call. `data_dir` remains a callback with
// its own copy of `app`, so the folder is resolved when the subsystem asks for it, whereas the
// launcher and the catalog text are taken at once. The launcher may be empty on a host that has
// none.
models::AppHandle model_app_handle(const ApplicationHandle& app) {
    models::AppHandle handle;
    handle.data_dir = [app] { return app.app_data_dir(); };
    handle.spawn_detached = app.state().shell.spawn_detached;
    const std::string& catalog = app.state().model_files.catalog_text;
    // An empty text leaves `catalog` at its default, which stands for the built-in catalog.
    if (!catalog.empty()) handle.catalog = catalog;
    return handle;
}

void install_model_files(AppState& state) {
    // The look-up captures nothing and builds its handle when called, so a catalog text set after
    // the installation still counts.
    state.model_files.installed_model_path = [](const ApplicationHandle& app, std::string_view id) {
        return models::installed_model_path(model_app_handle(app), id);
    };
    state.model_files.resolve_models_dir = [](const ApplicationHandle& app) {
        return models::resolve_models_dir(model_app_handle(app));
    };
}

CommandReply list_models_command(const CallContext& call) {
    // The descriptors at the end are taken in order and must match the lambda's parameters one for
    // one; an unmanaged "manager" ends the command before the listing runs.
    return run_sync(
        call,
        [](ApplicationHandle app, models::ModelManager& manager) {
            return models::list_models(model_app_handle(app), manager);
        },
        App{}, State<models::ModelManager>{"manager"});
}

CommandReply models_dir_command(const CallContext& call) {
    return run_sync(call, [](ApplicationHandle app) { return models::models_dir(model_app_handle(app)); }, App{});
}

CommandReply open_models_dir_command(const CallContext& call) {
    // The return type is spelled out because the two returns have different types. `call` is
    // borrowed by reference for the command name in the refusal.
    return run_sync(
        call,
        [&](ApplicationHandle app) -> std::expected<std::string, std::string> {
            // Without a launcher the folder could not be shown: leave the disk alone.
            if (!app.state().shell.spawn_detached) return std::unexpected(not_available_message(call.name));
            return models::open_models_dir(model_app_handle(app));
        },
        App{});
}

asio::awaitable<CommandReply> download_model_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, models::ModelManager& manager, std::string model_id) {
            // The settings are filled during preparation and copied into the job.
            models::DownloadSettings settings;
            settings.ca_file = app.state().model_files.download_ca_file;
            // The job runs after this lambda has returned, so it owns its model id and a copy of
            // `app`. The manager is held by pointer, since it is the shared managed state that a
            // cancellation must also reach; it has to outlive the job.
            return blocking_job([app, manager = &manager, model_id = std::move(model_id), settings] {
                return models::download_model(
                    model_app_handle(app), *manager, model_id,
                    [app](const models::ModelDownloadProgress& progress) {
                        // Sent from inside the job, so progress is posted before the job's answer.
                        app.emit(models::kModelDownloadProgressEvent, progress);
                    },
                    settings);
            });
        },
        App{}, State<models::ModelManager>{"manager"}, Arg<std::string>{"modelId"});
}

CommandReply cancel_model_download_command(const CallContext& call) {
    // Works on the same managed ModelManager as the download, with `modelId` selecting which one
    // to stop. It only needs to set a flag and does not wait for the job to end.
    return run_sync(
        call,
        [](models::ModelManager& manager, const std::string& model_id) {
            return models::cancel_model_download(manager, model_id);
        },
        State<models::ModelManager>{"manager"}, Arg<std::string>{"modelId"});
}

CommandReply delete_model_command(const CallContext& call) {
    // The tool states are resolved before the deletion and `modelId` last. If "eraserManager" is
    // not managed, the command fails with a text naming that key and no file is touched, even when
    // `modelId` is missing as well.
    return run_sync(
        call,
        [](ApplicationHandle app, models::ModelManager& manager, upscale::UpscaleManager&, remove_bg::RemoveBgManager&,
           CutoutState&, EraserState&, WhiteBgState&, OutlineState&, SubjectDetectState&, const std::string& model_id) {
            return models::delete_model(model_app_handle(app), manager, model_id);
        },
        App{}, State<models::ModelManager>{"manager"}, State<upscale::UpscaleManager>{"upscaleManager"},
        State<remove_bg::RemoveBgManager>{"removeBgManager"}, State<CutoutState>{"cutoutManager"},
        State<EraserState>{"eraserManager"}, State<WhiteBgState>{"whiteBgManager"},
        State<OutlineState>{"outlineManager"}, State<SubjectDetectState>{"subjectManager"}, Arg<std::string>{"modelId"});
}

}  // namespace morvane::app
