// The common core of the refine preview and of export and copy: the selection of the open image
// (prompt regions, invert, brush strokes, edge refinement) as a soft mask over a render of the
// image or of a view of it, with a small per-session cache of finished masks and early give-up
// when a newer refine has started.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cutout/cutout_manager.hpp"
#include "cutout/records.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::cutout {

inline constexpr std::string_view kRefineSuperseded = "cutout refine superseded";

/// Which part of the image is rendered, at which size, and (for a partial view) where the view lies
/// in the image and in the render.
struct RenderGeometry {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t crop_width = 0;
    uint32_t crop_height = 0;
    uint32_t render_width = 0;
    uint32_t render_height = 0;
    std::optional<CutoutRect> view;            ///< clamped, image pixels; none for the whole image
    std::optional<CutoutRect> view_in_render;  ///< render pixels; with `view`
};

/// A partial view is padded by 64 px inside the image; without a finite render scale the longer
/// side of the crop is capped at 1440. Scales are clamped to [0, 1] and every side is at least 1.
RenderGeometry render_geometry(uint32_t image_width, uint32_t image_height, const std::optional<CutoutRect>& view,
                               std::optional<float> render_scale);

struct SelectionInputs {
    std::string_view session_id = {};
    std::span<const CutoutRegion> regions = {};
    bool invert = false;
    std::span<const BrushStroke> strokes = {};
    bool refine_edges = true;
    EdgeWidth edge_width = EdgeWidth::Standard;
    std::optional<CutoutRect> view = {};
    std::optional<float> render_scale = {};
    /// Set by a refine: its generation is compared with the manager's before the costly stages.
    bool check_supersede = false;
    uint64_t generation = 0;
};

struct RenderedSelection {
    std::shared_ptr<const imaging::RgbaImage> image;  ///< render_width x render_height
    std::optional<std::vector<uint8_t>> mask;         ///< none when nothing is selected
    std::optional<std::string> matte_provider;        ///< when matting ran in this call
    RenderGeometry geometry;
    bool used_matting = false;
};

std::expected<RenderedSelection, std::string> render_cutout_selection(CutoutManager& manager,
                                                                      const std::filesystem::path& decoder_model,
                                                                      const std::filesystem::path& matting_model,
                                                                      const SelectionInputs& inputs);

/// min(W x columns spanned, H x rows spanned) / 256 over the grid cells above 0; none when no cell
/// is positive or the grid is short.
std::optional<float> logit_bbox_short_side(uint32_t image_width, uint32_t image_height, std::span<const float> logits);

/// The rectangle limited to the buffer (x to width - 1, the width to what remains; y likewise),
/// then its rows.
std::vector<uint8_t> crop_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height, const CutoutRect& rect);
imaging::RgbaImage crop_rgba(const imaging::RgbaImage& image, const CutoutRect& rect);

}  // namespace morvane::cutout
