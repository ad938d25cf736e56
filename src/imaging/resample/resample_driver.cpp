// Runs a resize in tiles (bands of rows, ranges of columns for short targets), one per thread, and
// inside a tile in column strips whose horizontally filtered rows stay in cache: each group of source
// rows is filtered once per strip and kept in a ring until no later output row needs it.
#include "imaging/resample/resample_driver.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace morvane::imaging::resample {
namespace {

// Bytes of filtered rows a strip may keep (about a core's share of L2), and of expanded source
// rows it may read at once.
constexpr size_t kRingBudget = size_t{1} << 20;
constexpr size_t kSpanBudget = size_t{4} << 20;
// Multiply-adds (per pixel, any lane count) that make a thread worth starting.
constexpr uint64_t kWorkPerThread = uint64_t{1} << 19;
// Output buffers from this size on have their pages faulted in by all threads.
constexpr size_t kPrefaultBytes = size_t{4} << 20;

struct Strip {
    uint32_t begin = 0;  ///< output columns [begin, end)
    uint32_t end = 0;
    uint32_t origin = 0;  ///< first source column the strip reads
    uint32_t span = 0;    ///< source columns it reads
};

// Groups the ring holds: enough for any window of `taps` consecutive rows to have all its groups
// at once. Each slot remembers which group it holds, so a group that was overwritten is simply
// filtered again; windows move down, so that is rare.
uint32_t ring_groups(uint32_t taps) { return (taps + kGroupRows - 1) / kGroupRows + 1; }

// Strips of output columns [begin, end): each as wide as the ring budget allows, and narrower
// where the source columns it reads would not fit the expansion budget (at least one column).
std::vector<Strip> make_strips(const AxisWeights& columns, uint32_t begin, uint32_t end, uint32_t row_taps,
                               uint32_t lanes) {
    const size_t per_column = size_t{ring_groups(row_taps)} * kGroupRows * lanes * sizeof(float);
    const size_t per_source_column = size_t{kGroupRows} * lanes * sizeof(float);
    const uint32_t widest = static_cast<uint32_t>(std::max<size_t>(kRingBudget / per_column, 16));
    std::vector<Strip> strips;
    for (uint32_t b = begin; b < end;) {
        // Window starts mostly grow along an axis, but a dropped near-zero first weight can put
        // one a pixel after its right neighbour's: take the lowest start and the highest end.
        uint32_t low = columns.start[b];
        uint32_t high = low + columns.taps;
        uint32_t e = b + 1;
        for (; e < end && e - b < widest; ++e) {
            const uint32_t l = std::min(low, columns.start[e]);
            const uint32_t h = std::max(high, columns.start[e] + columns.taps);
            if (size_t{h - l} * per_source_column > kSpanBudget) break;
            low = l;
            high = h;
        }
        strips.push_back({b, e, low, high - low});
        b = e;
    }
    return strips;
}

struct BandScratch {
    std::vector<float> expanded;      ///< one interleaved group of source rows
    std::vector<float> ring;          ///< filtered rows, ring_groups x kGroupRows of them
    std::vector<int64_t> ring_group;  ///< which group each slot holds, -1 for none
    std::vector<const float*> window;
};

BandScratch make_scratch(const std::vector<Strip>& strips, uint32_t row_taps, uint32_t lanes) {
    size_t widest_out = 0;
    size_t widest_in = 0;
    for (const Strip& s : strips) {
        widest_out = std::max<size_t>(widest_out, s.end - s.begin);
        widest_in = std::max<size_t>(widest_in, s.span);
    }
    BandScratch scratch;
    scratch.expanded.resize(widest_in * kGroupRows * lanes);
    scratch.ring.resize(size_t{ring_groups(row_taps)} * kGroupRows * widest_out * lanes);
    scratch.ring_group.resize(ring_groups(row_taps));
    scratch.window.resize(row_taps);
    return scratch;
}

void run_band(const ResampleJob& job, const RowPasses& passes, const std::vector<Strip>& strips, uint32_t y0,
              uint32_t y1, BandScratch& scratch) {
    const AxisWeights& cx = *job.columns;
    const AxisWeights& ry = *job.rows;
    const uint32_t lanes = job.format.lanes();
    const uint32_t channels = job.format.channels;
    const uint32_t taps = ry.taps;
    const uint32_t groups = ring_groups(taps);
    const size_t row_bytes = size_t{cx.out_size} * channels;
    for (const Strip& strip : strips) {
        const size_t ring_stride = size_t{strip.end - strip.begin} * lanes;
        std::fill(scratch.ring_group.begin(), scratch.ring_group.end(), -1);
        for (uint32_t y = y0; y < y1; ++y) {
            const uint32_t first = ry.start[y];
            for (uint32_t k = 0; k < taps; ++k) {
                const uint32_t r = first + k;
                const uint32_t group = r / kGroupRows;
                const uint32_t slot = group % groups;
                float* slot_rows = scratch.ring.data() + size_t{slot} * kGroupRows * ring_stride;
                if (scratch.ring_group[slot] != group) {
                    // Rows past the bottom of the image repeat the last row; nothing reads them.
                    const uint8_t* src[kGroupRows];
                    float* filtered[kGroupRows];
                    for (uint32_t j = 0; j < kGroupRows; ++j) {
                        const uint64_t row = std::min<uint64_t>(uint64_t{group} * kGroupRows + j, job.source_height - 1);
                        src[j] = job.source + (row * job.source_width + strip.origin) * channels;
                        filtered[j] = slot_rows + j * ring_stride;
                    }
                    passes.expand(src, strip.span, job.format, scratch.expanded.data());
                    passes.horizontal(scratch.expanded.data(), strip.origin, cx, lanes, strip.begin, strip.end,
                                      filtered);
                    scratch.ring_group[slot] = group;
                }
                scratch.window[k] = slot_rows + (r % kGroupRows) * ring_stride;
            }
            passes.vertical(scratch.window.data(), ry.weights.data() + size_t{y} * taps, taps,
                            strip.end - strip.begin, job.format,
                            job.target + uint64_t{y} * row_bytes + size_t{strip.begin} * channels);
        }
    }
}

}  // namespace

