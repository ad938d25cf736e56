// Both batch commands prepare in the frame's order: every request's model file, then the tool's
// batch slot, held until the job has ended. The job walks the requests on one blocking-pool thread
// and sends its own progress records.
#include "app/ai_command_rows.hpp"

#include <filesystem>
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

}  // namespace

asio::awaitable<CommandReply> upscale_images_command(AsyncCall& call) {
    using Items = std::vector<upscale::UpscaleBatchItem>;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, upscale::UpscaleManager& manager,
           std::vector<upscale::UpscaleRequest> requests) -> json::Result<Job<Items>> {
            if (requests.empty()) return Job<Items>::answer({});
            auto models = model_files_for(prep, requests, upscale::kDefaultUpscaleModelId);
            if (!models) return std::unexpected(std::move(models.error()));
            auto guard = manager.begin_batch();
            if (!guard) return std::unexpected(std::move(guard.error()));
            imaging::CancelFlag flag = guard->flag();
            prep.hold(std::move(*guard));
            return Job<Items>::run([app, flag = std::move(flag), requests = std::move(requests),
                                    models = std::move(*models)]() -> Items {
                upscale::UpscaleManager* upscaler = app.find_state<upscale::UpscaleManager>();
                return upscale::upscale_images_job(*upscaler, requests, models, flag,
                                                   [app](const upscale::UpscaleProgress& progress) {
                                                       app.emit(kUpscaleProgressEvent, progress);
                                                   });
            });
        },
        App{}, State<upscale::UpscaleManager>{"manager"}, Arg<std::vector<upscale::UpscaleRequest>>{"requests"});
}

CommandReply cancel_upscale_command(const CallContext& call) {
    return run_sync(call, [](upscale::UpscaleManager& manager) { return manager.cancel(); },
                    State<upscale::UpscaleManager>{"manager"});
}

asio::awaitable<CommandReply> remove_bg_images_command(AsyncCall& call) {
    using Items = std::vector<remove_bg::RemoveBgBatchItem>;
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app, remove_bg::RemoveBgManager& manager,
           std::vector<remove_bg::RemoveBgRequest> requests) -> json::Result<Job<Items>> {
            if (requests.empty()) return Job<Items>::answer({});
            auto models = model_files_for(prep, requests, remove_bg::kDefaultRemoveBgModelId);
            if (!models) return std::unexpected(std::move(models.error()));
            auto guard = manager.begin_batch();
            if (!guard) return std::unexpected(std::move(guard.error()));
            imaging::CancelFlag flag = guard->flag();
            prep.hold(std::move(*guard));
            return Job<Items>::run([app, flag = std::move(flag), requests = std::move(requests),
                                    models = std::move(*models)]() -> Items {
                remove_bg::RemoveBgManager* remover = app.find_state<remove_bg::RemoveBgManager>();
                return remove_bg::remove_bg_images_job(*remover, requests, models, flag,
                                                       [app](const remove_bg::RemoveBgProgress& progress) {
                                                           app.emit(kRemoveBgProgressEvent, progress);
                                                       });
            });
        },
        App{}, State<remove_bg::RemoveBgManager>{"manager"}, Arg<std::vector<remove_bg::RemoveBgRequest>>{"requests"});
}

CommandReply cancel_remove_bg_command(const CallContext& call) {
    return run_sync(call, [](remove_bg::RemoveBgManager& manager) { return manager.cancel(); },
                    State<remove_bg::RemoveBgManager>{"manager"});
}

std::vector<IdleEviction> idle_evictions(upscale::UpscaleManager& upscale, remove_bg::RemoveBgManager& remove_bg) {
    std::vector<IdleEviction> evictions;
    evictions.push_back([&upscale](std::chrono::nanoseconds limit) { return upscale.evict_idle(limit); });
    evictions.push_back([&remove_bg](std::chrono::nanoseconds limit) { return remove_bg.evict_idle(limit); });
    return evictions;
}

std::vector<IdleEviction> idle_evictions(AppState& state) { return idle_evictions(state.upscale, state.remove_bg); }

}  // namespace morvane::app
