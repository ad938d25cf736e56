// One image through its plan: read, plan from the header, decode (reduced where the plan shrinks
// a JPEG), turn, resample, compose, encode, place. Buffers are handed on by move so that a step
// that changes nothing costs nothing, and each step's input is gone before the next step's peak.
#include "resize/resize_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <span>

#include "imaging/encoders/encode_for_format.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/request_background.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/source_file.hpp"
#include "imaging/tool_quality.hpp"
#include "rotate/rotate_flip.hpp"

namespace morvane::resize {
namespace {

using imaging::RgbaImage;

// Carries out a resize plan on RGBA pixels, either for one file on disk or for one picture in
// memory. Both roads share the same chain: apply_manual_orientation turns the picture, plan_resize
// decides crop, scaled size and canvas, check_pixel_limit refuses large canvases,
// resample_for_plan produces the scaled picture and compose_on_canvas places it. The turn has to
// come before the resampling because the plan's numbers are in turned coordinates. The file road
// plans a first time on the probed header, moves that plan onto the decoded size with
// onto_decoded, and plans again on the picture when the two sizes disagree. Errors travel back as
// text, and the first one ends the run.
imaging::ResampleKernel kernel_of(ResizeFilter filter) {
    switch (filter) {
        case ResizeFilter::Lanczos3: return imaging::ResampleKernel::Lanczos3;
        case ResizeFilter::CatmullRom: return imaging::ResampleKernel::CatmullRom;
        case ResizeFilter::Mitchell: return imaging::ResampleKernel::Mitchell;
        case ResizeFilter::Nearest: return imaging::ResampleKernel::Nearest;
    }
    return imaging::ResampleKernel::Lanczos3;
}

bool is_whole(double v) { return std::floor(v) == v; }

// A crop on whole pixels resampled to its own size, by a kernel that is 1 at 0 and 0 at every
// other whole distance: each output pixel is its source pixel.
bool is_identity_cut(const CropRect& crop, const ResizePlan& plan, ResizeFilter filter) {
    // Mitchell is left out because it is not 0 at distance 1, so it blurs even at scale 1. Only
    // the offsets need the whole-number test: the sides are compared with integer sizes, so
    // equality already makes them whole.
    return filter != ResizeFilter::Mitchell && is_whole(crop.left) && is_whole(crop.top) &&
           crop.width == plan.scaled_width && crop.height == plan.scaled_height;
}

RgbaImage cut_out(RgbaImage image, const CropRect& crop) {
    // The casts drop no fraction, because the caller comes here only after is_identity_cut has
    // accepted the crop and its far edges were checked against the image.
    const auto left = static_cast<uint32_t>(crop.left), top = static_cast<uint32_t>(crop.top);
    const auto width = static_cast<uint32_t>(crop.width), height = static_cast<uint32_t>(crop.height);
    // A crop that covers the whole image hands the buffer back without copying a pixel.
    if (left == 0 && top == 0 && width == image.width && height == image.height) return image;
    RgbaImage out{width, height, std::vector<uint8_t>(RgbaImage::byte_size(width, height))};
    // Widened to size_t before multiplying, so large sides do not wrap in 32 bits. With a 10 pixel
    // wide image and left = 2, the stride is 40 bytes and each copied row starts 8 bytes into its
    // source row.
    const size_t row = size_t{width} * 4, stride = size_t{image.width} * 4;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(out.pixels.data() + y * row, image.pixels.data() + (size_t{top} + y) * stride + size_t{left} * 4, row);
    return out;
}

// The manual mode's sides after its turn: a quarter turn swaps them.
bool swaps_sides(const ResizeMode& mode) {
    const auto* manual = std::get_if<ResizeManual>(&mode);
    // Reduced modulo 360 first, so 450 swaps the sides just as 90 does.
    return manual && (manual->rotate % 360 == 90 || manual->rotate % 360 == 270);
}

bool turns(const ResizeMode& mode) {
    const auto* manual = std::get_if<ResizeManual>(&mode);
    // False for the other modes, and for a manual mode with a full turn such as 360 and no
    // mirrors, so that callers skip the rotation step altogether.
    return manual && (manual->rotate % 360 != 0 || manual->flip_h || manual->flip_v);
}

std::expected<void, std::string> check_pixel_limit(const ResizePlan& plan) {
    // One side is widened to 64 bits before the product; in 32 bits, 65536 x 65536 would wrap to 0
    // and pass. The canvas is measured, not the scaled picture, since padding can make it the
    // larger one. Exactly 10000 x 10000 is still accepted.
    if (uint64_t{plan.canvas_width} * plan.canvas_height > kMaxOutputPixels)
        return std::unexpected("output dimensions " + std::to_string(plan.canvas_width) + "x" +
                               std::to_string(plan.canvas_height) + " exceed the 100MP limit");
    return {};
}

// The smallest upright decode that leaves the resampler at least twice the output's detail over the
// crop; (0, 0) when the decode should be full (no shrink, or a filter that must see every pixel).
std::pair<uint32_t, uint32_t> reduced_decode_size(const ResizePlan& plan, uint32_t width, uint32_t height,
                                                  ResizeFilter filter, bool swapped) {
    // Nearest picks single source pixels, and a reduced decode would hand it blended ones instead.
    if (filter == ResizeFilter::Nearest) return {0, 0};
    // Detail is measured over the crop when there is one: a small crop from a large picture may
    // need the full decode even though the output is far smaller than the picture. Width and
    // height are the planned ones, so they are already exchanged when `swapped` is set.
    const double crop_w = plan.crop ? plan.crop->width : width, crop_h = plan.crop ? plan.crop->height : height;
    return imaging::reduced_decode_floor(width, height, crop_w, crop_h, plan.scaled_width, plan.scaled_height, 2.0, swapped);
}

// The plan made on the header's size, moved onto the picture actually decoded (a reduced JPEG):
// the crop scales with the picture; sizes and offsets on the canvas stay.
ResizePlan onto_decoded(ResizePlan plan, uint32_t planned_w, uint32_t planned_h, uint32_t w, uint32_t h) {
    // A plan without a crop needs no change, because the resampler then takes the whole picture,
    // whatever its size.
    if (plan.crop && (w != planned_w || h != planned_h)) {
        // The factors come from the real decoded size and not from a nominal 1/2 or 1/4, so
        // rounding in the decoder does not shift the crop. Planned at 4000x3000 and decoded at
        // 2000x1500, both are 0.5, and a crop at left 1000 with width 2000 becomes left 500 with
        // width 1000.
        const double sx = double(w) / planned_w, sy = double(h) / planned_h;
        CropRect& c = *plan.crop;
        // Clamped again because the multiplication can push an edge slightly past the decoded
        // picture.
        c = clamp_crop_box({c.left * sx, c.top * sy, c.width * sx, c.height * sy}, w, h);
    }
    return plan;
}

}  // namespace

std::expected<RgbaImage, std::string> apply_manual_orientation(RgbaImage image, uint16_t rotate, bool flip_h,
                                                               bool flip_v) {
    return rotate::apply_rotate_flip(std::move(image), rotate, flip_h, flip_v);
}

std::expected<RgbaImage, std::string> resample_for_plan(RgbaImage image, const ResizePlan& plan, ResizeFilter filter,
                                                        uint32_t threads) {
    // Both sides must match and there must be no crop; a crop of the same size as the output still
    // has to be cut out below.
    if (!plan.crop && plan.scaled_width == image.width && plan.scaled_height == image.height) return image;
    // Wrapped before the cut-out shortcut, so that a buffer the wrapper refuses is reported as an
    // error before cut_out reads from it. `image` must stay in place while the view is in use; the
    // one path that moves it away returns at once.
    auto view = imaging::wrap_rgba(image);
    if (!view) return std::unexpected("cannot prepare source buffer: " + view.error());
    try {
        // The far edges are checked against the image because cut_out copies rows with memcpy and
        // does no bounds checks of its own. A crop that reaches past them goes to the resampler
        // instead. The try block is here for the buffer that cut_out allocates.
        if (plan.crop && is_identity_cut(*plan.crop, plan, filter) &&
            plan.crop->left + plan.crop->width <= image.width && plan.crop->top + plan.crop->height <= image.height)
            return cut_out(std::move(image), *plan.crop);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("resize failed: out of memory"));
    }
    imaging::ResizeOptions options;
    // Without premultiplying, the hidden colour of fully transparent pixels would be averaged into
    // their neighbours and show up as fringes along soft edges.
    options.premultiply_alpha = true;
    options.threads = threads;
    // The crop is passed on in fractions of a pixel; rounding it here would shift the picture and
    // slightly change its aspect.
    if (plan.crop) options.crop = imaging::CropBox{plan.crop->left, plan.crop->top, plan.crop->width, plan.crop->height};
    auto pixels = imaging::resample_pixels(*view, plan.scaled_width, plan.scaled_height, kernel_of(filter), options);
    if (!pixels) return std::unexpected("resize failed: " + pixels.error());
    // Later steps index pixels from width and height alone, so a buffer of another length must not
    // become an RgbaImage.
    if (pixels->size() != RgbaImage::byte_size(plan.scaled_width, plan.scaled_height))
        return std::unexpected(std::string("resized buffer size mismatch"));
    return RgbaImage{plan.scaled_width, plan.scaled_height, std::move(*pixels)};
}

