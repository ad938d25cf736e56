// Outline estimates for the memory gate.
#include "outline/outline_memory.hpp"

#include <algorithm>
#include <optional>

#include "imaging/batch/item_memory.hpp"
#include "imaging/image_loader.hpp"
#include "outline/outline_manager.hpp"
#include "outline/renderer.hpp"
#include "outline/subject_mask.hpp"
#include "remove_bg/remove_bg_memory.hpp"

namespace morvane::outline {
namespace {

/// Bytes per output pixel while the sticker is drawn (it and the dash coverage) and while it is
/// encoded (the encoder's road, the sticker included).
struct OutputRates {
    uint64_t render = 4;
    uint64_t encode = 0;
};

OutputRates output_rates(const OutlineConfig& config, imaging::OutputFormat format) {
    OutputRates rates;
    if (config.style == OutlineStyle::Dashed) rates.render += 4;
    // A solid ground leaves no transparency for an encoder to keep.
    const bool alpha = config.background_mode != OutlineBackgroundMode::Solid;
    rates.encode = imaging::encode_bytes_per_pixel(format, alpha);
    return rates;
}

/// The largest sticker a picture of this size can give: the canvas of a subject box as large as
/// the picture (margins grow with the subject's size, and the crop with its box), a pixel more on
/// every side for the rounding of a smaller box's edges, and never more than the largest canvas.
uint64_t largest_output_pixels(uint32_t width, uint32_t height, const OutlineConfig& config) {
    const uint64_t work = largest_work_pixels(width, height);
    PreparedOutline whole;
    whole.source_width = width;
    whole.source_height = height;
    whole.bbox = {0, 0, width, height};
    const auto canvas = plan_work_canvas(width, height, whole.bbox);
    if (!canvas) return work;
    whole.ref_dim = canvas->ref_dim;
    whole.pad_px = canvas->pad_px;
    whole.work_width = canvas->work_width;
    whole.work_height = canvas->work_height;
    const CanvasRect rect = outline_canvas_rect(whole, config);
    return std::min(work, (uint64_t{rect.width} + 2) * (uint64_t{rect.height} + 2));
}

/// The work past the decode as bytes per source pixel (rounded up), for item_memory_bytes, which
/// adds the file and takes the larger of this and the decode's own peak.
imaging::ItemWork mask_work(const imaging::ImageHeader& header, bool auto_cutout,
                            const std::optional<OutputRates>& output, const OutlineConfig& config) {
    const uint64_t source = uint64_t{header.width} * header.height;
    if (source == 0 || source > imaging::kMaxImagePixels) return {};
    const uint64_t work = largest_work_pixels(header.width, header.height);
    uint64_t peak = work * kMaskBytesPerWorkPixel;
    if (output) {
        const uint64_t out = largest_output_pixels(header.width, header.height, config);
        peak = std::max({peak, work * kPreparedBytesPerWorkPixel + out * output->render, out * output->encode});
    }
    return imaging::ItemWork{peak / source + (peak % source != 0), auto_cutout ? remove_bg::kModelWorkBytes : 0};
}

}  // namespace

uint64_t outline_output_bytes(uint64_t output_pixels, const OutlineConfig& config, imaging::OutputFormat format) {
    const OutputRates rates = output_rates(config, format);
    return output_pixels * std::max(rates.render, rates.encode);
}

uint64_t outline_mask_bytes(const std::filesystem::path& input, bool auto_cutout) {
    return imaging::item_memory_bytes(input, [&](const imaging::ImageHeader& header) {
        return mask_work(header, auto_cutout, std::nullopt, OutlineConfig{});
    });
}

uint64_t outline_item_bytes(const std::filesystem::path& input, const OutlineConfig& config,
                            imaging::OutputFormat format) {
    const OutputRates rates = output_rates(config, format);
    return imaging::item_memory_bytes(input, [&](const imaging::ImageHeader& header) {
        return mask_work(header, config.auto_cutout, rates, config);
    });
}

}  // namespace morvane::outline
