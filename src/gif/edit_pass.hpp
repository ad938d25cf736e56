// The one edit pass of the GIF engine: the re-encoder's arguments for crop, turn, flip, resize,
// loop, optimisation, lossy level, colour limit and frame plan over one prepared input, and the
// run that brings the output back (bytes and its walked facts).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gif/frame_plan.hpp"
#include "gif/gif_parser.hpp"
#include "gif/records.hpp"
#include "imaging/batch/cancel_flag.hpp"

namespace morvane::gif {

/// Longest frame-selection argument list (one separator per argument counted) before delays are
/// rounded to even numbers, which lets more frames share a range.
inline constexpr size_t kFrameArgsCharLimit = 1'000'000;

/// Frames × frame pixels that one run may hold; gifsicle keeps every frame whole once it unpacks.
inline constexpr uint64_t kMaxGifFrameDataPixels = 2'000'000'000;

struct GifPassContext {
    uint32_t timeout_s = 180;
    std::string input_arg;  ///< gifsicle_path_arg of the input
    std::filesystem::path work_dir;
    GifInfo source;
    GifEditParams params;
    GifFramePlan plan;
    uint64_t frame_offset = 0;  ///< 1 when frame 0 of the input is the merge anchor
    imaging::CancelFlag cancel;
    bool single_thread = false;
    /// Every output frame written whole: unoptimised input, no output optimisation (the frame
    /// splitter's staged GIF, exploded by a run of its own).
    bool whole_frames = false;
    /// Every output frame written whole to its own file named after the output (the frame
    /// splitter's form): whole frames, one file each.
    bool explode = false;
};

struct GifPassOutput {
    std::vector<uint8_t> bytes;
    GifInfo info;
};

/// The pixel size the pass will write (crop, turn and resize applied to the source screen).
struct GifSize {
    uint64_t width = 0;
    uint64_t height = 0;
};
GifSize planned_gif_output_size(const GifInfo& source, const GifEditParams& params);

/// Refuses, before any run, work whose frames × larger frame pixels exceed the 2-gigapixel limit
/// ("GIF frame data ({n} frames of {w}x{h}) exceeds the 2-gigapixel safety limit").
std::expected<void, std::string> check_gif_frame_budget(uint64_t frames, uint64_t w, uint64_t h);

/// The output size within the walker's limits and the pass's frame data within the budget.
std::expected<void, std::string> check_gif_pass_budget(const GifPassContext& ctx);

/// The arguments of one pass writing to `output_arg`.
std::vector<std::string> gifsicle_pass_args(const GifPassContext& ctx, uint16_t lossy,
                                            std::optional<uint16_t> colors, const std::string& output_arg);

/// "-d", "{delay}", "#{first}[-{last}]" per run of equal delays over consecutive frames (either
/// direction); past `limit` characters the delays are rounded up to even numbers once.
std::vector<std::string> frame_selection_args(std::span<const FrameDelay> entries,
                                              size_t limit = kFrameArgsCharLimit);

/// Runs the pass into a temporary file of the work folder, reads and walks it, deletes it.
std::expected<GifPassOutput, std::string> run_gifsicle_pass(const GifPassContext& ctx, uint16_t lossy,
                                                            std::optional<uint16_t> colors);

}  // namespace morvane::gif
