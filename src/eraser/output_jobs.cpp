/*
 * Encodes the session's current picture and writes it to disk, either to a requested output path
 * or as a numbered PNG for the clipboard. Both jobs begin by taking a snapshot through the session
 * lock, then encode and write from that snapshot after the locked call has returned. Each step
 * returns its error at once, so a file is written only after encoding has succeeded.
 */
#include "eraser/output_jobs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "imaging/output/replace_file.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/output/unique_fd.hpp"
#include "imaging/source_file.hpp"
#include "imaging/tool_quality.hpp"

namespace morvane::eraser {

namespace {

// Shares ownership of the picture, so it stays alive while a job encodes it even if the session is
// replaced meanwhile. The source path is a copy for the same reason.
struct Snapshot {
    std::shared_ptr<const imaging::RgbaImage> picture;
    std::filesystem::path source;
};

std::expected<Snapshot, std::string> snapshot_of(EraserManager& manager, std::string_view id) {
    return lock_eraser_session(manager, id, kSessionExpired,
                               [](EraserImageSession& session) -> std::expected<Snapshot, std::string> {
                                   return Snapshot{session.snapshot(), session.source_path};
                               });
}

}  // namespace

std::expected<EraserExportResult, std::string> eraser_export_job(EraserManager& manager,
                                                                 const EraserExportRequest& request) {
    const imaging::Stopwatch clock;
    auto taken = snapshot_of(manager, request.session_id);
    if (!taken) return std::unexpected(std::move(taken.error()));
    // This reference is valid as long as the snapshot keeps its pointer, which here is until the
    // job returns.
    const imaging::RgbaImage& picture = *taken->picture;
    // Checked before the costly encoding, because a loadable picture may not fit the format: 20000
    // x 5000 is within the loader's pixel limit, but WebP stores at most 16383 pixels a side.
    if (auto fits = imaging::check_output_dimensions(request.format, picture.width, picture.height); !fits) {
        return std::unexpected(std::move(fits.error()));
    }
    // Never onto the loaded file: that gets the next free name instead.
    const bool overwrite = request.overwrite && !imaging::same_file_path(taken->source, request.output);
    // A request of 0 becomes 10 and 255 becomes 100; PNG does not use the value.
    const uint8_t quality = imaging::clamp_tool_quality(request.quality);
    std::expected<std::vector<uint8_t>, std::string> bytes;
    // A new format needs its own case here: the result starts out as a success holding an empty
    // vector, which would pass the check below.
    switch (request.format) {
        case imaging::OutputFormat::Jpeg: bytes = imaging::encode_jpeg(imaging::flatten_onto_white(picture), quality); break;
        case imaging::OutputFormat::Png: bytes = imaging::encode_png(picture); break;
        case imaging::OutputFormat::Webp: bytes = imaging::encode_webp(picture, quality); break;
    }
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto written = imaging::unique_output_path(request.output, *bytes, overwrite);
    if (!written) return std::unexpected(std::move(written.error()));
    EraserExportResult result;
    // Reports the path really written, which differs from the requested one when a free name had
    // to be found.
    result.output = imaging::lossy_utf8(written->string());
    result.width = picture.width;
    result.height = picture.height;
    result.bytes_out = bytes->size();
    result.format = request.format;
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

std::expected<std::filesystem::path, std::string> eraser_copy_job(EraserManager& manager,
                                                                  const std::filesystem::path& folder,
                                                                  std::string_view session_id) {
    // Taken first, so a failed session lookup creates no folder.
    auto taken = snapshot_of(manager, session_id);
    if (!taken) return std::unexpected(std::move(taken.error()));
    std::error_code failed;
    // An existing folder is no error, and the error code overload reports failures without
    // throwing.
    std::filesystem::create_directories(folder, failed);
    if (failed) return std::unexpected("cannot create preview dir " + folder.string() + ": " + failed.message());
    auto png = imaging::encode_png(*taken->picture);
    if (!png) return std::unexpected(std::move(png.error()));
    // Gives up this job's share of the picture before the disk write; it must stay after the
    // encoding, which reads it.
    taken->picture.reset();
    // The counter separates repeated copies of one session, as in "clipboard-eraser-3-7.png" and
    // "clipboard-eraser-3-8.png".
    const std::filesystem::path file =
        folder / ("clipboard-" + std::string(session_id) + "-" + std::to_string(manager.next_clipboard_number()) + ".png");
    if (auto written = imaging::write_new_file(file, *png, "cannot write clipboard PNG: ", "cannot write clipboard PNG: "); !written)
        return std::unexpected(std::move(written.error()));
    return file;
}

}  // namespace morvane::eraser