RgbaImage compose_on_canvas(RgbaImage picture, const ResizePlan& plan, bool allow_transparency,
                            imaging::RgbColor background) {
    // When the sizes match, the offsets are not looked at and the picture keeps its alpha, even
    // with allow_transparency false.
    if (plan.canvas_width == picture.width && plan.canvas_height == picture.height) return picture;
    const uint32_t cw = plan.canvas_width, ch = plan.canvas_height;
    RgbaImage canvas{cw, ch, {}};
    // Both have to agree: the caller, which knows whether the output can hold alpha, and the plan,
    // which carries the request's wish for the padding.
    const bool transparent = allow_transparency && plan.transparent_pad;
    if (transparent) {
        // All zero bytes are transparent black, so the padding needs no loop.
        canvas.pixels.assign(RgbaImage::byte_size(cw, ch), 0);
    } else {
        canvas.pixels.resize(RgbaImage::byte_size(cw, ch));
        for (size_t i = 0; i < canvas.pixels.size(); i += 4) {
            canvas.pixels[i] = background.r;
            canvas.pixels[i + 1] = background.g;
            canvas.pixels[i + 2] = background.b;
            canvas.pixels[i + 3] = 255;
        }
    }
    // The invariant keeps the picture inside; clip all the same rather than trust it.
    const uint32_t w = plan.offset_x < cw ? std::min(picture.width, cw - plan.offset_x) : 0;
    // An offset at or past the canvas edge gives 0 rows, which also keeps the unsigned subtraction
    // from wrapping.
    const uint32_t h = plan.offset_y < ch ? std::min(picture.height, ch - plan.offset_y) : 0;
    const uint8_t bg[3] = {background.r, background.g, background.b};
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = picture.pixels.data() + size_t{y} * picture.width * 4;
        // Row and column offsets are added in pixels and multiplied by 4 at the end; the size_t
        // cast keeps the product from wrapping on large canvases.
        uint8_t* dst = canvas.pixels.data() + ((size_t{plan.offset_y} + y) * cw + plan.offset_x) * 4;
        // Copied with its alpha and not blended, since there is nothing underneath to show
        // through.
        if (transparent) {
            std::memcpy(dst, src, size_t{w} * 4);
            continue;
        }
        for (uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
            const unsigned a = src[3];
            // A shortcut that does not change the result, as the formula below gives the source
            // colour back at alpha 255.
            if (a == 255) {
                std::memcpy(dst, src, 4);
                continue;
            }
            // Source-over blending in integers; adding 127 before the division rounds to the
            // nearest value. Colour 200 at alpha 128 over 255 gives (25600 + 32385 + 127) / 255 =
            // 227. The largest possible sum is 65152, far below the range of unsigned.
            for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>((src[c] * a + bg[c] * (255 - a) + 127) / 255);
            dst[3] = 255;
        }
    }
    return canvas;
}

