/*
 * Turns a rendered mockup into a file, either an export in the requested format or a numbered PNG
 * for the clipboard. An export passes the refusal of input screenshots, the render, the size
 * check, the encoding and the write in that order, and the first failure ends it with that step's
 * text. The refusal and the write derive the target from the same path helper, so they agree on
 * the name. Both ways take the render result by value and free its canvas once the encoded bytes
 * exist, which keeps the picture out of memory during the write.
 */
#include "mockup/export_jobs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <span>
#include <system_error>
#include <utility>

#include "imaging/output/replace_file.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/output/unique_fd.hpp"
#include "imaging/request_background.hpp"
#include "imaging/tool_quality.hpp"

namespace morvane::mockup {

namespace {

constexpr std::string_view kOverwritesRequestInput = "Refusing to overwrite the original screenshot in place";
constexpr std::string_view kOverwritesSlotInput = "Refusing to overwrite an input screenshot in place";

// The number last handed out, 0 before the first copy. It is atomic so that copies on several
// threads get different numbers.
std::atomic<uint64_t> clip_counter{0};

/// Fully transparent pixels carry no colour in the file: PNG compresses them better and no
/// hidden picture rides along.
void clear_transparent_colour(imaging::RgbaImage& canvas) {
    // The pixels are RGBA, four bytes each. (200, 30, 30, 0) becomes (0, 0, 0, 0), while (200, 30,
    // 30, 1) keeps its colour because it still shows a little.
    uint8_t* p = canvas.pixels.data();
    for (size_t i = 0, n = canvas.pixels.size() / 4; i < n; ++i, p += 4)
        if (p[3] == 0) p[0] = p[1] = p[2] = 0;
}

// The span views the caller's vector without copying it, so the optional must outlive the encoder
// call. A missing profile gives an empty span, and so does a profile of no bytes.
std::span<const uint8_t> profile_bytes(const std::optional<std::vector<uint8_t>>& profile) {
    return profile ? std::span<const uint8_t>(*profile) : std::span<const uint8_t>();
}

/// The refusal when `output` names a screenshot of the request.
std::expected<void, std::string> check_not_an_input(const MockupExportRequest& request,
                                                    const std::filesystem::path& output) {
    if (imaging::same_file_path(request.input, output)) return std::unexpected(std::string(kOverwritesRequestInput));
    // Without slots the main input is the sole screenshot to protect; with them, each slot's file
    // could be the one the export would replace.
    if (request.slots) {
        for (const MockupRenderSlot& slot : *request.slots)
            if (imaging::same_file_path(slot.input, output)) return std::unexpected(std::string(kOverwritesSlotInput));
    }
    return {};
}

// Folds ASCII capitals so that ".PNG" counts as ".png"; other bytes stay as they are, whatever the
// locale.
bool has_png_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return extension == ".png";
}

}  // namespace

imaging::OutputFormat mockup_output_format(const MockupExportRequest& request) {
    return request.config.background.mode == MockupBackgroundMode::Transparent ? imaging::OutputFormat::Png
                                                                              : request.format;
}

std::filesystem::path mockup_output_path(const MockupExportRequest& request) {
    std::filesystem::path output = request.output;
    // True when the format was changed, not merely when it is PNG. A PNG request for "a.jpg" keeps
    // its name, while a JPEG request over a transparent background turns "a.jpg" into "a.png" and
    // leaves "a.PNG" alone.
    const bool forced = mockup_output_format(request) != request.format;
    // An empty path stays empty, so the write refuses it as such instead of writing "./.png".
    if (forced && !output.empty() && output.has_filename() && !has_png_extension(output))
        output.replace_extension(".png");
    return output;
}

std::expected<std::vector<uint8_t>, std::string> encode_mockup(imaging::RgbaImage& canvas,
                                                               imaging::OutputFormat format, uint8_t quality,
                                                               const std::optional<std::vector<uint8_t>>& profile) {
    // Quality reaches the JPEG and WebP encoders; the PNG case ignores it, which is why the copy
    // can pass 0.
    switch (format) {
        case imaging::OutputFormat::Png:
            clear_transparent_colour(canvas);
            return imaging::encode_png(canvas, profile_bytes(profile));
        case imaging::OutputFormat::Jpeg:
            return imaging::encode_jpeg_flattened(canvas, !imaging::has_translucent_pixel(canvas.pixels),
                                                  imaging::RgbColor{255, 255, 255}, quality, profile_bytes(profile));
        case imaging::OutputFormat::Webp:
            return imaging::encode_webp(canvas, quality, profile_bytes(profile));
    }
    // Reached when `format` holds a value outside the three cases; the caller then gets an error
    // before anything is written.
    return std::unexpected(std::string("unknown output format"));
}

