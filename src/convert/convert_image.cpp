// convert_image_file: the same read-decode-encode-place road as the other pixel tools, with the
// warnings a user needs when something of the source could not be carried over.
#include "convert/convert_image.hpp"

#include <span>
#include <utility>

#include "imaging/encoders/encode_for_format.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/request_background.hpp"
#include "imaging/source_file.hpp"
#include "imaging/tool_quality.hpp"

namespace morvane::convert {

// Converts one file in a single pass, where each step returns its error at once and the output is
// placed only after all others have succeeded. Path and colour checks come first because they need
// no file data, then reading, decoding, the size check and encoding. The result record is filled
// along the way from the decoded header, the encoder's answer and the path finally written.
std::expected<ConvertResult, std::string> convert_image_file(const ConvertRequest& request) {
    const imaging::Stopwatch clock;
    const std::filesystem::path input(request.input), output(request.output);
    if (auto paths = imaging::check_request_paths(input, output); !paths) return std::unexpected(paths.error());

    // Parsed whatever the output format, so an invalid colour also fails a PNG or WebP request.
    auto background = imaging::request_background(request.background);
    if (!background) return std::unexpected(std::move(background.error()));

    auto source = imaging::read_source_file(input);
    if (!source) return std::unexpected(source.error());
    // A requested 0 becomes 10 and 255 becomes 100; the result reports this clamped value.
    const uint8_t quality = imaging::clamp_tool_quality(request.quality);
    auto loaded = imaging::load_image_rgba(*source, true);
    if (!loaded) return std::unexpected(loaded.error());
    const imaging::RgbaImage& image = loaded->image;
    // Checked on the decoded size before encoding, so a picture too large for the format costs no
    // encode.
    if (auto ok = imaging::check_output_dimensions(request.format, image.width, image.height); !ok)
        return std::unexpected(ok.error());

    ConvertResult result;
    result.input = request.input;
    result.source_format = loaded->header.format;
    result.format = request.format;
    result.bytes_in = source->size();
    result.width = image.width;
    result.height = image.height;
    result.pages = loaded->header.pages;
    result.bit_depth = loaded->header.bit_depth;
    if (loaded->header.pages >= 2)
        result.warnings.push_back({ConversionWarningCode::MultiPage, std::to_string(loaded->header.pages)});
    if (loaded->header.bit_depth >= 16)
        result.warnings.push_back({ConversionWarningCode::BitDepth, std::to_string(loaded->header.bit_depth)});

    // This is a view into loaded, which must stay alive until the encode is done.
    const std::span<const uint8_t> icc =
        loaded->icc_profile ? std::span<const uint8_t>(*loaded->icc_profile) : std::span<const uint8_t>();
    auto encoded = imaging::encode_for_format(request.format, image, quality, *background, icc);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    // Relies on the encoder's report, not on the format, so the warning appears only when
    // flattening took place.
    if (encoded->flattened)
        result.warnings.push_back({ConversionWarningCode::AlphaFlattened, imaging::hex_color_text(*background)});
    if (request.format == OutputFormat::Png) result.lossless = true;
    else result.quality = quality;

    auto written = imaging::unique_output_path(output, encoded->bytes, request.overwrite);
    if (!written) return std::unexpected(written.error());
    // Taken from the placement's answer, since the path written can differ from the one requested.
    result.output = imaging::lossy_utf8(written->native());
    result.bytes_out = encoded->bytes.size();
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

}  // namespace morvane::convert
