// The composition of a stitch canvas.
#include "stitch/stitch_compose.hpp"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <limits>
#include <system_error>
#include <utility>

#include "imaging/helpers/parallel_parts.hpp"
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

/// The size a slot's picture is resampled to, its offset in the slot, and the crop of the upright
/// image it shows (none: the whole image).
struct SlotFit {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offset_x = 0;
    uint32_t offset_y = 0;
    std::optional<imaging::CropBox> crop;
};

SlotFit plan_fit(uint32_t image_width, uint32_t image_height, const StitchSlot& slot) {
    SlotFit fit;
    fit.width = slot.width;
    fit.height = slot.height;
    if (slot.fit == StitchFit::Contain) {
        const ContainPlacement placement = contain_placement(image_width, image_height, slot.width, slot.height);
        fit.width = placement.width;
        fit.height = placement.height;
        fit.offset_x = placement.offset_x;
        fit.offset_y = placement.offset_y;
    } else {
        const imaging::CropBox box =
            cover_crop(image_width, image_height, slot.width, slot.height, slot.pan_x, slot.pan_y, slot.zoom);
        if (!is_whole_image(box, image_width, image_height)) fit.crop = box;
    }
    return fit;
}

bool swaps_sides(const StitchSlot& slot) { return slot.rotate == 90 || slot.rotate == 270; }

/// The smallest upright decode (file orientation) that leaves the resampler at least six times the
/// picture's detail over the part it shows; (0, 0) for a full decode. The resize tool's twice is
/// not enough here: on photos the DCT-reduced decode then strays to about 40 dB from the full one,
/// six keeps it above 50 dB.
std::pair<uint32_t, uint32_t> reduced_decode_size(const imaging::ImageHeader& header, const StitchSlot& slot) {
    const bool swapped = swaps_sides(slot);
    const uint32_t w = swapped ? header.height : header.width, h = swapped ? header.width : header.height;
    const SlotFit fit = plan_fit(w, h, slot);
    const double crop_w = fit.crop ? fit.crop->width : w, crop_h = fit.crop ? fit.crop->height : h;
    return imaging::reduced_decode_floor(w, h, crop_w, crop_h, fit.width, fit.height, 6.0, swapped);
}

/// Bytes of the full decode of a probed file, 0 when the probe failed (the decode then fails fast).
uint64_t decoded_bytes(const std::expected<imaging::ImageHeader, std::string>& header) {
    return header ? RgbaImage::byte_size(header->width, header->height) : 0;
}

