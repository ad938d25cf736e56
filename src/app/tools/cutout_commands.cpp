// The model checks depend only on the command: a load needs the encoder, hover and prediction the
// decoder, refine, export and copy the decoder and then the matting model. The manager is reached
// inside the job, through the handle's copy.
#include "app/tools/cutout_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/sync_frame.hpp"
#include "app/tools/cutout_records.hpp"
#include "cutout/load_job.hpp"
#include "cutout/mask_jobs.hpp"
#include "cutout/output_jobs.hpp"

namespace morvane::app {

using cutout::CutoutManager;

namespace {

// Ids passed to `Preparation::model_file`, which answers with a path or an error. The encoder is
// looked up by the load alone, and the matting model only through `matte_models`.
constexpr std::string_view kEncoderModelId = "cutout-sam2.1-hiera-small-encoder-fp16";
constexpr std::string_view kDecoderModelId = "cutout-sam2.1-hiera-small-decoder";
constexpr std::string_view kMattingModelId = "cutout-vitmatte-small-distinctions-646-fp16";

// Plain paths held by value, so a job can take the pair over by move and still have it after the
// preparation step has returned.
struct MatteModels {
    std::filesystem::path decoder;
    std::filesystem::path matting;
};

// Both, in this order, whatever the request asks: the commands' checks do not depend on it.
json::Result<MatteModels> matte_models(Preparation& prep) {
    // The first failure returns at once, so with both files missing the caller gets the decoder's
    // error and the matting model is not looked up.
    auto decoder = prep.model_file(kDecoderModelId);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    auto matting = prep.model_file(kMattingModelId);
    if (!matting) return std::unexpected(std::move(matting.error()));
    return MatteModels{std::move(*decoder), std::move(*matting)};
}

}  // namespace

// The outer lambda prepares: it resolves files and returns either a job or the error that ends the
// command. The inner lambda is the job and owns copies of all it needs, because the outer one's
// parameters and locals are gone once it returns.
asio::awaitable<CommandReply> cutout_load_image_command(AsyncCall& call) {
    using Result = cutout::CutoutLoadResult;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, std::string path) -> json::Result<Job<Result>> {
            auto model = prep.model_file(kEncoderModelId);
            // Of the three lookups only this one can end the command here; the job has no use
            // without the encoder.
            if (!model) return std::unexpected(std::move(model.error()));
            // The first click's decoder, loaded with the picture; a missing one is that click's error.
            auto decoder = prep.model_file(kDecoderModelId);
            // Needed only by a source the page cannot show, so an unknown cache folder fails only such a load.
            auto folder = prep.scratch_folder(cutout::kCutoutPreviewFolder);
            // `model` is unwrapped to a path, while `decoder` and `folder` travel as whole
            // results, errors included. That keeps their failures from stopping a load that does
            // not need them.
            return Job<Result>::run([app, path = std::move(path), model = std::move(*model), decoder = std::move(decoder),
                                     folder = std::move(folder)]() -> json::Result<Result> {
                // The manager must already be registered in the application state, since the
                // pointer is dereferenced directly.
                CutoutManager& manager = *app.find_state<CutoutManager>();
                auto loaded = cutout::cutout_load_job(manager, model, path, folder);
                // Warming needs the id and size of the session just opened, so it comes after a
                // successful load and is skipped if the decoder lookup failed. `loaded` is the
                // reply in every case.
                if (loaded && decoder) cutout::warm_decoder_session(manager, *decoder, loaded->session_id, loaded->width, loaded->height);
                return loaded;
            });
        },
        App{}, Arg<std::string>{"path"});
}

// A missing decoder ends the command before any job is made. The request is moved into the job,
// which may read it only from its own capture.
asio::awaitable<CommandReply> cutout_hover_preview_command(AsyncCall& call) {
    using Result = cutout::CutoutMaskResult;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, cutout::CutoutHoverRequest request) -> json::Result<Job<Result>> {
            auto model = prep.model_file(kDecoderModelId);
            if (!model) return std::unexpected(std::move(model.error()));
            return Job<Result>::run(
                [app, request = std::move(request), model = std::move(*model)]() -> json::Result<Result> {
                    return cutout::cutout_hover_job(*app.find_state<CutoutManager>(), model, request);
                });
        },
        App{}, Arg<cutout::CutoutHoverRequest>{"request"});
}