uint32_t automatic_thread_count(const ResampleJob& job) {
    const AxisWeights& cx = *job.columns;
    const AxisWeights& ry = *job.rows;
    const uint64_t work = uint64_t{cx.out_size} * ry.out_size * ry.taps + uint64_t{ry.source_span} * cx.out_size * cx.taps;
    const uint64_t hardware = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<uint32_t>(std::clamp<uint64_t>(work / kWorkPerThread, 1, hardware));
}

void run_resample(const ResampleJob& job, const RowPasses& passes, uint32_t threads) {
    const AxisWeights& cx = *job.columns;
    const AxisWeights& ry = *job.rows;
    threads = std::max(threads, 1u);
    // Work is split into tiles: bands of output rows times ranges of output columns. A band
    // filters again the source rows its window shares with the band above, so bands are halved
    // while that repeated share would pass a quarter of the source rows; the threads left over
    // split the columns instead (a wide, short target such as a strip thumbnail).
    uint32_t bands = std::min(threads, ry.out_size);
    while (bands > 1 && uint64_t{bands} * ry.taps > ry.source_span / 4) bands /= 2;
    const uint32_t ranges = std::clamp<uint32_t>(threads / bands, 1, cx.out_size);
    std::vector<std::vector<Strip>> strips(ranges);
    for (uint32_t r = 0; r < ranges; ++r) {
        strips[r] = make_strips(cx, static_cast<uint32_t>(uint64_t{cx.out_size} * r / ranges),
                                static_cast<uint32_t>(uint64_t{cx.out_size} * (r + 1) / ranges), ry.taps,
                                job.format.lanes());
    }
    // Each tile takes its own scratch memory, on its own thread, so that the pages are first
    // touched in parallel.
    run_bands(bands * ranges, [&](uint32_t tile) {
        const uint32_t b = tile / ranges;
        const std::vector<Strip>& own = strips[tile % ranges];
        BandScratch scratch = make_scratch(own, ry.taps, job.format.lanes());
        run_band(job, passes, own, static_cast<uint32_t>(uint64_t{ry.out_size} * b / bands),
                 static_cast<uint32_t>(uint64_t{ry.out_size} * (b + 1) / bands), scratch);
    });
}

void run_bands(uint32_t bands, const std::function<void(uint32_t)>& band) {
    std::atomic<bool> out_of_memory = false;
    auto guarded = [&](uint32_t b) {
        try {
            band(b);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
    };
    std::vector<std::thread> workers;
    std::vector<uint32_t> unstarted;
    workers.reserve(bands);
    unstarted.reserve(bands);
    for (uint32_t b = 1; b < bands; ++b) {
        try {
            workers.emplace_back(guarded, b);
        } catch (const std::system_error&) {
            unstarted.push_back(b);  // no thread to be had: the calling thread does this band
        }
    }
    guarded(0);
    for (uint32_t b : unstarted) guarded(b);
    for (std::thread& t : workers) t.join();
    if (out_of_memory) throw std::bad_alloc();
}

std::vector<uint8_t> allocate_target(size_t bytes, uint32_t threads) {
    std::vector<uint8_t> target;
    if (bytes >= kPrefaultBytes && threads > 1) {
        // A vector zero-fills its bytes on one thread, and for a large buffer that is mostly the
        // kernel supplying fresh pages one fault at a time. Touching the reserved storage from
        // every thread first (uint8_t storage from the allocator holds implicitly created
        // bytes) makes the zero-fill that follows a plain memset.
        target.reserve(bytes);
        uint8_t* base = target.data();
        run_bands(threads, [&](uint32_t b) {
            const size_t begin = bytes * b / threads;
            const size_t end = bytes * (b + 1) / threads;
            std::memset(base + begin, 0, end - begin);
        });
    }
    target.resize(bytes);
    return target;
}

}  // namespace morvane::imaging::resample
