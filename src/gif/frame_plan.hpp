// The frame plan: trimming, order, frame skipping, speed and the frame-rate cap expressed as one
// list of (source frame, delay) entries for the re-encoder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gif/records.hpp"
#include "imaging/helpers/list_helpers.hpp"

namespace morvane::gif {

using imaging::FrameDelay;

/// Shortest delay a frame is given: players run shorter ones "as fast as possible".
inline constexpr uint16_t kMinGifDelayCs = 2;

struct GifFramePlan {
    std::vector<FrameDelay> entries;  ///< frame indexes from 0 in the edited source
    uint64_t dropped = 0;             ///< frames left out for the minimum delay
    bool active = false;              ///< the list must be handed to the re-encoder
    bool operator==(const GifFramePlan&) const = default;
};

/// Speed clamped to 0.25..4; a value that is not finite counts as 1.
double effective_gif_speed(double speed);
/// The order the params ask for: playback_order, or the older reverse flag when that is forward.
GifPlaybackOrder effective_gif_order(const GifEditParams& params);

/// The plan for a source with these frame delays.
GifFramePlan build_gif_frame_plan(std::span<const uint16_t> delays, const GifEditParams& params);

}  // namespace morvane::gif
