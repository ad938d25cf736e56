// Composing a GIF's frames as a viewer shows them, in a pass of their own before the re-encoder
// chooses, reorders or drops frames: an optimised GIF stores in each frame only what changed (the
// rest cropped away or transparent), so a frame taken without the frames before it has holes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "gif/frame_plan.hpp"
#include "gif/gif_parser.hpp"
#include "imaging/batch/cancel_flag.hpp"

namespace morvane::gif {

inline constexpr std::string_view kComposedColoursReducedWarning =
    "some frames showed more than 256 colours once composed; their colours were reduced to 256";

/// Whether the plan takes every frame once and in order (delays aside).
bool keeps_every_frame_in_order(const GifFramePlan& plan, uint64_t frame_count);

/// Whether the re-encoder must be handed composed frames: when a frame reaches past the logical
/// screen (the re-encoder would grow the screen to hold it), and when frames are chosen out of
/// their order or apart from the others (`frames_chosen`) from a GIF whose frames are not
/// self-contained.
bool gif_needs_composing(const GifInfo& info, bool frames_chosen);

struct ComposedGif {
    bool colours_reduced = false;  ///< a composed frame held more than 256 colours
};

/// Writes `source` (walked as `info`) to `out` with every frame composed on the logical screen:
/// each image clipped to the screen, its transparent colour showing what lies beneath, the
/// disposal of each frame applied before the next. Every written frame covers the screen with its
/// own colour table and restores to background, so any choice or order of frames shows the same
/// pictures; delays and the loop count are kept, other extensions left out. Failures: "cancelled",
/// "cannot compose GIF frame #{i}: {cause}", "cannot write composed GIF: {cause}".
std::expected<ComposedGif, std::string> write_composed_gif(std::span<const uint8_t> source, const GifInfo& info,
                                                           const std::filesystem::path& out,
                                                           const imaging::CancelFlag& cancel);

}  // namespace morvane::gif
