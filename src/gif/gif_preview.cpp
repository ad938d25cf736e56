/*
 * Runs one preview as a job of the manager, from rendering to swapping the result in. The job
 * begins before the engine runs, so its flag can stop the render, is checked again before anything
 * is written, and goes with the new file into the swap. The file on disk is complete before the
 * manager learns of it, and the old one is deleted only after the swap succeeds.
 */
#include "gif/gif_preview.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "gif/gif_engine.hpp"
#include "gif/gifsicle_runner.hpp"
#include "imaging/source_file.hpp"

namespace morvane::gif {

std::expected<GifExportResult, std::string> render_gif_preview(const std::string& input,
                                                               std::span<const std::string> inputs,
                                                               const GifEditParams& params,
                                                               const std::filesystem::path& preview_dir,
                                                               GifManager& manager) {
    const imaging::Stopwatch clock;
    manager.set_preview_dir(preview_dir);
    const GifJobGuard job = manager.begin_job();
    const std::vector<std::filesystem::path> clips = gif_job_inputs(input, inputs);
    auto engine = gif_merge_export(clips, preview_dir, params, false, job.flag(), kGifPreviewTimeoutS);
    if (!engine) return std::unexpected(engine.error());
    if (job.cancelled()) return std::unexpected(std::string("cancelled"));

    const std::filesystem::path file = temp_gif_path(preview_dir, "preview");
    // A failed write can leave part of a file behind, so it is removed; the removal's own error is
    // dropped to report the write error.
    if (auto ok = write_gif_work_file(file, engine->output.bytes); !ok) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return std::unexpected("cannot write GIF preview: " + ok.error());
    }
    auto previous = manager.replace_preview_file(file, job.flag());
    std::error_code ignored;
    if (!previous) {
        // A newer preview began after our last check: its file is the one to keep.
        std::filesystem::remove(file, ignored);
        return std::unexpected(previous.error());
    }
    // The comparison keeps the file just written from being deleted should the manager hand back
    // the same path.
    if (*previous && *previous != file) std::filesystem::remove(**previous, ignored);
    return gif_export_result(input, file, std::move(*engine), clock.elapsed_ms());
}

}  // namespace morvane::gif