/// Decoded images held at once by the slots being prepared. A slot waits while the others hold too
/// much, and never when it is alone.
class DecodeBudget {
public:
    explicit DecodeBudget(uint64_t bytes) : bytes_(bytes) {}
    void acquire(uint64_t bytes) {
        std::unique_lock lock(mutex_);
        // Two images at once are always allowed, as the one-ahead decode of a single thread holds.
        released_.wait(lock, [&] { return in_use_ == 0 || in_use_ + bytes <= std::max(bytes_, 2 * bytes); });
        in_use_ += bytes;
    }
    void release(uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            in_use_ -= bytes;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    uint64_t bytes_;
    uint64_t in_use_ = 0;
};

/// The released-on-exit share of a DecodeBudget.
class BudgetShare {
public:
    BudgetShare(DecodeBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {
        if (budget_) budget_->acquire(bytes_);
    }
    ~BudgetShare() {
        if (budget_) budget_->release(bytes_);
    }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

private:
    DecodeBudget* budget_;
    uint64_t bytes_;
};

/// One slot's finished picture and the header of its file (for the warnings).
struct PreparedSlot {
    PlacedPicture placed;
    imaging::ImageHeader header;
};

/// `crop` of the full-size upright image moved onto the same image decoded at `width` x `height`.
std::optional<imaging::CropBox> crop_onto(const std::optional<imaging::CropBox>& crop, uint32_t full_width,
                                          uint32_t full_height, uint32_t width, uint32_t height) {
    if (!crop || (width == full_width && height == full_height)) return crop;
    const double sx = double(width) / full_width, sy = double(height) / full_height;
    imaging::CropBox box;
    box.left = std::min(crop->left * sx, double(width));
    box.top = std::min(crop->top * sy, double(height));
    box.width = std::min(crop->width * sx, width - box.left);
    box.height = std::min(crop->height * sy, height - box.top);
    return box;
}

/// Read, decode (reduced where the slot shrinks a JPEG), turn, fit and round one slot; `number`
/// counts from 1. With a budget, the decoded image is held within it.
std::expected<PreparedSlot, std::string> prepare_slot(const StitchSlot& slot, size_t number,
                                                      const SlotResampler& resampler, DecodeBudget* budget) {
    auto opened = imaging::open_user_file(slot.input);
    std::expected<std::vector<uint8_t>, std::string> bytes =
        opened ? imaging::read_opened_file(*opened)
               : std::expected<std::vector<uint8_t>, std::string>(std::unexpected(std::move(opened.error())));
    if (!bytes) return std::unexpected("cannot read " + slot_text(number) + " (" + slot.input + "): " + bytes.error());

    const auto header = imaging::probe_image_bytes(*bytes);
    const BudgetShare share(budget, decoded_bytes(header));
    std::pair<uint32_t, uint32_t> reduced{0, 0};
    if (header && header->format == imaging::SourceFormat::Jpeg && imaging::check_image_size(*header))
        reduced = reduced_decode_size(*header, slot);
    auto loaded = reduced.first != 0 ? imaging::load_image_rgba_reduced(*bytes, false, reduced.first, reduced.second)
                                     : imaging::load_image_rgba(*bytes, false);
    if (!loaded)
        return std::unexpected("cannot decode " + slot_text(number) + " (" + slot.input + "): " + loaded.error());
    std::vector<uint8_t>().swap(*bytes);

    // The geometry is planned on the file's full upright size, so a reduced decode changes no
    // picture size or offset, only what the resampler reads.
    const bool swapped = swaps_sides(slot);
    uint32_t full_w = reduced.first != 0 ? loaded->header.width : loaded->image.width;
    uint32_t full_h = reduced.first != 0 ? loaded->header.height : loaded->image.height;
    RgbaImage image = std::move(loaded->image);
    if (slot.rotate != 0 || slot.flip_h || slot.flip_v) {
        auto turned = rotate::apply_rotate_flip(std::move(image), slot.rotate, slot.flip_h, slot.flip_v);
        if (!turned) return std::unexpected(std::move(turned.error()));
        image = std::move(*turned);
    }
    if (swapped && reduced.first != 0) std::swap(full_w, full_h);
    if (reduced.first == 0) full_w = image.width, full_h = image.height;

    PreparedSlot prepared;
    prepared.header = loaded->header;
    const SlotFit fit = plan_fit(full_w, full_h, slot);
    const auto crop = crop_onto(fit.crop, full_w, full_h, image.width, image.height);
    RgbaImage& picture = prepared.placed.picture;
    if (!crop && fit.width == image.width && fit.height == image.height) {
        picture = std::move(image);  // already the picture: moved, not copied or filtered
    } else {
        auto resampled = resample_rgba(image, resampler, fit.width, fit.height, crop);
        if (!resampled) return std::unexpected(std::move(resampled.error()));
        picture = std::move(*resampled);
    }
    round_corners(picture, slot.radius);
    prepared.placed.left = slot.x + fit.offset_x;
    prepared.placed.top = slot.y + fit.offset_y;
    return prepared;
}

using Preparing = std::future<std::expected<PreparedSlot, std::string>>;

/// Starts preparing slot `index` on a thread of its own; when no thread can be started the work
/// is deferred to the moment its result is asked for.
Preparing start_preparing(std::span<const StitchSlot> slots, size_t index, const SlotResampler& resampler) {
    const StitchSlot* slot = &slots[index];
    auto work = [slot, index, &resampler] { return prepare_slot(*slot, index + 1, resampler, nullptr); };
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work);
    }
}

void push_header_warnings(std::vector<imaging::ConversionWarning>& warnings, const imaging::ImageHeader& header) {
    if (header.pages >= 2)
        push_warning_once(warnings, ConversionWarningCode::MultiPage,
                          "multi-page image detected (" + std::to_string(header.pages) + " pages); used first page");
    if (header.bit_depth > 8)
        push_warning_once(warnings, ConversionWarningCode::BitDepth,
                          std::to_string(header.bit_depth) + "-bit source converted to 8-bit sRGB");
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
    Preparing next = start_preparing(slots, 0, resampler);
    for (size_t i = 0; i < slots.size(); ++i) {
        auto prepared = next.get();
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        // The next slot is prepared while this one is drawn: at most two decoded images.
        if (i + 1 < slots.size()) next = start_preparing(slots, i + 1, resampler);
        push_header_warnings(composition.warnings, prepared->header);
        const PlacedPicture& placed = prepared->placed;
        draw_straight_alpha(composition.canvas, placed.picture, placed.left, placed.top);
    }
    return composition;
}

