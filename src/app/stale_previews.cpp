/*
 * Joins the cache folder with the folder name each of the four tools declares, then hands every
 * path to the shared stale-file removal with one common age limit, in turn.
 */
#include "app/stale_previews.hpp"

#include <string_view>

#include "cutout/load_job.hpp"
#include "eraser/load_job.hpp"
#include "gif/gif_preview.hpp"
#include "imaging/output/stale_files.hpp"
#include "outline/prepare.hpp"

namespace morvane::app {

void sweep_stale_previews(const std::filesystem::path& cache_dir) {
    for (const std::string_view folder : {outline::kOutlinePreviewFolder, gif::kGifPreviewFolder,
                                         cutout::kCutoutPreviewFolder, eraser::kEraserPreviewFolder})
        imaging::remove_stale_files(cache_dir / folder, kStalePreviewAge);
}

}  // namespace morvane::app
