// Loading, encoding and naming of one pipeline input.
#include "pipeline/pipeline_io.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <utility>

#include "compress/lossy_png.hpp"
#include "compress/target_size.hpp"
#include "imaging/encoders/encode_for_format.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/request_background.hpp"
#include "imaging/source_file.hpp"
#include "imaging/source_format.hpp"
#include "imaging/tool_quality.hpp"

namespace morvane::pipeline {
namespace {

// Turns an input file into a PipelineImageState, encodes such a state into output bytes, and works
// out the path the result gets. load_pipeline_input fills the state with pixels, source facts,
// metadata and warnings; encode_pipeline_output later reads it without changing it and returns its
// own warnings. choose_output_format links encoding and naming, as the format it settles on
// selects the encoder and is what render_output_name needs for the extension. Nothing here writes
// a file, and failures come back as texts.
std::span<const uint8_t> bytes_of(const std::optional<std::vector<uint8_t>>& block) {
    return block ? std::span<const uint8_t>(*block) : std::span<const uint8_t>();
}

void append_unreachable(const std::vector<std::string>& texts, std::vector<PipelineWarning>& warnings) {
    for (const std::string& text : texts) warnings.push_back({PipelineWarningCode::TargetUnreachable, text});
}

// The extension comes without its dot, which render_output_name adds. The return after the switch
// covers a value outside the enumerators.
std::string_view extension_of(OutputFormat format) {
    switch (format) {
        case OutputFormat::Jpeg: return "jpg";
        case OutputFormat::Png: return "png";
        case OutputFormat::Webp: return "webp";
    }
    return "jpg";
}

}  // namespace

std::expected<PipelineImageState, std::string> load_pipeline_input(const std::filesystem::path& input, bool ai,
                                                                   bool keep_metadata) {
    auto bytes = imaging::read_source_file(input);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The type is read from the content, so a GIF under another extension is refused too, and
    // before any decoding.
    if (imaging::sniff_image_content(*bytes) == imaging::ImageContent::Gif)
        return std::unexpected(std::string(kPipelineRefusesGif));
    auto loaded = imaging::load_image_rgba(*bytes, !ai);
    if (!loaded) return std::unexpected(std::move(loaded.error()));

    PipelineImageState state;
    state.source_format = loaded->header.format;
    state.bytes_in = bytes->size();
    // The source size is taken before the pixels are moved out below, and later steps that change
    // state.image do not alter it.
    state.source_width = loaded->image.width;
    state.source_height = loaded->image.height;
    if (loaded->header.pages > 1)
        state.warnings.push_back({PipelineWarningCode::MultiPage, std::to_string(loaded->header.pages)});
    // A depth of 16 gives a warning, while 8, 10 or 12 give none. Like the page warning, it
    // carries the bare number as its text and does not stop the load.
    if (loaded->header.bit_depth > 15)
        state.warnings.push_back({PipelineWarningCode::BitDepth, std::to_string(loaded->header.bit_depth)});
    if (keep_metadata) state.exif = imaging::extract_exif_upright(*bytes);
    // An AI run leaves the profile empty here, and the encoders are then given an empty span for
    // it.
    if (!ai) state.icc_profile = std::move(loaded->icc_profile);
    state.image = std::move(loaded->image);
    return state;
}

// An explicit format wins; only Original looks at the source. Both PNG choices give Png, so the
// caller must look at the requested format to tell lossy from lossless.
OutputFormat choose_output_format(PipelineFormat format, const PipelineImageState& state) {
    switch (format) {
        case PipelineFormat::Jpeg: return OutputFormat::Jpeg;
        case PipelineFormat::Png:
        case PipelineFormat::PngLossy: return OutputFormat::Png;
        case PipelineFormat::Webp: return OutputFormat::Webp;
        case PipelineFormat::Original: break;
    }
    switch (state.source_format) {
        case SourceFormat::Jpeg: return OutputFormat::Jpeg;
        case SourceFormat::Png: return OutputFormat::Png;
        case SourceFormat::Webp: return OutputFormat::Webp;
        // Any other source format is decided by the pixels as they are now, not as loaded: a step
        // that made some of them translucent turns the output from JPEG to PNG. A JPEG source
        // stays JPEG even then, and the encoder flattens it.
        default:
            return imaging::has_translucent_pixel(state.image.pixels) ? OutputFormat::Png : OutputFormat::Jpeg;
    }
}

std::expected<EncodedPipelineOutput, std::string> encode_pipeline_output(const PipelineImageState& state,
                                                                         const PipelineOutputConfig& output,
                                                                         imaging::RgbColor background) {
    EncodedPipelineOutput encoded;
    encoded.format = choose_output_format(output.format, state);
    const bool lossy_png = output.format == PipelineFormat::PngLossy;
    const imaging::RgbaImage& image = state.image;
    // The size is checked against the chosen format before any flattening or encoding is done.
    if (auto fits = imaging::check_output_dimensions(encoded.format, image.width, image.height); !fits)
        return std::unexpected(std::move(fits.error()));

    const uint8_t quality = imaging::clamp_tool_quality(output.quality);
    // Computed in 64 bits: 4,294,967,295 KiB does not fit 32.
    std::optional<uint64_t> budget;
    // A target of 0 means the same as none, and 200 becomes 204,800 bytes. With a budget the
    // search reports the quality it settled on, and the requested quality is not used.
    if (output.target_size_kb && *output.target_size_kb != 0) budget = uint64_t{*output.target_size_kb} * 1024;
    // The spans borrow the vectors in state, which must outlive the encoding. The colour profile
    // is passed on regardless of keep_metadata; only EXIF depends on it.
    const auto icc = bytes_of(state.icc_profile);
    const auto exif = output.keep_metadata ? bytes_of(state.exif) : std::span<const uint8_t>();
    std::vector<std::string> unreachable;

    switch (encoded.format) {
        case OutputFormat::Webp: {
            if (budget) {
                auto found = compress::encode_webp_to_target(image, *budget, icc, exif, unreachable);
                if (!found) return std::unexpected(std::move(found.error()));
                encoded.bytes = std::move(found->bytes);
                encoded.quality = found->quality;
            } else {
                auto bytes = imaging::encode_webp(image, quality, icc, exif);
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                encoded.bytes = std::move(*bytes);
                encoded.quality = quality;
            }
            break;
        }
        case OutputFormat::Jpeg: {
            // The test runs on the pixels before flattening, since afterwards no alpha is left to
            // find. The warning's text is the colour they are laid on.
            if (imaging::has_translucent_pixel(image.pixels))
                encoded.warnings.push_back({PipelineWarningCode::AlphaFlattened, imaging::hex_color_text(background)});
            if (budget) {
                // The target search takes RGB pixels, so this branch holds a flattened copy beside
                // the source image for as long as the search runs.
                const imaging::RgbImage flat =
                    imaging::flatten_rgba_to_rgb(image.width, image.height, image.pixels, background);
                auto found = compress::encode_jpeg_to_target(flat, *budget, icc, exif, unreachable);
                if (!found) return std::unexpected(std::move(found.error()));
                encoded.bytes = std::move(found->bytes);
                encoded.quality = found->quality;
            } else {
                // Flattened row by row inside the encoder, as every tool's JPEG output is.
                auto picture = imaging::encode_for_format(OutputFormat::Jpeg, image, quality, background, icc, exif);
                if (!picture) return std::unexpected(std::move(picture.error()));
                encoded.bytes = std::move(picture->bytes);
                encoded.quality = quality;
            }
            break;
        }
        case OutputFormat::Png: {
            // Lossless PNG uses neither the quality nor the budget: a target size has no effect
            // here and brings no warning, and encoded.quality keeps its default.
            if (!lossy_png) {
                auto bytes = imaging::encode_png(image, icc, exif);
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                encoded.bytes = std::move(*bytes);
                encoded.lossless = true;
            } else if (budget) {
                auto found = compress::quantize_png_to_target(image, *budget, icc, exif, unreachable);
                if (!found) return std::unexpected(std::move(found.error()));
                encoded.bytes = std::move(found->bytes);
                encoded.quality = found->quality;
            } else {
                auto png = compress::quantize_png(image, quality, icc, exif);
                if (!png) return std::unexpected(std::move(png.error()));
                encoded.bytes = std::move(png->bytes);
                encoded.quality = quality;
            }
            break;
        }
    }
    // Only the three target searches can add texts to this list. They become warnings after a
    // successful encode, behind any flattening warning; an early error return drops both.
    append_unreachable(unreachable, encoded.warnings);
    return encoded;
}

// The text is cleaned and trimmed again before its outer dots go, while inner dots stay: a cleaned
// ".my.photo." gives "my.photo". If nothing remains, the fallback is returned exactly as given,
// without cleaning.
std::string sanitize_name_part(std::string_view text, std::string_view fallback) {
    std::string cleaned;
    imaging::push_sanitized_name(imaging::trim_white_space(text), cleaned);
    std::string_view part = imaging::trim_white_space(cleaned);
    while (!part.empty() && part.front() == '.') part.remove_prefix(1);
    while (!part.empty() && part.back() == '.') part.remove_suffix(1);
    if (part.empty()) return std::string(fallback);
    // The part is a view into the local string, so it has to be copied before that string is
    // destroyed.
    return std::string(part);
}

std::string utc_date_text(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto epoch = system_clock::time_point{};
    // Times before the clock's epoch are raised to it, so the year is never negative. Rounding
    // down to whole days drops the time of day, in UTC and not in local time.
    const auto day = floor<days>(now < epoch ? epoch : now);
    const year_month_day ymd{day};
    std::array<char, 32> buffer{};
    // Month and day are padded to two digits, so month 3 prints as 03 and the texts sort by date.
    // A formatting failure gives an empty text.
    const int n = std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02u", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()));
    return std::string(buffer.data(), n > 0 ? size_t(n) : 0);
}

// One pass from left to right: "{name}_{dims}" with the stem "cat" at 800 by 600 gives
// "cat_800x600". Inserted values are not scanned again, so a stem that itself contains "{date}"
// keeps it literally.
std::string fill_name_template(std::string_view name_template, std::string_view stem, std::string_view index,
                               uint32_t width, uint32_t height, std::string_view date) {
    const std::string width_text = std::to_string(width);
    const std::string height_text = std::to_string(height);
    const std::string dims = width_text + "x" + height_text;
    // The table holds views only, so the number texts above must be named variables that live
    // until the loop ends.
    const std::array<std::pair<std::string_view, std::string_view>, 6> tokens{{{"{name}", stem},
                                                                               {"{index}", index},
                                                                               {"{width}", width_text},
                                                                               {"{height}", height_text},
                                                                               {"{dims}", dims},
                                                                               {"{date}", date}}};
    std::string out;
    size_t i = 0;
    while (i < name_template.size()) {
        bool replaced = false;
        if (name_template[i] == '{') {
            for (const auto& [token, value] : tokens) {
                if (name_template.substr(i).starts_with(token)) {
                    out.append(value);
                    i += token.size();
                    replaced = true;
                    break;
                }
            }
        }
        // An unknown or unclosed token is copied character by character, its brace included. Each
        // turn consumes at least one character, so the loop ends.
        if (!replaced) out.push_back(name_template[i++]);
    }
    return out;
}

std::expected<std::filesystem::path, std::string> render_output_name(const std::filesystem::path& input,
                                                                     uint64_t index, uint32_t width, uint32_t height,
                                                                     OutputFormat format,
                                                                     const PipelineOutputConfig& output,
                                                                     std::chrono::system_clock::time_point now) {
    std::string stem = input.stem().string();
    if (stem.empty()) stem = "image";

    const unsigned digits = std::clamp<unsigned>(output.index_pad, 1, 6);
    std::string index_text = std::to_string(index + output.index_start);
    // Padding only adds zeros: index 0 with start 1 and three digits gives "001", while 1234 keeps
    // all four digits.
    if (index_text.size() < digits) index_text.insert(0, digits - index_text.size(), '0');

    const std::string_view trimmed = imaging::trim_white_space(output.name_template);
    // A blank template falls back to the default. Any other is used untrimmed, as the outer white
    // space goes when the filled name is cleaned.
    const std::string name_template = trimmed.empty() ? default_name_template() : output.name_template;
    const std::string filled = fill_name_template(name_template, stem, index_text, width, height, utc_date_text(now));
    // Cleaning follows the filling, so characters that came in with the stem are cleaned as well
    // as those of the template.
    const std::string name = sanitize_name_part(filled, stem + "_out");
    const std::string_view ext = extension_of(format);

    std::filesystem::path folder;
    switch (output.save_mode) {
        case PipelineSaveMode::SameDir:
        case PipelineSaveMode::Subfolder:
            folder = input.parent_path();
            // A bare file name has no parent path; the current folder stands in for it.
            if (folder.empty()) folder = ".";
            if (output.save_mode == PipelineSaveMode::Subfolder)
                folder /= sanitize_name_part(output.subfolder_name, kDefaultSubfolderName);
            break;
        case PipelineSaveMode::CustomDir: {
            const std::string_view dir = output.custom_dir ? imaging::trim_white_space(*output.custom_dir) : "";
            // The folder is checked again here, so this function does not depend on
            // validate_pipeline_output having run.
            if (dir.empty()) return std::unexpected(std::string(kChooseOutputFolder));
            folder = std::filesystem::path(std::string(dir));
            break;
        }
    }
    // The extension is appended as text because the name may contain dots: "v1.2" becomes
    // "v1.2.jpg", where replace_extension would give "v1.jpg".
    std::filesystem::path path = folder / (name + "." + std::string(ext));
    // Keeps the output off its own input: "cat.jpg" with the template "{name}" in the same folder
    // becomes "cat-out.jpg". The comparison is with this input alone, not with other outputs.
    if (imaging::same_file_path(path, input)) path = folder / (name + "-out." + std::string(ext));
    return path;
}

}  // namespace morvane::pipeline
