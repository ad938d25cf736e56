// The two wordings of a writer failure.
#include "app/reply_values.hpp"

#include <algorithm>
#include <array>

namespace morvane::app {
namespace {

// The commands whose writer failure reads "JSON error: {message}".
constexpr std::array<std::string_view, 26> prefixed_writer_failure = {
    "upscale_images", "remove_bg_images", "white_bg_prepare", "white_bg_images", "outline_prepare",
    "outline_contour_paths", "outline_images", "outline_copy", "cutout_load_image", "cutout_hover_preview",
    "cutout_predict_mask", "cutout_refine_matte", "cutout_export", "convert_image", "convert_images",
    "resize_image", "resize_images", "crop_alpha_snap_targets", "detect_subject_bounds",
    "detect_subjects_batch", "rotate_image", "rotate_images", "split_image", "split_images", "stitch_images",
    "stitch_copy_clipboard",
};

}  // namespace

// Matches the whole command name, case included, and treats every unlisted name as Bare.
// "convert_images" is in the list and gives Prefixed; "compress_images" is not and gives Bare. A
// renamed command must be renamed in the list too, or its failure text silently loses the prefix.
WriterFailure writer_failure_for(std::string_view command) {
    const bool prefixed = std::find(prefixed_writer_failure.begin(), prefixed_writer_failure.end(), command) !=
                          prefixed_writer_failure.end();
    return prefixed ? WriterFailure::Prefixed : WriterFailure::Bare;
}

// For the message "bad value", Bare returns it unchanged and Prefixed gives "JSON error: bad
// value".
std::string writer_failure_text(WriterFailure style, std::string message) {
    if (style == WriterFailure::Bare) return message;
    return "JSON error: " + message;
}

}  // namespace morvane::app
