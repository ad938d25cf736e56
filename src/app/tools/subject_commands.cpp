// Each detection command reads its arguments, looks the model up and runs the detection on the
// blocking pool; the batch takes the manager's own slot inside its job, where a newer batch
// cancels the older instead of being refused.
#include "app/tools/subject_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/sync_frame.hpp"
#include "app/tools/subject_records.hpp"
#include "subject/subject_detection.hpp"

namespace morvane::app {

using remove_bg::RemoveBgManager;
using subject::SubjectEngine;

namespace {

constexpr std::string_view kSubjectDetectProgressEvent = "morvane://subject-detect-progress";
// A plain pointer, so std::unexpected deduces const char* and each command's Result converts it to
// its own error type.
constexpr const char* kStatesMissing = "subject detection state is not available";

// An absent or null engine is "auto", so such requests share the "auto" cache entries.
SubjectEngine engine_or_auto(const std::optional<SubjectEngine>& engine) {
    return engine.value_or(SubjectEngine::Auto);
}

}  // namespace

// An unset look-up function and a failed look-up both end as none, and the error text is dropped
// here. Callers therefore pass the none on to the detection, which decides whether it needs the
// model at all.
std::optional<std::filesystem::path> resolve_subject_model(const ApplicationHandle& app) {
    const auto& look_up = app.state().model_files.installed_model_path;
    if (!look_up) return std::nullopt;
    auto path = look_up(app, subject::kSubjectModelId);
    if (!path) return std::nullopt;
    return std::move(*path);
}

asio::awaitable<CommandReply> detect_subject_bounds_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, std::string path, std::optional<SubjectEngine> engine) {
            // The captures are evaluated while the job is being built, so the model path is fixed
            // before the job runs; a model installed later is seen only by the next call. A null
            // engine is already Auto by then.
            return blocking_job([app, path = std::move(path), engine = engine_or_auto(engine),
                                 model = resolve_subject_model(app)]() -> json::Result<subject::SubjectDetection> {
                // Both managers are looked up inside the job, and a missing one becomes this
                // command's error text. The pointers are borrowed from the application state, so
                // they are not kept beyond the job.
                auto* manager = app.find_state<SubjectDetectManager>();
                auto* remove_bg = app.find_state<RemoveBgManager>();
                if (manager == nullptr || remove_bg == nullptr) return std::unexpected(kStatesMissing);
                return subject::detect_subject_cached(std::filesystem::path(path), engine, *manager, *remove_bg, model);
            });
        },
        App{}, Arg<std::string>{"path"}, OptionalArg<SubjectEngine>{"engine"});
}

asio::awaitable<CommandReply> detect_subjects_batch_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, std::vector<std::string> paths, std::optional<SubjectEngine> engine) {
            return blocking_job([app, paths = std::move(paths), engine = engine_or_auto(engine),
                                 model = resolve_subject_model(app)]()
                                    -> json::Result<std::vector<subject::SubjectDetectBatchItem>> {
                auto* manager = app.find_state<SubjectDetectManager>();
                auto* remove_bg = app.find_state<RemoveBgManager>();
                if (manager == nullptr || remove_bg == nullptr) return std::unexpected(kStatesMissing);
                // No cancel flag is registered during preparation, unlike the rotate and split
                // batches: the job gets the manager itself, and cancel_detect_subjects_command
                // reaches the batch through that same state.
                return subject::detect_subjects_batch_job(
                    *manager, *remove_bg, paths, engine, model,
                    [app](const subject::SubjectDetectBatchItem& item) { app.emit(kSubjectDetectProgressEvent, item); });
            });
        },
        App{}, ReadArg<std::vector<std::string>>{"paths", &json::path_list_arg}, OptionalArg<SubjectEngine>{"engine"});
}

// Runs in the synchronous frame, not as a blocking job, so a cancel does not have to queue behind
// the batch it is meant to stop.
CommandReply cancel_detect_subjects_command(const CallContext& call) {
    return run_sync(call, [](SubjectDetectManager& manager) { return manager.cancel(); },
                    State<SubjectDetectManager>{"manager"});
}

}  // namespace morvane::app
