// Both batch commands prepare in the frame's order: every request's model file, then the tool's
// batch slot, held until the job has ended. The job walks the requests on one blocking-pool thread
// and sends its own progress records.
#include "app/ai_command_rows.hpp"

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/ai_records.hpp"
#include "app/sync_frame.hpp"
#include "remove_bg/jobs.hpp"
#include "upscale/jobs.hpp"

namespace morvane::app {
namespace {

/// The installed file of each request's model (its own id, else the tool's default), in request
/// order; each request is looked up by itself. The first failure is the command's answer.
template <class Request>
json::Result<std::vector<std::filesystem::path>> model_files_for(Preparation& prep, const std::vector<Request>& requests,
                                                                 std::string_view default_id) {
    std::vector<std::filesystem::path> files;
    files.reserve(requests.size());
    for (const Request& request : requests) {
        auto file = prep.model_file(request.model_id ? std::string_view(*request.model_id) : default_id);
        if (!file) return std::unexpected(std::move(file.error()));
        files.push_back(std::move(*file));
    }
    return files;
}

/// One model batch: the models, then the manager's batch slot (held until the job has ended), then
/// the job with the tool's progress event. An empty list answers at once.
template <class Manager, class Request, class Item, class Progress,
          std::vector<Item> (*RunJob)(Manager&, std::span<const Request>, std::span<const std::filesystem::path>,
                                      const imaging::CancelFlag&, const std::function<void(const Progress&)>&)>
asio::awaitable<CommandReply> model_batch_command(AsyncCall& call, std::string_view default_model_id,
                                                  std::string_view event) {
    using Items = std::vector<Item>;
    co_return co_await run_async(
        call,
        [default_model_id, event](Preparation& prep, ApplicationHandle app, Manager& manager,
                                  std::vector<Request> requests) -> json::Result<Job<Items>> {
            if (requests.empty()) return Job<Items>::answer({});
            auto models = model_files_for(prep, requests, default_model_id);
            if (!models) return std::unexpected(std::move(models.error()));
            auto flag = prep.hold_batch(manager.begin_batch());
            if (!flag) return std::unexpected(std::move(flag.error()));
            return Job<Items>::run([app, event, flag = std::move(*flag), requests = std::move(requests),
                                    models = std::move(*models)]() -> Items {
                return RunJob(*app.find_state<Manager>(), requests, models, flag,
                              [app, event](const Progress& progress) { app.emit(event, progress); });
            });
        },
        App{}, State<Manager>{"manager"}, Arg<std::vector<Request>>{"requests"});
}

template <class Manager>
CommandReply cancel_model_batch_command(const CallContext& call) {
    return run_sync(call, [](Manager& manager) { return manager.cancel(); }, State<Manager>{"manager"});
}

}  // namespace

asio::awaitable<CommandReply> upscale_images_command(AsyncCall& call) {
    return model_batch_command<upscale::UpscaleManager, upscale::UpscaleRequest, upscale::UpscaleBatchItem,
                               upscale::UpscaleProgress, &upscale::upscale_images_job>(
        call, upscale::kDefaultUpscaleModelId, kUpscaleProgressEvent);
}

CommandReply cancel_upscale_command(const CallContext& call) {
    return cancel_model_batch_command<upscale::UpscaleManager>(call);
}

asio::awaitable<CommandReply> remove_bg_images_command(AsyncCall& call) {
    return model_batch_command<remove_bg::RemoveBgManager, remove_bg::RemoveBgRequest, remove_bg::RemoveBgBatchItem,
                               remove_bg::RemoveBgProgress, &remove_bg::remove_bg_images_job>(
        call, remove_bg::kDefaultRemoveBgModelId, kRemoveBgProgressEvent);
}

CommandReply cancel_remove_bg_command(const CallContext& call) {
    return cancel_model_batch_command<remove_bg::RemoveBgManager>(call);
}

std::vector<IdleEviction> idle_evictions(upscale::UpscaleManager& upscale, remove_bg::RemoveBgManager& remove_bg) {
    std::vector<IdleEviction> evictions;
    evictions.push_back([&upscale](std::chrono::nanoseconds limit) { return upscale.evict_idle(limit); });
    evictions.push_back([&remove_bg](std::chrono::nanoseconds limit) { return remove_bg.evict_idle(limit); });
    return evictions;
}

std::vector<IdleEviction> idle_evictions(upscale::UpscaleManager& upscale, remove_bg::RemoveBgManager& remove_bg,
                                         face_mosaic::FaceMosaicManager& face_mosaic) {
    std::vector<IdleEviction> evictions = idle_evictions(upscale, remove_bg);
    evictions.push_back([&face_mosaic](std::chrono::nanoseconds limit) { return face_mosaic.evict_idle(limit); });
    return evictions;
}

std::vector<IdleEviction> idle_evictions(AppState& state) {
    // The cut-out's and the eraser's sessions go after background removal's and before the face
    // detector's.
    std::vector<IdleEviction> evictions = idle_evictions(state.upscale, state.remove_bg);
    evictions.push_back([&cutout = state.cutout](std::chrono::nanoseconds limit) { return cutout.evict_idle(limit); });
    evictions.push_back([&eraser = state.eraser](std::chrono::nanoseconds limit) { return eraser.evict_idle(limit); });
    evictions.push_back(
        [&face_mosaic = state.face_mosaic](std::chrono::nanoseconds limit) { return face_mosaic.evict_idle(limit); });
    return evictions;
}

}  // namespace morvane::app