// Prepared like the hover preview and answered with the same result type; only the request type
// and the job function differ.
asio::awaitable<CommandReply> cutout_predict_mask_command(AsyncCall& call) {
    using Result = cutout::CutoutMaskResult;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, cutout::CutoutPredictRequest request) -> json::Result<Job<Result>> {
            auto model = prep.model_file(kDecoderModelId);
            if (!model) return std::unexpected(std::move(model.error()));
            return Job<Result>::run(
                [app, request = std::move(request), model = std::move(*model)]() -> json::Result<Result> {
                    return cutout::cutout_predict_job(*app.find_state<CutoutManager>(), model, request);
                });
        },
        App{}, Arg<cutout::CutoutPredictRequest>{"request"});
}

asio::awaitable<CommandReply> cutout_refine_matte_command(AsyncCall& call) {
    using Result = cutout::CutoutRefineResult;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, cutout::CutoutRefineRequest request) -> json::Result<Job<Result>> {
            // Models come before the folder, so when both lookups would fail the reply carries the
            // model's error.
            auto models = matte_models(prep);
            if (!models) return std::unexpected(std::move(models.error()));
            auto folder = prep.scratch_folder(cutout::kCutoutPreviewFolder);
            // Unlike in the load, an unknown cache folder is fatal here: the job takes a plain
            // path to write its preview to.
            if (!folder) return std::unexpected(std::move(folder.error()));
            return Job<Result>::run([app, request = std::move(request), models = std::move(*models),
                                     folder = std::move(*folder)]() -> json::Result<Result> {
                return cutout::cutout_refine_job(*app.find_state<CutoutManager>(), models.decoder, models.matting,
                                                 folder, request);
            });
        },
        App{}, Arg<cutout::CutoutRefineRequest>{"request"});
}

// No scratch folder is asked for, so an unknown cache folder cannot fail an export. Both model
// paths go to the job even if the request turns out not to need matting.
asio::awaitable<CommandReply> cutout_export_command(AsyncCall& call) {
    using Result = cutout::CutoutExportResult;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, cutout::CutoutExportRequest request) -> json::Result<Job<Result>> {
            auto models = matte_models(prep);
            if (!models) return std::unexpected(std::move(models.error()));
            return Job<Result>::run(
                [app, request = std::move(request), models = std::move(*models)]() -> json::Result<Result> {
                    return cutout::cutout_export_job(*app.find_state<CutoutManager>(), models.decoder, models.matting,
                                                     request);
                });
        },
        App{}, Arg<cutout::CutoutExportRequest>{"request"});
}

// Takes the same request type as the export but, like the refined preview, needs the scratch
// folder as well as both models.
asio::awaitable<CommandReply> cutout_copy_command(AsyncCall& call) {
    using Copied = ClipboardFile<>;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, cutout::CutoutExportRequest request) -> json::Result<Job<Copied>> {
            auto models = matte_models(prep);
            if (!models) return std::unexpected(std::move(models.error()));
            auto folder = prep.scratch_folder(cutout::kCutoutPreviewFolder);
            if (!folder) return std::unexpected(std::move(folder.error()));
            return Job<Copied>::run([app, request = std::move(request), models = std::move(*models),
                                     folder = std::move(*folder)]() -> json::Result<Copied> {
                auto file = cutout::cutout_copy_job(*app.find_state<CutoutManager>(), models.decoder, models.matting,
                                                    folder, request);
                // A failed job passes its message on unchanged; a finished file is wrapped in
                // `ClipboardFile`, which sets this command's outcome apart from the plain records
                // the other jobs return.
                if (!file) return std::unexpected(std::move(file.error()));
                return Copied{std::move(*file)};
            });
        },
        App{}, Arg<cutout::CutoutExportRequest>{"request"});
}

// Goes through `run_sync`, so it runs on the thread of the caller with no job. The lambda returns
// void, which `run_sync` turns into a null reply whatever the manager did with the id.
CommandReply cutout_close_session_command(const CallContext& call) {
    return run_sync(
        call,
        [](CutoutManager& manager, std::optional<std::string> id) {
            // The optional is spelled out because a string view and `std::nullopt` have no common
            // type for the conditional. The view points into `id`, so it is valid only during this
            // call; without a `sessionId` the manager receives an empty optional.
            manager.close_session(id ? std::optional<std::string_view>(*id) : std::nullopt);
        },
        State<CutoutManager>{"manager"}, OptionalArg<std::string>{"sessionId"});
}

}  // namespace morvane::app
