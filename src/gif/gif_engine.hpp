// The GIF merge and export engine: one or several input GIFs and one set of edits become one
// output GIF in memory (several inputs first merged on the first one's canvas behind a
// transparent anchor frame), optionally searched for a byte budget; and the export that writes it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gif/edit_pass.hpp"
#include "gif/gif_manager.hpp"
#include "gif/gif_parser.hpp"
#include "gif/records.hpp"
#include "imaging/batch/cancel_flag.hpp"

namespace morvane::gif {

inline constexpr uint64_t kMaxMergedGifFrames = 4000;
inline constexpr uint32_t kGifExportTimeoutS = 180;
inline constexpr std::string_view kGifWorkFolder = "gif-tmp";
inline constexpr std::string_view kTargetUnreachableWarning = "could not reach target size; returning smallest result";

/// The fixed 1×1 transparent GIF that holds frame 0 of a merge, so every clip can be placed with
/// its own position and disposal.
extern const std::array<uint8_t, 43> kTransparentAnchorGif;

struct GifEngineResult {
    GifInfo source;  ///< of the single input, or of the merged inputs
    GifPassOutput output;
    uint64_t dropped_for_min_delay = 0;
    uint16_t effective_lossy = 0;
    std::optional<uint16_t> effective_colors;
    std::vector<std::string> warnings;
};

/// The lossy level and optional colour limit of one quality (clamped to 10..100).
std::pair<uint16_t, std::optional<uint16_t>> gif_lossy_for_quality(uint8_t quality);

/// The private work folder `name` for GIF jobs: under the per-user cache folder when it is known,
/// else under one folder made by mkdtemp for this process (never a fixed shared name in the
/// system temporary folder, where another local user could plant links).
std::expected<std::filesystem::path, std::string> gif_work_dir(
    const std::expected<std::filesystem::path, std::string>& cache_dir, std::string_view name);

/// Makes `dir` (and its parents) and leaves it a real folder of ours with mode 0700. Failure:
/// "cannot create GIF work directory: {cause}".
std::expected<void, std::string> prepare_gif_work_dir(const std::filesystem::path& dir);

/// Writes a work file of the engine (created or truncated); the failure is the cause alone.
std::expected<void, std::string> write_gif_work_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

/// Merges, plans and re-encodes. An input whose frames lean on the frames before them is composed
/// first (gif_compose.hpp) when the plan chooses among its frames or it is merged, so every output
/// frame shows what the source showed. Every temporary file is deleted whether or not it succeeds.
std::expected<GifEngineResult, std::string> gif_merge_export(std::span<const std::filesystem::path> inputs,
                                                             const std::filesystem::path& work_dir,
                                                             const GifEditParams& params, bool single_thread,
                                                             const imaging::CancelFlag& cancel, uint32_t timeout_s);

/// The same edits with every edited frame written whole to its own file, named after
/// `output_prefix` as `--explode` names them, numbers rising in frame order (the frame splitter's
/// source): one re-encoder run while the frames keep their order, else an edited GIF exploded by a
/// second run. No target-size search: the lossy level and colour limit apply as given. Every
/// temporary file of the engine is deleted; the frame files are the caller's.
std::expected<void, std::string> gif_merge_explode(std::span<const std::filesystem::path> inputs,
                                                   const std::filesystem::path& work_dir, const GifEditParams& params,
                                                   const imaging::CancelFlag& cancel, uint32_t timeout_s,
                                                   const std::filesystem::path& output_prefix);

/// The clips of a job: `inputs` when not empty (in order, `input` not added), else `input` alone.
std::vector<std::filesystem::path> gif_job_inputs(const std::string& input, std::span<const std::string> inputs);

/// The reply of an export or preview that wrote `engine`'s bytes to `output`.
GifExportResult gif_export_result(std::string input, const std::filesystem::path& output, GifEngineResult engine,
                                  uint64_t elapsed_ms);

/// The body of `gif_export`: refuses an output naming one of the inputs, runs the engine under a
/// new job of `manager` and writes the bytes through output placement.
std::expected<GifExportResult, std::string> export_gif_file(const GifExportRequest& request,
                                                            const std::filesystem::path& work_dir, GifManager& manager);

}  // namespace morvane::gif
