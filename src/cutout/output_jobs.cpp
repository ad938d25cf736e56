/*
 * Turns a session's selection into PNG previews, exported files and clipboard PNGs. Each job asks
 * render_cutout_selection for an image and a mask, blends them with compose_cutout, then encodes
 * and writes the picture. Export and clipboard share encode_cutout, while refine has its own path
 * with a crop and a supersede check. The jobs share state through the CutoutManager: the open
 * session, the refine generation and the number used in file names. The session is looked up by id
 * at each access, because it can change between the steps of a job.
 */
#include "cutout/output_jobs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "cutout/compose.hpp"
#include "cutout/selection_render.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/encoders/png_writer.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/output/replace_file.hpp"
#include "imaging/output/unique_fd.hpp"
#include "imaging/source_file.hpp"
#include "imaging/tool_quality.hpp"

namespace morvane::cutout {

namespace {

// Writes a new file (replacing one of that name); a failure half-way removes what was written.
// The selection fields refine and export requests share.
template <class Request>
SelectionInputs selection_of(const Request& request) {
    // Copies only the fields both request types have. View, scale and the supersede fields keep
    // their SelectionInputs defaults until the caller sets them.
    SelectionInputs in;
    in.session_id = request.session_id;
    in.regions = request.regions;
    in.invert = request.invert;
    in.strokes = request.strokes;
    in.refine_edges = request.refine_edges;
    in.edge_width = request.edge_width;
    return in;
}

// Each pixel over the colour, made opaque: the flattening formula kept in RGBA, so the encoders
// write it as an opaque picture without a second full-size copy.
void flatten_in_place(imaging::RgbaImage& picture, imaging::RgbColor bg) {
    // The bound i + 3 keeps a trailing partial pixel, or an empty buffer, from being read past its
    // end.
    for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
        const uint32_t a = picture.pixels[i + 3];
        const uint8_t channels[3] = {bg.r, bg.g, bg.b};
        for (int c = 0; c < 3; ++c) {
            // Adding 127 before the division rounds to nearest. A channel of 200 at alpha 128 over
            // 255 gives (25600 + 32385 + 127) / 255 = 227. Alpha 0 yields exactly the background
            // and alpha 255 exactly the pixel. Alpha must be read before the loop and overwritten
            // after it, since all three channels need the old value.
            picture.pixels[i + c] = static_cast<uint8_t>((picture.pixels[i + c] * a + channels[c] * (255 - a) + 127) / 255);
        }
        picture.pixels[i + 3] = 255;
    }
}

// The session's source path and size, or the session texts.
struct SourceFacts {
    std::filesystem::path path;
    uint32_t width = 0;
    uint32_t height = 0;
};
// Copies the facts out inside the callback, so the caller holds its own values and no reference
// into the session. A false return from with_image_session gives the poisoned text; a missing
// session, another id or a session without an image leaves `facts` empty and gives the not-found
// text.
std::expected<SourceFacts, std::string> source_facts(CutoutManager& manager, std::string_view id) {
    std::optional<SourceFacts> facts;
    const bool usable = manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
        if (!open || open->id != id || !open->image) return;
        facts = SourceFacts{open->source_path, open->image->width, open->image->height};
    });
    if (!usable) return std::unexpected(std::string(kImageSessionPoisoned));
    if (!facts) return std::unexpected(std::string(kSessionNotFound));
    return std::move(*facts);
}

}  // namespace

