// The cut-out tool's requests and results (their JSON forms live in the command layer): prompt
// regions with points and a box, brush strokes, and the load and mask replies. Coordinates and
// radii are in pixels of the loaded, upright source image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/source_format.hpp"

namespace morvane::cutout {

/// Which of the decoder's candidate masks a region takes: the decoder's own choice, or by area.
enum class MaskLevel : uint8_t { Auto, Small, Medium, Large };

/// "keep" adds to the selection, "erase" takes out of it, "edge" leaves the mask and marks the
/// pixels for the matting network to decide.
enum class BrushMode : uint8_t { Keep, Erase, Edge };

/// The width of the unknown band the edge refinement works in.
enum class EdgeWidth : uint8_t { Narrow, Standard, Wide };

/// label 0 excludes (a point off the wanted object); any other value includes.
struct CutoutPoint {
    float x = 0;
    float y = 0;
    int64_t label = 0;
    bool operator==(const CutoutPoint&) const = default;
};

/// Two corners in any order; nothing orders or bounds them before the decoder.
struct CutoutBox {
    float x1 = 0;
    float y1 = 0;
    float x2 = 0;
    float y2 = 0;
    bool operator==(const CutoutBox&) const = default;
};

struct CutoutRegion {
    std::string id;
    std::vector<CutoutPoint> points;
    std::optional<CutoutBox> bbox;
    MaskLevel mask_level = MaskLevel::Auto;
    bool operator==(const CutoutRegion&) const = default;
};

/// One point of a brush path: x then y.
using StrokePoint = std::array<float, 2>;

/// The float nearest to 0.8.
inline constexpr float kDefaultBrushHardness = 0.8f;

struct BrushStroke {
    BrushMode mode = BrushMode::Keep;
    float radius = 0;
    float hardness = kDefaultBrushHardness;
    std::vector<StrokePoint> points;
    bool operator==(const BrushStroke&) const = default;
};

/// A rectangle of the image in whole pixels.
struct CutoutRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const CutoutRect&) const = default;
};

struct CutoutHoverRequest {
    std::string session_id;
    float x = 0;
    float y = 0;
    bool operator==(const CutoutHoverRequest&) const = default;
};

struct CutoutPredictRequest {
    std::string session_id;
    std::vector<CutoutRegion> regions;
    bool invert = false;
    std::vector<BrushStroke> strokes;
    std::optional<uint32_t> mask_long_side;
    bool operator==(const CutoutPredictRequest&) const = default;
};

/// The refined matte of the current selection, rendered for the view: the whole image, or only
/// `view_rect` when zoomed in, at `render_scale` of the source's size.
struct CutoutRefineRequest {
    std::string session_id;
    std::vector<CutoutRegion> regions;
    bool invert = false;
    std::vector<BrushStroke> strokes;
    bool refine_edges = true;
    EdgeWidth edge_width = EdgeWidth::Standard;
    bool decontaminate = true;
    std::optional<float> render_scale;
    std::optional<CutoutRect> view_rect;
    bool operator==(const CutoutRefineRequest&) const = default;
};

inline constexpr uint8_t kDefaultCutoutExportQuality = 92;

/// The selection as of a refine, written to `output` (export) or put on the clipboard (copy,
/// whose `output` the interface sends empty).
struct CutoutExportRequest {
    std::string session_id;
    std::vector<CutoutRegion> regions;
    bool invert = false;
    std::vector<BrushStroke> strokes;
    bool refine_edges = true;
    EdgeWidth edge_width = EdgeWidth::Standard;
    bool decontaminate = true;
    imaging::OutputFormat format = imaging::OutputFormat::Png;
    /// A colour text; the interface sends none.
    std::optional<std::string> background;
    /// Any 0..255 is accepted here.
    uint8_t quality = kDefaultCutoutExportQuality;
    std::string output;
    bool overwrite = false;
    bool operator==(const CutoutExportRequest&) const = default;
};

struct CutoutLoadResult {
    std::string session_id;
    std::string path;
    uint32_t width = 0;
    uint32_t height = 0;
    imaging::SourceFormat source_format = imaging::SourceFormat::Png;
    uint64_t bytes_in = 0;
    uint64_t encode_ms = 0;
    std::string provider;
    /// Only "multiPage" and "bitDepth".
    std::vector<imaging::ConversionWarning> warnings;
    /// A PNG copy of the upright image for sources the web view cannot show (TIFF, HEIC); none
    /// for JPEG, PNG and WebP, which the page shows from the source itself.
    std::optional<std::string> display_path;
};

struct CutoutMaskResult {
    /// "data:image/png;base64,..." or none when nothing is selected.
    std::optional<std::string> mask_data_url;
    bool has_selection = false;
    uint64_t elapsed_ms = 0;
};

/// A refined preview: the picture file, its size, and where it lies on the image (none when the
/// preview shows the whole image).
struct CutoutRefineResult {
    std::optional<std::string> preview_path;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<CutoutRect> rect;
    bool has_selection = false;
    bool used_matting = false;
    std::optional<std::string> matte_provider;
    uint64_t elapsed_ms = 0;
};

struct CutoutExportResult {
    std::string output;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t bytes_out = 0;
    imaging::OutputFormat format = imaging::OutputFormat::Png;
    uint64_t elapsed_ms = 0;
};

}  // namespace morvane::cutout
