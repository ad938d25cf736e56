// The composition of a stitch canvas.
#include "stitch/stitch_compose.hpp"

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>
#include <utility>

#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"
#include "rotate/rotate_flip.hpp"
#include "stitch/slot_drawing.hpp"

namespace morvane::stitch {
namespace {

using imaging::ConversionWarningCode;
using imaging::LoadedImage;
using imaging::RgbaImage;

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

std::string slot_text(size_t number) { return "slot #" + std::to_string(number); }

std::string size_text(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

/// The area in millions with one decimal, rounded half up: 100,010,000 gives "100.0". Integer
/// arithmetic, so the text does not follow the process locale's decimal mark.
std::string megapixel_text(uint64_t area) {
    const uint64_t tenths = (area + 50'000) / 100'000;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool is_quarter_turn(uint16_t rotate) { return rotate == 0 || rotate == 90 || rotate == 180 || rotate == 270; }

bool is_blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::expected<void, std::string> check_slot(const StitchSlot& slot, size_t i, uint32_t canvas_width,
                                            uint32_t canvas_height) {
    if (slot.width == 0 || slot.height == 0)
        return std::unexpected(slot_text(i) + " has invalid dimensions (" + size_text(slot.width, slot.height) + ")");
    const uint64_t right = uint64_t{slot.x} + slot.width;
    const uint64_t bottom = uint64_t{slot.y} + slot.height;
    if (right > kU32Max) return std::unexpected(slot_text(i) + " x coordinate overflow");
    if (bottom > kU32Max) return std::unexpected(slot_text(i) + " y coordinate overflow");
    if (right > canvas_width || bottom > canvas_height)
        return std::unexpected(slot_text(i) + " (" + std::to_string(slot.x) + ", " + std::to_string(slot.y) + ", " +
                               size_text(slot.width, slot.height) + ") exceeds canvas bounds (" +
                               size_text(canvas_width, canvas_height) + ")");
    if (!is_quarter_turn(slot.rotate))
        return std::unexpected(slot_text(i) + " has unsupported rotation " + std::to_string(slot.rotate) +
                               " (expected 0, 90, 180, or 270)");
    return {};
}

/// Read and decode of one slot's file; `number` counts from 1.
std::expected<LoadedImage, std::string> decode_slot(const StitchSlot& slot, size_t number) {
    auto opened = imaging::open_user_file(slot.input);
    std::expected<std::vector<uint8_t>, std::string> bytes =
        opened ? imaging::read_opened_file(*opened)
               : std::expected<std::vector<uint8_t>, std::string>(std::unexpected(std::move(opened.error())));
    if (!bytes) return std::unexpected("cannot read " + slot_text(number) + " (" + slot.input + "): " + bytes.error());
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded)
        return std::unexpected("cannot decode " + slot_text(number) + " (" + slot.input + "): " + loaded.error());
    return loaded;
}

using Decoding = std::future<std::expected<LoadedImage, std::string>>;

/// Starts decoding slot `index` on a thread of its own; when no thread can be started the decode
/// is deferred to the moment its result is asked for.
Decoding start_decoding(std::span<const StitchSlot> slots, size_t index) {
    const StitchSlot* slot = &slots[index];
    auto work = [slot, index] { return decode_slot(*slot, index + 1); };
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work);
    }
}

/// The slot's picture and where it sits in the slot. An image that is already the picture (same
/// size, whole image) is moved, not copied or filtered.
struct FittedPicture {
    RgbaImage picture;
    uint32_t offset_x = 0;
    uint32_t offset_y = 0;
};

std::expected<FittedPicture, std::string> fit_slot(RgbaImage image, const StitchSlot& slot,
                                                   const SlotResampler& resampler) {
    FittedPicture fitted;
    uint32_t width = slot.width, height = slot.height;
    std::optional<imaging::CropBox> crop;
    if (slot.fit == StitchFit::Contain) {
        const ContainPlacement placement = contain_placement(image.width, image.height, slot.width, slot.height);
        width = placement.width;
        height = placement.height;
        fitted.offset_x = placement.offset_x;
        fitted.offset_y = placement.offset_y;
    } else {
        const imaging::CropBox box =
            cover_crop(image.width, image.height, slot.width, slot.height, slot.pan_x, slot.pan_y, slot.zoom);
        if (!is_whole_image(box, image.width, image.height)) crop = box;
    }
    if (!crop && width == image.width && height == image.height) {
        fitted.picture = std::move(image);
        return fitted;
    }
    auto resampled = resample_rgba(image, resampler, width, height, crop);
    if (!resampled) return std::unexpected(std::move(resampled.error()));
    fitted.picture = std::move(*resampled);
    return fitted;
}

void fill_canvas(RgbaImage& canvas, bool transparent, imaging::RgbColor colour) {
    if (transparent) return;  // the buffer starts all zero
    const uint8_t pixel[4] = {colour.r, colour.g, colour.b, 255};
    uint8_t* data = canvas.pixels.data();
    const uint64_t count = uint64_t{canvas.width} * canvas.height;
    // One row by pixels, then every other row as a copy of the first.
    const uint64_t row_bytes = uint64_t{canvas.width} * 4;
    for (uint64_t x = 0; x < canvas.width; ++x) std::memcpy(data + x * 4, pixel, 4);
    for (uint64_t y = 1; y < count / canvas.width; ++y) std::memcpy(data + y * row_bytes, data, row_bytes);
}

}  // namespace

std::expected<RgbaImage, std::string> resample_rgba(const RgbaImage& image, const SlotResampler& resampler,
                                                    uint32_t width, uint32_t height,
                                                    const std::optional<imaging::CropBox>& crop) {
    if (!crop && width == image.width && height == image.height) return image;
    auto view = imaging::wrap_rgba(image);
    if (!view) return std::unexpected("invalid source buffer for resampling: " + view.error());
    imaging::ResizeOptions options;
    options.premultiply_alpha = true;
    options.crop = crop;
    auto pixels = imaging::resample_pixels(*view, width, height, resampler.kernel, options);
    if (!pixels) return std::unexpected("image resample failed: " + pixels.error());
    if (pixels->size() < RgbaImage::byte_size(width, height))
        return std::unexpected(std::string("resampled pixel buffer size mismatch"));
    return RgbaImage{width, height, std::move(*pixels)};
}

std::expected<imaging::RgbColor, std::string> check_stitch_layout(uint32_t canvas_width, uint32_t canvas_height,
                                                                  const std::optional<std::string>& background,
                                                                  imaging::OutputFormat format,
                                                                  std::span<const StitchSlot> slots) {
    if (slots.empty()) return std::unexpected(std::string("at least one image is required to stitch"));
    if (canvas_width == 0 || canvas_height == 0)
        return std::unexpected("invalid canvas dimensions (" + size_text(canvas_width, canvas_height) + ")");
    // 64 bits: 10001 x 10000 and much larger canvases overflow 32.
    const uint64_t area = uint64_t{canvas_width} * canvas_height;
    if (area > kMaxCanvasPixels)
        return std::unexpected("output canvas " + size_text(canvas_width, canvas_height) + " (" +
                               megapixel_text(area) + "MP) exceeds the 100MP safety limit");
    if (auto fits = imaging::check_output_dimensions(format, canvas_width, canvas_height); !fits)
        return std::unexpected(std::move(fits.error()));
    for (size_t i = 0; i < slots.size(); ++i)
        if (auto ok = check_slot(slots[i], i, canvas_width, canvas_height); !ok)
            return std::unexpected(std::move(ok.error()));
    if (background && !is_blank(*background)) return imaging::parse_hex_color(*background);
    return imaging::kWhite;
}

std::expected<StitchComposition, std::string> compose_stitch(uint32_t canvas_width, uint32_t canvas_height,
                                                             const std::optional<std::string>& background,
                                                             bool transparent_background, imaging::OutputFormat format,
                                                             std::span<const StitchSlot> slots) {
    auto colour = check_stitch_layout(canvas_width, canvas_height, background, format, slots);
    if (!colour) return std::unexpected(std::move(colour.error()));

    StitchComposition composition;
    composition.background = *colour;
    composition.canvas.width = canvas_width;
    composition.canvas.height = canvas_height;
    composition.canvas.pixels.assign(RgbaImage::byte_size(canvas_width, canvas_height), 0);
    const bool jpeg = format == imaging::OutputFormat::Jpeg;
    fill_canvas(composition.canvas, transparent_background && !jpeg, *colour);
    if (transparent_background && jpeg)
        push_warning_once(composition.warnings, ConversionWarningCode::AlphaFlattened,
                          "JPEG does not support transparency; flattened onto background color");

    const SlotResampler resampler;
    Decoding next = start_decoding(slots, 0);
    for (size_t i = 0; i < slots.size(); ++i) {
        const StitchSlot& slot = slots[i];
        auto loaded = next.get();
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        // The next file is decoded while this one is fitted and drawn: at most two decoded images.
        if (i + 1 < slots.size()) next = start_decoding(slots, i + 1);
        if (loaded->header.pages >= 2)
            push_warning_once(composition.warnings, ConversionWarningCode::MultiPage,
                              "multi-page image detected (" + std::to_string(loaded->header.pages) + " pages); used first page");
        if (loaded->header.bit_depth > 8)
            push_warning_once(composition.warnings, ConversionWarningCode::BitDepth,
                              std::to_string(loaded->header.bit_depth) + "-bit source converted to 8-bit sRGB");
        RgbaImage image = std::move(loaded->image);
        if (slot.rotate != 0 || slot.flip_h || slot.flip_v) {
            auto turned = rotate::apply_rotate_flip(std::move(image), slot.rotate, slot.flip_h, slot.flip_v);
            if (!turned) return std::unexpected(std::move(turned.error()));
            image = std::move(*turned);
        }
        auto fitted = fit_slot(std::move(image), slot, resampler);
        if (!fitted) return std::unexpected(std::move(fitted.error()));
        round_corners(fitted->picture, slot.radius);
        draw_straight_alpha(composition.canvas, fitted->picture, slot.x + fitted->offset_x, slot.y + fitted->offset_y);
    }
    return composition;
}

}  // namespace morvane::stitch