// Cheap refusals come first: paths, background, then the header's plan and its limits, and only
// then the decode. Nothing is written until encoding has succeeded, so a failure up to that point
// leaves no output behind.
std::expected<ResizeResult, std::string> resize_image_file(const ResizeRequest& request,
                                                           const SubjectDetectContext* context,
                                                           const ResizeFileOptions& options) {
    const imaging::Stopwatch clock;
    const std::filesystem::path input(request.input), output(request.output);
    if (auto paths = imaging::check_request_paths(input, output); !paths) return std::unexpected(paths.error());

    auto requested_background = imaging::request_background(request.background);
    if (!requested_background) return std::unexpected(std::move(requested_background.error()));
    const imaging::RgbColor background = *requested_background;
    const uint8_t quality = imaging::clamp_tool_quality(request.quality);

    auto source = imaging::read_source_file(input);
    if (!source) return std::unexpected(source.error());
    // Taken now because the source buffer is emptied right after the decode.
    const uint64_t bytes_in = source->size();

    // Planned on the header's upright size (turned as the manual mode turns), so that a plan too
    // large is refused before anything is decoded. A header the probe cannot read is left to the
    // decoder, which gives the message.
    auto header = imaging::probe_image_bytes(*source);
    std::optional<ResizePlan> early_plan;
    uint32_t planned_w = 0, planned_h = 0;
    const bool swapped = swaps_sides(request.mode);
    // If either test fails, early_plan stays empty; the file is then decoded in full and planned
    // on the picture further down.
    if (header && imaging::check_image_size(*header)) {
        // A quarter-turn check before the decode, so that an angle such as 45 does not cost a full
        // read of the pixels first. swaps_sides also relies on multiples of 90 for its answer to
        // make sense.
        if (const auto* manual = std::get_if<ResizeManual>(&request.mode); manual && manual->rotate % 90 != 0)
            return std::unexpected("unsupported rotation angle: " + std::to_string(manual->rotate % 360));
        // A 4000x3000 file turned by 90 is planned as 3000x4000, which is the shape the picture
        // will have when the plan is applied.
        planned_w = swapped ? header->height : header->width;
        planned_h = swapped ? header->width : header->height;
        // No picture exists yet, so the planner gets a null image and the file's path.
        auto plan = plan_resize(nullptr, input, planned_w, planned_h, request.mode, request.without_enlargement, context);
        if (!plan) return std::unexpected(plan.error());
        if (auto ok = check_pixel_limit(*plan); !ok) return std::unexpected(ok.error());
        // A format can have tighter side limits than the general pixel limit, so both checks must
        // pass.
        if (auto ok = imaging::check_output_dimensions(request.format, plan->canvas_width, plan->canvas_height); !ok)
            return std::unexpected(ok.error());
        early_plan = std::move(*plan);
    }

    std::expected<imaging::LoadedImage, std::string> loaded = std::unexpected(std::string());
    // The header is dereferenced only when early_plan is set, and that happens only after a
    // successful probe; swapping the two conditions would break this.
    const auto [min_w, min_h] = early_plan && header->format == SourceFormat::Jpeg
                                    ? reduced_decode_size(*early_plan, planned_w, planned_h, request.filter, swapped)
                                    : std::pair<uint32_t, uint32_t>{0, 0};
    // A zero width stands for a full decode.
    if (min_w != 0) loaded = imaging::load_image_rgba_reduced(*source, true, min_w, min_h);
    else loaded = imaging::load_image_rgba(*source, true);
    if (!loaded) return std::unexpected(loaded.error());
    // Swapping with an empty vector gives the memory back at once, whereas clear() would keep the
    // capacity allocated through resampling and encoding.
    std::vector<uint8_t>().swap(*source);  // the file's bytes are not needed past the decode

    ResizeResult result;
    result.input = request.input;
    result.source_format = loaded->header.format;
    result.format = request.format;
    result.bytes_in = bytes_in;
    // The file's own upright size, also when the decode was reduced.
    result.source_width = min_w != 0 ? loaded->header.width : loaded->image.width;
    // These sizes are read before the picture is moved out of `loaded` and before the manual turn,
    // so a turned image still reports the sides it had as a file.
    result.source_height = min_w != 0 ? loaded->header.height : loaded->image.height;

    RgbaImage image = std::move(loaded->image);
    if (const auto* manual = std::get_if<ResizeManual>(&request.mode); manual && turns(request.mode)) {
        auto turned = apply_manual_orientation(std::move(image), manual->rotate, manual->flip_h, manual->flip_v);
        // An unsupported angle can still surface here when the header gave no plan and the earlier
        // angle check was therefore skipped.
        if (!turned) return std::unexpected(turned.error());
        image = std::move(*turned);
    }

    ResizePlan plan;
    // A reduced decode is meant to differ from the planned size, so its plan is kept and rescaled.
    // After a full decode the turned picture must match exactly: planned as 4000x3000 but decoded
    // as 3000x4000, the crop and aspect would be wrong, and the other branch plans afresh.
    if (early_plan && (min_w != 0 || (image.width == planned_w && image.height == planned_h))) {
        plan = onto_decoded(std::move(*early_plan), planned_w, planned_h, image.width, image.height);
    } else {
        // No header plan, or a decode whose size the header did not foretell: plan on the picture.
        auto fresh = plan_resize(&image, input, image.width, image.height, request.mode, request.without_enlargement,
                                 context);
        if (!fresh) return std::unexpected(fresh.error());
        // The limits are checked once more, because this plan was made from other sizes than the
        // ones that passed earlier, or is the first plan made at all.
        if (auto ok = check_pixel_limit(*fresh); !ok) return std::unexpected(ok.error());
        if (auto ok = imaging::check_output_dimensions(request.format, fresh->canvas_width, fresh->canvas_height); !ok)
            return std::unexpected(ok.error());
        plan = std::move(*fresh);
    }

    const imaging::ImageHeader& facts = loaded->header;
    // Warnings about the file come first, then the plan's, and the one about flattened alpha is
    // added last.
    if (facts.pages >= 2) result.warnings.push_back({ResizeWarningCode::MultiPage, std::to_string(facts.pages)});
    if (facts.bit_depth >= 16) result.warnings.push_back({ResizeWarningCode::BitDepth, std::to_string(facts.bit_depth)});
    result.warnings.insert(result.warnings.end(), plan.warnings.begin(), plan.warnings.end());

    auto picture = resample_for_plan(std::move(image), plan, request.filter, options.resample_threads);
    if (!picture) return std::unexpected(picture.error());
    // Looked at before composing: the JPEG canvas is laid on the background, so it is opaque.
    const bool translucent = request.format == OutputFormat::Jpeg && imaging::has_translucent_pixel(picture->pixels);
    const bool allow_transparency = request.format != OutputFormat::Jpeg;
    RgbaImage canvas;
    // Padding can make the canvas much larger than the picture, up to 400,000,000 bytes at the
    // pixel limit, so running out of memory is turned into an error for this item.
    try {
        canvas = compose_on_canvas(std::move(*picture), plan, allow_transparency, background);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(imaging::kItemOutOfMemory));
    }

    // The span borrows the profile from `loaded`, which therefore has to stay alive until encoding
    // is done. Without a profile it is empty.
    const std::span<const uint8_t> icc =
        loaded->icc_profile ? std::span<const uint8_t>(*loaded->icc_profile) : std::span<const uint8_t>();
    auto encoded = imaging::encode_for_format(request.format, canvas, quality, background, icc);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    const uint32_t out_w = plan.canvas_width, out_h = plan.canvas_height;
    // Only the encoded bytes are needed from here on, so the pixels are released before the file
    // is written.
    std::vector<uint8_t>().swap(canvas.pixels);
    if (translucent)
        result.warnings.push_back({ResizeWarningCode::AlphaFlattened, imaging::hex_color_text(background)});
    // PNG output reports itself as lossless and leaves the quality unset; the other formats report
    // the clamped quality, which can differ from the requested one.
    if (request.format == OutputFormat::Png) result.lossless = true;
    else result.quality = quality;

    auto written = imaging::unique_output_path(output, encoded->bytes, request.overwrite);
    if (!written) return std::unexpected(written.error());
    // Reported from the path that the placement step returned, since it need not be the one that
    // was requested.
    result.output = imaging::lossy_utf8(written->native());
    result.bytes_out = encoded->bytes.size();
    result.width = out_w;
    result.height = out_h;
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