// Takes a generation, renders, composes, crops, encodes, writes the file and lastly records it
// with the session. The file is recorded only after a complete write, so the session never lists a
// preview whose write failed.
std::expected<CutoutRefineResult, std::string> cutout_refine_job(CutoutManager& manager,
                                                                 const std::filesystem::path& decoder_model,
                                                                 const std::filesystem::path& matting_model,
                                                                 const std::filesystem::path& preview_dir,
                                                                 const CutoutRefineRequest& request) {
    const imaging::Stopwatch clock;
    // fetch_add returns the old value, so + 1 is this request's own number: a counter at 4 makes
    // this generation 5. The next refine makes it 6, and the comparison after the render then
    // fails for this one.
    const uint64_t generation = manager.refine_generation().fetch_add(1) + 1;
    SelectionInputs in = selection_of(request);
    in.view = request.view_rect;
    in.render_scale = request.render_scale;
    in.check_supersede = true;
    in.generation = generation;
    auto render = render_cutout_selection(manager, decoder_model, matting_model, in);
    if (!render) return std::unexpected(std::move(render.error()));

    CutoutRefineResult result;
    result.used_matting = render->used_matting;
    result.matte_provider = render->matte_provider;
    // No mask is a success, not an error: the result goes back without a preview path, and no file
    // is written.
    if (!render->mask) {
        result.elapsed_ms = clock.elapsed_ms();
        return result;
    }
    // The last supersede check here, placed before the compose and encode work. A refine that
    // starts later no longer stops this one.
    if (manager.refine_generation().load() != generation) return std::unexpected(std::string(kRefineSuperseded));

    imaging::RgbaImage picture = compose_cutout(*render->image, *render->mask, request.decontaminate);
    // The mask is not read after composing, so its memory goes before the encode. The geometry in
    // `render` is still needed below.
    render->mask.reset();
    const std::optional<CutoutRect>& detail = render->geometry.view_in_render;
    // The crop follows the compose because the mask covers the render, not the view. Without a
    // detail rectangle the picture stays whole, which is also what `!detail` tells record_preview.
    if (detail) picture = crop_rgba(picture, *detail);

    imaging::encoders::PngWriteInput png;
    png.rgba = picture.pixels;
    png.width = picture.width;
    png.height = picture.height;
    png.compression_level = 1;
    png.threads = 0;  // deflate in strips on every processor: the preview waits on this encode
    auto bytes = imaging::encoders::png_write_rgba(png);
    if (!bytes) return std::unexpected("preview PNG encode failed: " + bytes.error().message);

    std::error_code failed;
    std::filesystem::create_directories(preview_dir, failed);
    if (failed) return std::unexpected("cannot create cutout preview directory: " + failed.message());
    // The number comes from the manager, and clipboard files draw on it too. Session "abc" with
    // number 7 gives "abc-7.png".
    const uint64_t n = manager.next_number();
    const std::filesystem::path file = preview_dir / (request.session_id + "-" + std::to_string(n) + ".png");
    if (auto written = imaging::write_new_file(file, *bytes, "cannot create cutout preview file: ", "cannot write cutout preview file: ");
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    // A file that cannot be recorded would never be deleted by its session: it goes now.
    bool recorded = false;
    // The session is looked up again, since it may have been closed or replaced during the render;
    // recording under another id would hand the file to the wrong session.
    const bool usable = manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
        if (!open || open->id != request.session_id) return;
        open->record_preview(file, !detail, kKeptPreviews);
        recorded = true;
    });
    if (!recorded) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return std::unexpected(std::string(usable ? kSessionNotFound : kImageSessionPoisoned));
    }
    result.preview_path = file.string();
    // The size is that of the cropped picture, while `rect` is the view from the render's
    // geometry.
    result.width = picture.width;
    result.height = picture.height;
    result.rect = render->geometry.view;
    result.has_selection = true;
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

