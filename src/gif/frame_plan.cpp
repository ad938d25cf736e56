// One linear walk per step; the retime keeps, of a run of frames too short to show, the last one
// with the run's whole time.
#include "gif/frame_plan.hpp"

#include <algorithm>
#include <cmath>

namespace morvane::gif {
namespace {

// Turns a GIF's frame delays and the edit parameters into an ordered list of frames with delays.
// The steps build on each other: trim, reverse, skip, mirror for ping-pong, then retime for speed
// or a rate cap. When none of these is asked for, the plan stays inactive and keeps every frame.
constexpr uint64_t kMaxDelay = 65'535;

uint16_t clamp_delay(double d, double lo) { return uint16_t(std::clamp(std::round(d), lo, double(kMaxDelay))); }

bool speed_changed(double speed) { return std::fabs(speed - 1.0) > 0.0001; }

}  // namespace

double effective_gif_speed(double speed) { return std::isfinite(speed) ? std::clamp(speed, 0.25, 4.0) : 1.0; }

GifPlaybackOrder effective_gif_order(const GifEditParams& params) {
    if (params.playback_order != GifPlaybackOrder::Forward) return params.playback_order;
    return params.reverse ? GifPlaybackOrder::Reverse : GifPlaybackOrder::Forward;
}

GifFramePlan build_gif_frame_plan(std::span<const uint16_t> delays, const GifEditParams& params) {
    GifFramePlan plan;
    const uint64_t n = delays.size();
    // An empty source ends here, before n - 1 can wrap around.
    if (n == 0) return plan;
    const uint64_t last = n - 1;
    uint64_t start = std::min(params.trim_start, last);
    uint64_t end = std::min(params.trim_end.value_or(last), last);
    // Trim bounds are inclusive and may come in either order: with 10 frames, 12 to 3 becomes 9 to
    // 3, then 3 to 9.
    if (start > end) std::swap(start, end);
    const GifPlaybackOrder order = effective_gif_order(params);
    const double speed = effective_gif_speed(params.speed);
    const bool changed = speed_changed(speed);
    const uint8_t skip = std::clamp<uint8_t>(params.frame_skip, 1, 4);
    const bool cap = params.max_fps && *params.max_fps != 0;

    if (!(start > 0 || end < last || order != GifPlaybackOrder::Forward || skip > 1 || cap || changed)) {
        plan.entries = imaging::clamp_frame_delays(delays, 0);
        return plan;
    }

    std::vector<FrameDelay> list = imaging::range_frame_delays(delays, start, end);
    if (order == GifPlaybackOrder::Reverse) list = imaging::reversed_frame_list(list);
    // Each group keeps its first frame in playback order and the group's summed time: seven 10 cs
    // frames at skip 3 give 30, 30, 10.
    if (skip > 1 && list.size() > 1) {
        std::vector<FrameDelay> grouped;
        grouped.reserve((list.size() + skip - 1) / skip);
        for (size_t i = 0; i < list.size(); i += skip) {
            uint64_t sum = 0;
            for (size_t j = i; j < std::min(list.size(), i + skip); ++j) sum += list[j].delay_cs;
            grouped.push_back(FrameDelay{list[i].frame, uint16_t(std::min(sum, kMaxDelay))});
        }
        list = std::move(grouped);
    }
    // The way back omits both ends, so 0 1 2 3 gains 2 1 and no end frame shows twice when
    // looping.
    if (order == GifPlaybackOrder::PingPong && list.size() > 2)
        for (size_t i = list.size() - 2; i >= 1; --i) list.push_back(list[i]);

    plan.active = true;
    double m = kMinGifDelayCs;
    if (cap) {
        // Rounding up keeps the rate under the cap: 30 fps gives 4 cs, which is 25 fps.
        m = std::max(std::ceil(100.0 / double(*params.max_fps)), double(kMinGifDelayCs));
    } else if (!changed && std::ranges::all_of(list, [](const FrameDelay& e) { return e.delay_cs >= kMinGifDelayCs; })) {
        plan.entries = std::move(list);
        return plan;
    }

    const double factor = changed ? speed : 1.0;
    // Carries unspent time, negative after rounding up: 5 cs frames at double speed become 3, 2,
    // 3, 2.
    double a = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const double p = double(list[i].delay_cs) / factor;
        a += p;
        if (a >= m - 0.000001) {
            const uint16_t d = clamp_delay(a, m);
            plan.entries.push_back(FrameDelay{list[i].frame, d});
            a -= d;
        } else if (i + 1 == list.size()) {
            if (!plan.entries.empty()) {
                uint64_t d = plan.entries.back().delay_cs + uint64_t(std::round(std::max(a, 0.0)));
                plan.entries.back().delay_cs = uint16_t(std::min(d, kMaxDelay));
                if (p < 2) ++plan.dropped;
            } else {
                // Nothing was long enough, so the last frame stands alone rather than leaving the
                // plan empty.
                plan.entries.push_back(FrameDelay{list[i].frame, clamp_delay(m, 2)});
            }
        } else if (p < 2) {
            // Frames merged only because of the rate cap are not counted.
            ++plan.dropped;
        }
    }
    return plan;
}

}  // namespace morvane::gif
