/*
 * Encodes the PNG in memory before touching the disk, so an image that cannot be encoded leaves no
 * new folder or file behind, and the first step to fail ends the call with its cause.
 */
#include "imaging/display_copy.hpp"

#include <system_error>

#include "imaging/encoders/encoders.hpp"
#include "imaging/output/replace_file.hpp"

namespace morvane::imaging {

bool shown_by_web_view(SourceFormat format) {
    return format == SourceFormat::Jpeg || format == SourceFormat::Png || format == SourceFormat::Webp;
}

std::expected<std::filesystem::path, std::string> write_display_copy(const RgbaImage& image,
                                                                     const std::filesystem::path& folder,
                                                                     const std::string& session_id, DisplayCopyTexts texts) {
    auto png = encode_png(image);
    if (!png) return std::unexpected(png.error());
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    // A folder that already exists sets no error, so later copies pass here too; only the error
    // code is tested, as the call's bool would be false for an existing folder.
    if (failed) return std::unexpected(std::string(texts.cannot_create_folder) + failed.message());
    const std::filesystem::path target = folder / (session_id + "-source.png");
    if (auto written = replace_file_contents(target, *png); !written) {
        return std::unexpected(std::string(texts.cannot_write) + written.error());
    }
    return target;
}

}  // namespace morvane::imaging
