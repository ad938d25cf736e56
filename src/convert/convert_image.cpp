// convert_image_file: the same read-decode-encode-place road as the other pixel tools, with the
// warnings a user needs when something of the source could not be carried over.
#include "convert/convert_image.hpp"

#include <cstdio>
#include <span>

#include "imaging/colour_strings.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/source_file.hpp"
#include "imaging/tool_quality.hpp"

namespace morvane::convert {
namespace {

// Blank after trimming Unicode white space: no line of the text is left with anything in it.
bool is_blank(std::string_view text) { return !imaging::next_trimmed_line(text).has_value(); }

std::string hex_text(imaging::RgbColor c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

bool any_translucent(std::span<const uint8_t> rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return true;
    return false;
}

}  // namespace

std::expected<ConvertResult, std::string> convert_image_file(const ConvertRequest& request) {
    const imaging::Stopwatch clock;
    const std::filesystem::path input(request.input), output(request.output);
    if (auto paths = imaging::check_request_paths(input, output); !paths) return std::unexpected(paths.error());

    imaging::RgbColor background = imaging::kWhite;
    if (request.background && !is_blank(*request.background)) {
        auto parsed = imaging::parse_hex_color(*request.background);
        if (!parsed) return std::unexpected(parsed.error());
        background = *parsed;
    }

    auto source = imaging::read_source_file(input);
    if (!source) return std::unexpected(source.error());
    const uint8_t quality = imaging::clamp_tool_quality(request.quality);
    auto loaded = imaging::load_image_rgba(*source, true);
    if (!loaded) return std::unexpected(loaded.error());
    const imaging::RgbaImage& image = loaded->image;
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

    const std::span<const uint8_t> icc =
        loaded->icc_profile ? std::span<const uint8_t>(*loaded->icc_profile) : std::span<const uint8_t>();
    std::expected<std::vector<uint8_t>, std::string> bytes;
    switch (request.format) {
        case OutputFormat::Png:
            bytes = imaging::encode_png(image, icc);
            result.lossless = true;
            break;
        case OutputFormat::Webp:
            bytes = imaging::encode_webp(image, quality, icc);
            result.quality = quality;
            break;
        case OutputFormat::Jpeg:
            if (any_translucent(image.pixels))
                result.warnings.push_back({ConversionWarningCode::AlphaFlattened, hex_text(background)});
            bytes = imaging::encode_jpeg(imaging::flatten_onto_color(image, background), quality, icc);
            result.quality = quality;
            break;
    }
    if (!bytes) return std::unexpected(bytes.error());

    auto written = imaging::unique_output_path(output, *bytes, request.overwrite);
    if (!written) return std::unexpected(written.error());
    result.output = imaging::lossy_utf8(written->native());
    result.bytes_out = bytes->size();
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

}  // namespace morvane::convert