std::expected<MockupExportResult, std::string> write_mockup_export(const MockupExportRequest& request,
                                                                   MockupRenderResult rendered,
                                                                   const imaging::Stopwatch& clock) {
    const imaging::OutputFormat format = mockup_output_format(request);
    const uint8_t quality = imaging::clamp_tool_quality(request.quality);
    imaging::RgbaImage& canvas = rendered.canvas;
    // Comes before the encoding, so a canvas too large for the format is refused without the cost
    // of an encode.
    if (auto fits = imaging::check_output_dimensions(format, canvas.width, canvas.height); !fits)
        return std::unexpected(std::move(fits.error()));
    auto bytes = encode_mockup(canvas, format, quality, rendered.colour_profile);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    MockupExportResult result;
    // The size has to be taken here, because the canvas is emptied before the write.
    result.width = canvas.width;
    result.height = canvas.height;
    // The picture is in the bytes now; let its memory go before the write.
    canvas = {};
    // The returned path is the one really used. It can differ from the one aimed at when that name
    // is taken and `overwrite` is off, so the result reports this path and not the request's.
    auto written = imaging::unique_output_path(mockup_output_path(request), *bytes, request.overwrite);
    if (!written) return std::unexpected(std::move(written.error()));
    result.input = request.input;
    result.output = imaging::lossy_utf8(written->string());
    result.source_format = rendered.source_format;
    result.output_format = format;
    result.bytes_in = rendered.bytes_in;
    result.bytes_out = bytes->size();
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

std::expected<MockupExportResult, std::string> mockup_export_job(MockupManager& manager,
                                                                 const MockupExportRequest& request,
                                                                 const PreparedRasterDevices& devices) {
    // Started before the checks, so the elapsed time covers the whole job and not just the
    // encoding.
    const imaging::Stopwatch clock;
    // Runs before the render, so a refused job costs no drawing.
    if (auto fine = check_not_an_input(request, request.output); !fine) return std::unexpected(std::move(fine.error()));
    // The ".png" the transparent background asks for may name a screenshot where `output` did not.
    if (const std::filesystem::path aimed = mockup_output_path(request); aimed != std::filesystem::path(request.output)) {
        // With input "shot.png", output "shot.jpg" and a transparent background, the first check
        // passes, but the path aimed at is "shot.png", the screenshot itself, and this one refuses
        // it.
        if (auto fine = check_not_an_input(request, aimed); !fine) return std::unexpected(std::move(fine.error()));
    }
    auto rendered = render_mockup(manager, request.input, request.config, request.slots, devices);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    return write_mockup_export(request, std::move(*rendered), clock);
}

// fetch_add returns the value before the addition, so the first call gives 0 + 1 = 1. Relaxed
// order is enough: the number must be unique but publishes no other data.
uint64_t next_mockup_clip_number() { return clip_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

std::expected<std::filesystem::path, std::string> write_mockup_copy(const std::filesystem::path& folder,
                                                                    MockupRenderResult rendered) {
    // Encoded before the folder is touched, so a failed encode leaves no new folder or file
    // behind.
    auto png = encode_mockup(rendered.canvas, imaging::OutputFormat::Png, 0, rendered.colour_profile);
    if (!png) return std::unexpected(std::move(png.error()));
    rendered.canvas = {};
    std::error_code failed;
    // This overload reports failure through the error code instead of throwing; a folder that
    // already exists is no error.
    std::filesystem::create_directories(folder, failed);
    if (failed) return std::unexpected("cannot create clipboard temp dir: " + failed.message());
    // The number is drawn this late, so a copy that failed earlier uses none up. Two copies
    // running at once in this process write to different files.
    const std::filesystem::path file = folder / ("mockup-clip-" + std::to_string(next_mockup_clip_number()) + ".png");
    // A file of that name can only be a leftover of an earlier run: it is replaced, but a link
    // planted there is not followed.
    if (auto written = imaging::write_new_file(file, *png, "cannot write clipboard PNG: ", "cannot write clipboard PNG: ", 0600); !written)
        return std::unexpected(std::move(written.error()));
    return file;
}

std::expected<std::filesystem::path, std::string> mockup_copy_job(MockupManager& manager,
                                                                  const std::filesystem::path& folder,
                                                                  const MockupCopyRequest& request,
                                                                  const PreparedRasterDevices& devices) {
    auto rendered = render_mockup(manager, request.input, request.config, request.slots, devices);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    // The result is moved, so the canvas is not held twice while the PNG is encoded.
    return write_mockup_copy(folder, std::move(*rendered));
}

}  // namespace morvane::mockup