std::expected<ResizeStepOutput, std::string> resize_apply_step(RgbaImage image, const ResizeMode& mode,
                                                               bool without_enlargement, ResizeFilter filter,
                                                               imaging::RgbColor background,
                                                               const SubjectDetectContext* context) {
    // Turned before planning, so the plan and its crop refer to the picture as the user sees it
    // after the turn.
    if (const auto* manual = std::get_if<ResizeManual>(&mode); manual && turns(mode)) {
        auto turned = apply_manual_orientation(std::move(image), manual->rotate, manual->flip_h, manual->flip_v);
        if (!turned) return std::unexpected(turned.error());
        image = std::move(*turned);
    }
    auto plan = plan_resize(&image, std::nullopt, image.width, image.height, mode, without_enlargement, context);
    if (!plan) return std::unexpected(plan.error());
    // Only the general pixel limit applies here; no output format is known at this point, so there
    // are no format limits to check.
    if (auto ok = check_pixel_limit(*plan); !ok) return std::unexpected(ok.error());
    auto picture = resample_for_plan(std::move(image), *plan, filter);
    if (!picture) return std::unexpected(picture.error());
    try {
        // Composing reads the plan before its warnings are moved out, as a braced list is
        // evaluated from left to right.
        return ResizeStepOutput{compose_on_canvas(std::move(*picture), *plan, true, background), std::move(plan->warnings)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(imaging::kItemOutOfMemory));
    }
}

}  // namespace morvane::resize
