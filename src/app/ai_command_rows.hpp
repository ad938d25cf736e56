// The batch commands of the upscaling and background-removal tools and their cancel commands, and
// the two managers' idle evictions in the order the shell's sweeper runs them.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

inline constexpr std::string_view kUpscaleProgressEvent = "morvane://upscale-progress";
inline constexpr std::string_view kRemoveBgProgressEvent = "morvane://remove-bg-progress";

/// `requests`: UpscaleRequest list. An empty list answers [] at once; otherwise every request's
/// model file is looked up first (the first failure answers), then the upscale batch slot is taken
/// ("An upscale batch is already running") and the job runs with "morvane://upscale-progress".
asio::awaitable<CommandReply> upscale_images_command(AsyncCall& call);
/// Sets the running upscale batch's flag: true, or false when none runs.
CommandReply cancel_upscale_command(const CallContext& call);

/// `requests`: RemoveBgRequest list, the same steps with the background-removal slot ("A
/// background removal batch is already running") and "morvane://remove-bg-progress".
asio::awaitable<CommandReply> remove_bg_images_command(AsyncCall& call);
/// Sets the running background-removal batch's flag: true, or false when none runs.
CommandReply cancel_remove_bg_command(const CallContext& call);

/// A manager's evict_idle as the sweeper calls it (the same shape as the shell's IdleEvictor).
using IdleEviction = std::function<bool(std::chrono::nanoseconds idle_limit)>;

/// The sweep's order: upscaling, background removal, the cut-out, the eraser, then face mosaic.
/// The managers must outlive the evictions.
std::vector<IdleEviction> idle_evictions(upscale::UpscaleManager& upscale, remove_bg::RemoveBgManager& remove_bg);
std::vector<IdleEviction> idle_evictions(upscale::UpscaleManager& upscale, remove_bg::RemoveBgManager& remove_bg,
                                         face_mosaic::FaceMosaicManager& face_mosaic);
std::vector<IdleEviction> idle_evictions(AppState& state);

}  // namespace morvane::app