// Checks size and background colour before the costly render, then composes and encodes in memory.
// It writes no file, so a failure leaves nothing on disk to clean up.
std::expected<EncodedCutout, std::string> encode_cutout(CutoutManager& manager,
                                                        const std::filesystem::path& decoder_model,
                                                        const std::filesystem::path& matting_model,
                                                        const CutoutExportRequest& request) {
    // The render is the whole image at its own size, so a size the format cannot hold is refused
    // before any work.
    auto facts = source_facts(manager, request.session_id);
    if (!facts) return std::unexpected(std::move(facts.error()));
    if (auto fits = imaging::check_output_dimensions(request.format, facts->width, facts->height); !fits) {
        return std::unexpected(std::move(fits.error()));
    }
    std::optional<imaging::RgbColor> background;
    if (request.background) {
        // A blank text is no background; otherwise the text goes as received (the colour message quotes it).
        if (!imaging::trim_white_space(*request.background).empty()) {
            auto colour = imaging::parse_hex_color(*request.background);
            if (!colour) return std::unexpected(std::move(colour.error()));
            background = *colour;
        }
    }
    // The whole image at its own size, never superseded.
    SelectionInputs in = selection_of(request);
    in.render_scale = 1.0f;
    auto render = render_cutout_selection(manager, decoder_model, matting_model, in);
    if (!render) return std::unexpected(std::move(render.error()));
    if (!render->mask) return std::unexpected(std::string("nothing is selected to export"));
    // The first check used facts read in a separate session access; this one tests the size of the
    // image actually rendered.
    if (auto fits = imaging::check_output_dimensions(request.format, render->image->width, render->image->height); !fits) {
        return std::unexpected(std::move(fits.error()));
    }
    imaging::RgbaImage picture = compose_cutout(*render->image, *render->mask, request.decontaminate);
    // Neither mask nor image is read after composing. Letting go of both here lowers the memory
    // held while flattening and encoding.
    render->mask.reset();
    render->image.reset();
    const uint8_t quality = imaging::clamp_tool_quality(request.quality);
    EncodedCutout encoded;
    encoded.width = picture.width;
    encoded.height = picture.height;
    std::expected<std::vector<uint8_t>, std::string> bytes;
    switch (request.format) {
        // JPEG has no alpha channel, so it is always flattened, onto white when no background was
        // given. The RGBA picture is emptied before the encode because only `flat` is needed;
        // width and height were saved above.
        case imaging::OutputFormat::Jpeg: {
            const imaging::RgbImage flat = imaging::flatten_onto_color(picture, background.value_or(imaging::kWhite));
            picture = {};
            bytes = imaging::encode_jpeg(flat, quality);
            break;
        }
        // Without a background the alpha stays in the file, and quality plays no part for PNG.
        case imaging::OutputFormat::Png:
            if (background) flatten_in_place(picture, *background);
            bytes = imaging::encode_png(picture);
            break;
        case imaging::OutputFormat::Webp:
            if (background) flatten_in_place(picture, *background);
            bytes = imaging::encode_webp(picture, quality);
            break;
    }
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    encoded.bytes = std::move(*bytes);
    return encoded;
}

// Compares paths before encoding, so a refused export costs no render. The refusal holds even when
// the request allows overwriting.
std::expected<CutoutExportResult, std::string> cutout_export_job(CutoutManager& manager,
                                                                 const std::filesystem::path& decoder_model,
                                                                 const std::filesystem::path& matting_model,
                                                                 const CutoutExportRequest& request) {
    const imaging::Stopwatch clock;
    auto facts = source_facts(manager, request.session_id);
    if (!facts) return std::unexpected(std::move(facts.error()));
    if (imaging::same_file_path(facts->path, request.output)) {
        return std::unexpected(std::string("refusing to overwrite the source image"));
    }
    auto encoded = encode_cutout(manager, decoder_model, matting_model, request);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    auto written = imaging::unique_output_path(request.output, encoded->bytes, request.overwrite);
    if (!written) return std::unexpected(std::move(written.error()));
    CutoutExportResult result;
    // Reports the path that unique_output_path returned rather than the requested one, so the
    // caller must take the location from here.
    result.output = written->string();
    result.width = encoded->width;
    result.height = encoded->height;
    result.bytes_out = encoded->bytes.size();
    result.format = request.format;
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

// Works on a copy of the request with the format forced to PNG. A background colour still applies
// and makes the picture opaque, while the request's output path and overwrite flag are not used.
std::expected<std::filesystem::path, std::string> cutout_copy_job(CutoutManager& manager,
                                                                  const std::filesystem::path& decoder_model,
                                                                  const std::filesystem::path& matting_model,
                                                                  const std::filesystem::path& clipboard_dir,
                                                                  const CutoutExportRequest& request) {
    CutoutExportRequest png = request;
    png.format = imaging::OutputFormat::Png;
    auto encoded = encode_cutout(manager, decoder_model, matting_model, png);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    std::error_code failed;
    // The directory is made only after a successful encode, so a failed one leaves no new
    // directory. One that already exists is not an error.
    std::filesystem::create_directories(clipboard_dir, failed);
    if (failed) return std::unexpected("cannot create cutout clipboard directory: " + failed.message());
    const std::filesystem::path file = clipboard_dir / ("clipboard-" + std::to_string(manager.next_number()) + ".png");
    if (auto written = imaging::write_new_file(file, encoded->bytes, "cannot write clipboard PNG: ", "cannot write clipboard PNG: ");
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    return file;
}

}  // namespace morvane::cutout