bool pictures_fit_canvas(uint32_t canvas_width, uint32_t canvas_height, std::span<const StitchSlot> slots) {
    uint64_t total = 0;
    for (const StitchSlot& slot : slots) total += uint64_t{slot.width} * slot.height;
    return total <= uint64_t{canvas_width} * canvas_height;
}

std::expected<StitchPictures, std::string> prepare_stitch(uint32_t canvas_width, uint32_t canvas_height,
                                                          const std::optional<std::string>& background,
                                                          bool transparent_background, imaging::OutputFormat format,
                                                          std::span<const StitchSlot> slots) {
    auto colour = check_stitch_layout(canvas_width, canvas_height, background, format, slots);
    if (!colour) return std::unexpected(std::move(colour.error()));

    StitchPictures prepared;
    prepared.canvas_width = canvas_width;
    prepared.canvas_height = canvas_height;
    prepared.background = *colour;
    const bool jpeg = format == imaging::OutputFormat::Jpeg;
    prepared.transparent = transparent_background && !jpeg;
    if (transparent_background && jpeg)
        push_warning_once(prepared.warnings, ConversionWarningCode::AlphaFlattened,
                          "JPEG does not support transparency; flattened onto background color");

    // Slots are taken in list order, so when one fails every slot before it has been prepared too
    // and the first failure in the list is the one reported, as one thread would find it.
    const SlotResampler resampler;
    DecodeBudget budget(RgbaImage::byte_size(canvas_width, canvas_height));
    std::vector<std::optional<std::expected<PreparedSlot, std::string>>> outcomes(slots.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const size_t workers = std::min(slots.size(), imaging::pass_threads());
    imaging::run_in_parts(workers, workers, 1, [&](size_t, size_t) {
        while (!failed.load()) {
            const size_t i = next.fetch_add(1);
            if (i >= slots.size()) break;
            outcomes[i] = prepare_slot(slots[i], i + 1, resampler, &budget);
            if (!*outcomes[i]) failed.store(true);
        }
    });
    for (auto& outcome : outcomes) {
        if (!outcome) break;  // not started: a slot before it failed
        if (!*outcome) return std::unexpected(std::move(outcome->error()));
        push_header_warnings(prepared.warnings, (*outcome)->header);
        prepared.pictures.push_back(std::move((*outcome)->placed));
    }
    return prepared;
}

void draw_canvas_rows(const StitchPictures& prepared, uint32_t y, uint32_t n, uint8_t* rows) {
    const uint32_t width = prepared.canvas_width;
    const uint64_t row_bytes = uint64_t{width} * 4;
    const imaging::RgbColor colour = prepared.background;
    const uint8_t pixel[4] = {colour.r, colour.g, colour.b, 255};
    if (prepared.transparent) {
        std::memset(rows, 0, row_bytes * n);
    } else {
        // One row by pixels, then the others as copies of it.
        for (uint64_t x = 0; x < width; ++x) std::memcpy(rows + x * 4, pixel, 4);
        for (uint32_t i = 1; i < n; ++i) std::memcpy(rows + i * row_bytes, rows, row_bytes);
    }
    for (const PlacedPicture& placed : prepared.pictures) {
        const RgbaImage& picture = placed.picture;
        if (placed.left >= width || picture.width == 0) continue;
        const uint32_t count = std::min<uint32_t>(picture.width, width - placed.left);
        const uint64_t top = placed.top, bottom = top + picture.height;
        const uint64_t first = std::max<uint64_t>(top, y), last = std::min<uint64_t>(bottom, uint64_t{y} + n);
        for (uint64_t canvas_y = first; canvas_y < last; ++canvas_y)
            draw_straight_alpha_row(rows + (canvas_y - y) * row_bytes + uint64_t{placed.left} * 4,
                                    picture.pixels.data() + (canvas_y - top) * picture.width * 4, count);
    }
}

}  // namespace morvane::stitch
