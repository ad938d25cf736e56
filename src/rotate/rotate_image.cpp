/*
 * Turns and mirrors one image file, from the bytes on disk to the written result. The source is
 * read and decoded, the request is checked against what the decode found, and the turn and both
 * mirrors are applied as a single EXIF orientation before encoding. Whether the output names the
 * input is settled first and steers the rest: extra refusals, whether EXIF is kept, and how the
 * file is written. Writing comes last, so an earlier failure leaves the disk untouched. Calls
 * share only the atomic counter that numbers temporary files.
 */
#include "rotate/rotate_image.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <span>
#include <utility>

#include "imaging/encoders/encode_for_format.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/exif/pixel_dimensions.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/orientation_transform.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/output/replace_file.hpp"
#include "imaging/request_background.hpp"
#include "imaging/source_file.hpp"
#include "imaging/tool_quality.hpp"
#include "rotate/rotate_flip.hpp"

namespace morvane::rotate {
namespace {

namespace fs = std::filesystem;

// Upper bound handed to the in-place replacement, so name collisions end in an error rather than
// an endless search.
constexpr uint32_t kTemporaryNameAttempts = 1000;
// Bits per channel above which the source's precision is lost in 8-bit output.
constexpr uint8_t kBitDepthWarningAbove = 15;

// Shared by every call of the process; each name tried takes the next value.
std::atomic<uint64_t> temporary_counter{0};

// A source format without a case here matches no output format, so such a file cannot be
// overwritten in place.
bool same_format(SourceFormat source, OutputFormat output) {
    switch (output) {
        case OutputFormat::Jpeg: return source == SourceFormat::Jpeg;
        case OutputFormat::Png: return source == SourceFormat::Png;
        case OutputFormat::Webp: return source == SourceFormat::Webp;
    }
    return false;
}

}  // namespace

// The process id keeps two processes working in one folder apart; the number keeps calls within
// one process apart.
std::string rotate_temporary_name(uint64_t n) {
    return ".morvane-rotate-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

std::expected<RotateResult, std::string> rotate_image_file(const RotateRequest& request) {
    const imaging::Stopwatch clock;
    const fs::path input(request.input), output(request.output);
    const bool in_place = imaging::same_file_path(output, input);
    if (in_place && !request.overwrite) return std::unexpected(std::string("refusing to overwrite the source image"));

    // The colour is parsed before the file is read, and for every output format, so a bad value
    // fails even a PNG request.
    auto background = imaging::request_background(request.background);
    if (!background) return std::unexpected(background.error());

    auto source = imaging::read_source_file(input);
    if (!source) return std::unexpected(source.error());
    auto loaded = imaging::load_image_rgba(*source, true);
    if (!loaded) return std::unexpected(loaded.error());
    const imaging::ImageHeader& header = loaded->header;

    // Page count and real format are known only from the decoded header, so these refusals cannot
    // come before the read.
    if (in_place) {
        const std::string refusal = "cannot overwrite " + request.output + " in place: ";
        if (header.pages > 1) return std::unexpected(refusal + "animated or multi-page image");
        if (!same_format(header.format, request.format))
            return std::unexpected(refusal + "output format differs from the source");
    }
    // Only an in-place overwrite hands on the source's EXIF; the source bytes go before encoding.
    std::optional<std::vector<uint8_t>> exif;
    if (in_place) exif = imaging::extract_exif_upright(*source);
    // The size must be taken, and the EXIF block extracted, before the next statement replaces the
    // buffer with an empty one.
    const uint64_t bytes_in = source->size();
    source = std::vector<uint8_t>();

    RotateResult result;
    result.input = request.input;
    result.overwritten = in_place;
    result.source_format = header.format;
    result.format = request.format;
    result.bytes_in = bytes_in;
    result.source_width = loaded->image.width;
    result.source_height = loaded->image.height;

    // For example, 450 degrees reduces to 90, and with flip_h the table gives orientation 5.
    // Orientations 5 to 8 include a quarter turn, so a 4000x3000 picture becomes 3000x4000.
    const uint16_t orientation = rotate_flip_orientation(request.rotate, request.flip_h, request.flip_v);
    if (orientation == 0) return std::unexpected(unsupported_angle_text(request.rotate));
    const bool swaps_sides = orientation >= 5;
    const uint32_t width = swaps_sides ? loaded->image.height : loaded->image.width;
    const uint32_t height = swaps_sides ? loaded->image.width : loaded->image.height;
    // The final size is known without touching pixels, so a picture too large for the format is
    // refused before the turn and the encoding.
    if (auto ok = imaging::check_output_dimensions(request.format, width, height); !ok)
        return std::unexpected(ok.error());
    result.width = width;
    result.height = height;
    // The kept block states the size of the picture it now goes with.
    if (exif) imaging::exif::set_exif_pixel_dimensions(*exif, width, height);

    // Only a separate output can get this warning, since an in-place request with several pages
    // has already been refused.
    if (header.pages > 1) result.warnings.push_back({ConversionWarningCode::MultiPage, std::to_string(header.pages)});
    if (header.bit_depth > kBitDepthWarningAbove)
        result.warnings.push_back({ConversionWarningCode::BitDepth, std::to_string(header.bit_depth)});

    const uint8_t quality = imaging::clamp_tool_quality(request.quality);
    // This span and the EXIF one below only view their vectors, so both owners must outlive the
    // encode. Moving the picture out of the loaded record leaves its profile in place.
    const std::span<const uint8_t> icc =
        loaded->icc_profile ? std::span<const uint8_t>(*loaded->icc_profile) : std::span<const uint8_t>();
    const std::span<const uint8_t> exif_block = exif ? std::span<const uint8_t>(*exif) : std::span<const uint8_t>();
    // The turn runs on every processor into the picture's own buffer; the encoders then read the
    // rows where they are.
    const imaging::RgbaImage turned = imaging::apply_exif_orientation(std::move(loaded->image), orientation);
    auto bytes = imaging::encode_for_format(request.format, turned, quality, *background, icc, exif_block);
    loaded->image = imaging::RgbaImage{};
    if (!bytes) return std::unexpected(bytes.error());
    if (request.format == OutputFormat::Png) result.lossless = true;
    else result.quality = quality;
    if (bytes->flattened)
        result.warnings.push_back({ConversionWarningCode::AlphaFlattened, imaging::hex_color_text(*background)});

    if (in_place) {
        // Each call of the lambda takes a fresh number, so a retry never repeats a name and
        // parallel workers never share one. The counter starts at 0 and the added 1 makes the
        // first name end in 1.
        const imaging::TemporaryNaming naming{[] { return rotate_temporary_name(temporary_counter.fetch_add(1) + 1); },
                                              kTemporaryNameAttempts};
        if (auto replaced = imaging::replace_file_in_steps(output, bytes->bytes, naming); !replaced)
            return std::unexpected(imaging::replace_failure_message(replaced.error(), request.output));
        result.output = imaging::lossy_utf8(request.output);
    } else {
        // The path returned here is reported instead of the requested one, because the placement
        // decides where the file goes.
        auto written = imaging::unique_output_path(output, bytes->bytes, request.overwrite);
        if (!written) return std::unexpected(written.error());
        result.output = imaging::lossy_utf8(written->native());
    }
    result.bytes_out = bytes->bytes.size();
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

}  // namespace morvane::rotate
