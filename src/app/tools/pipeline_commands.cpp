// The run command resolves the model files in its command task, so a missing model answers before
// the manager is asked or any event is sent; the job takes the manager's slot itself.
#include "app/tools/pipeline_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/sync_frame.hpp"
#include "app/tools/pipeline_records.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "pipeline/pipeline_batch.hpp"

namespace morvane::app {

using pipeline::PipelineBatchItem;
using pipeline::PipelineManager;

// The lambda below only prepares the run. It returns an error, a finished answer or a job, and the
// item list is produced by the job. State entries hand in the shared managers, and Arg decodes the
// request through its JSON table.
asio::awaitable<CommandReply> pipeline_run_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, PipelineManager& manager, remove_bg::RemoveBgManager& remove_bg,
           upscale::UpscaleManager& upscale, SubjectDetectManager& subject_detect, FaceMosaicManager& face_mosaic,
           pipeline::PipelineRunRequest request) -> json::Result<Job<std::vector<PipelineBatchItem>>> {
            // This comes before the model lookup, so an empty input list succeeds even when its
            // steps name a model that is not installed.
            if (request.inputs.empty()) return Job<std::vector<PipelineBatchItem>>::answer({});
            auto models = pipeline::resolve_pipeline_models(
                request.steps, [&prep](std::string_view id) { return prep.model_file(id); }, std::nullopt);
            if (!models) return std::unexpected(std::move(models.error()));
            // The cache folder must be set before the next line, which moves the models into the
            // context and leaves this object spent.
            models->cache_dir = prep.model_cache_dir();
            pipeline::PipelineAiContext context{&remove_bg, &upscale, &subject_detect, &face_mosaic, std::move(*models)};
            // The managers are held by address, here and inside the context, so they must outlive
            // the job. The request and models are moved in because this lambda's own variables end
            // before the job does.
            return Job<std::vector<PipelineBatchItem>>::run(
                [app, manager = &manager, context = std::move(context), request = std::move(request)]() {
                    // A string_view copies no text, so the event name must stay in storage for as
                    // long as progress is reported.
                    const std::string_view event = imaging::batch_progress_event(imaging::BatchTool::pipeline);
                    return pipeline::pipeline_run_job(
                        *manager, request, context,
                        [app, event](const pipeline::PipelineProgress& progress) { app.emit(event, progress); });
                });
        },
        App{}, State<PipelineManager>{"manager"}, State<remove_bg::RemoveBgManager>{"removeBgManager"},
        State<upscale::UpscaleManager>{"upscaleManager"}, State<SubjectDetectManager>{"subjectManager"},
        State<FaceMosaicManager>{"faceMosaicManager"}, Arg<pipeline::PipelineRunRequest>{"request"});
}

// It asks for the same PipelineManager state as the run command, which is how the cancel reaches a
// batch started by another call. Nothing is awaited here.
CommandReply cancel_pipeline_command(const CallContext& call) {
    return run_sync(call, [](PipelineManager& manager) { return manager.cancel(); }, State<PipelineManager>{"manager"});
}

}  // namespace morvane::app
