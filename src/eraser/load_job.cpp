/*
 * Decodes an image file into pixels and installs it as the manager's open session. The job reads
 * and checks the source, builds the whole session and any display copy, fills in the reply, and
 * only then takes the manager's session slot. Failures on the way therefore return while the
 * earlier session is still open. The reply has to be filled before the session is moved into the
 * slot.
 */
#include "eraser/load_job.hpp"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "imaging/encoders/encoders.hpp"
#include "imaging/display_copy.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/replace_file.hpp"
#include "imaging/request_background.hpp"
#include "imaging/source_file.hpp"

namespace morvane::eraser {

namespace {

// The limit itself passes: 10000 x 10000 pixels load, 10001 x 10000 do not.
constexpr uint64_t kMaxPixels = 100'000'000;

// A 3-page, 16-bit source gives "3 pages" then "16-bit"; one page at 8 bits gives an empty list.
std::vector<imaging::ConversionWarning> eraser_load_warnings(const imaging::ImageHeader& header) {
    std::vector<imaging::ConversionWarning> warnings;
    if (header.pages > 1) {
        warnings.push_back({imaging::ConversionWarningCode::MultiPage, std::to_string(header.pages) + " pages"});
    }
    if (header.bit_depth > 8) {
        warnings.push_back({imaging::ConversionWarningCode::BitDepth, std::to_string(header.bit_depth) + "-bit"});
    }
    return warnings;
}

}  // namespace

std::expected<EraserLoadResult, std::string> eraser_load_job(
    EraserManager& manager, const std::string& path, const std::expected<std::filesystem::path, std::string>& preview_dir) {
    auto bytes = imaging::read_source_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const uint64_t bytes_in = bytes->size();
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // Swapping with an empty vector releases the file's memory now, which clear() would not; the
    // size was saved above for the reply.
    std::vector<uint8_t>().swap(*bytes);
    const uint32_t width = loaded->image.width;
    const uint32_t height = loaded->image.height;
    if (width == 0 || height == 0) return std::unexpected(std::string("image has empty dimensions"));
    // The product is widened first: in 32 bits, 65536 x 65536 would wrap to 0 and pass.
    if (uint64_t{width} * height > kMaxPixels) {
        return std::unexpected("image dimensions " + std::to_string(width) + "\u00d7" + std::to_string(height) +
                               " exceed the maximum supported size");
    }
    const bool needs_display_copy = !imaging::shown_by_web_view(loaded->header.format);
    // A missing preview folder fails only the formats that need a display copy.
    if (needs_display_copy && !preview_dir) return std::unexpected(preview_dir.error());

    EraserImageSession session;
    session.id = "eraser-" + std::to_string(manager.next_session_number());
    session.source_path = path;
    session.opaque = !imaging::has_translucent_pixel(loaded->image.pixels);
    // The working picture is copied before the next line moves the pixels away, so edits to it
    // leave the loaded one intact. After that move only the header of the decoded result is still
    // used.
    session.working = std::make_shared<imaging::RgbaImage>(loaded->image);
    session.loaded = std::make_shared<const imaging::RgbaImage>(std::move(loaded->image));
    session.width = width;
    session.height = height;
    if (needs_display_copy) {
        auto copy = imaging::write_display_copy(*session.loaded, *preview_dir, session.id,
                                                {"cannot create eraser preview directory: ", "cannot write eraser preview file: "});
        if (!copy) return std::unexpected(std::move(copy.error()));
        session.display_file = *copy;
    }

    EraserLoadResult result;
    result.session_id = session.id;
    result.path = path;
    result.width = width;
    result.height = height;
    result.source_format = loaded->header.format;
    result.bytes_in = bytes_in;
    result.warnings = eraser_load_warnings(loaded->header);
    if (session.display_file) result.display_path = session.display_file->string();

    std::optional<EraserImageSession> pending(std::move(session));
    const bool installed = manager.with_image_session([&](std::optional<EraserImageSession>& open) {
        if (open) open->destroy();
        open = std::move(pending);
        // A moved-from optional still counts as holding a value, so it is reset to show that the
        // session was handed over.
        pending.reset();
    });
    if (!installed) {
        // Still holding a value means the callback did not take the session, so it is destroyed
        // here.
        if (pending) pending->destroy();
        return std::unexpected(std::string(kImageSessionPoisoned));
    }
    return result;
}

}  // namespace morvane::eraser
