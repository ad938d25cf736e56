// The four arithmetic modes and the rectangle intersection shared by "manual" and "autoCrop".
// Every length goes through dim() and every product of sides is taken in 64 bits, so no request,
// however large, wraps a size or reaches an allocation from here.
#include "resize/resize_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane::resize {
namespace {

// Works out sizes, crops and offsets for a resize without touching any pixels. plan_resize is the
// entry: it hands automatic crops to plan_auto_crop and sends the other modes to their own planner
// through std::visit. The planners start from plain_plan, where canvas and scaled size are equal,
// and then add a crop, an offset or a larger canvas as the mode needs. Crops made here go through
// clamp_crop_box, so they stay inside the source. With `we` set, a planner holds back enlargement
// and sets not_enlarged, which plan_resize turns into a warning.
struct AnchorFactors {
    double fx;
    double fy;
};

// The factors are shares of the spare room: with 200 spare pixels, 0 puts them all after the
// picture, 0.5 puts 100 on either side and 1 puts them all before it. The same factors place a
// crop in the source and a picture on the canvas.
AnchorFactors anchor_factors(ResizeAnchor anchor) {
    switch (anchor) {
        case ResizeAnchor::TopLeft: return {0, 0};
        case ResizeAnchor::Top: return {0.5, 0};
        case ResizeAnchor::TopRight: return {1, 0};
        case ResizeAnchor::Left: return {0, 0.5};
        case ResizeAnchor::Center: return {0.5, 0.5};
        case ResizeAnchor::Right: return {1, 0.5};
        case ResizeAnchor::BottomLeft: return {0, 1};
        case ResizeAnchor::Bottom: return {0.5, 1};
        case ResizeAnchor::BottomRight: return {1, 1};
    }
    return {0.5, 0.5};
}

// Between lo and hi; not-a-number gives lo.
double clamp_or_low(double v, double lo, double hi) {
    // Written as a negation on purpose: not-a-number fails `v > lo` and so ends up at lo, whereas
    // `v <= lo` would let it through.
    if (!(v > lo)) return lo;
    return v < hi ? v : hi;
}

std::string size_text(uint64_t w, uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Since canvas and scaled size are equal, compose_on_canvas returns the picture unchanged unless a
// planner enlarges the canvas afterwards.
ResizePlan plain_plan(uint32_t w, uint32_t h) {
    ResizePlan plan;
    plan.canvas_width = plan.scaled_width = w;
    plan.canvas_height = plan.scaled_height = h;
    return plan;
}

// The largest box of the destination's aspect that fits the source, placed by the anchor.
CropRect cover_box(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, AnchorFactors anchor) {
    const CropRect whole{0, 0, double(sw), double(sh)};
    // Keeps a zero side out of the divisions below.
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return whole;
    const double fx = std::clamp(anchor.fx, 0.0, 1.0), fy = std::clamp(anchor.fy, 0.0, 1.0);
    const double a = double(dw) / double(dh);
    const double source_aspect = double(sw) / double(sh);
    // Equal aspects skip the arithmetic, which could otherwise leave a crop a tiny fraction
    // smaller than the source and force needless resampling of an edge.
    if (std::fabs(source_aspect - a) < std::numeric_limits<double>::epsilon()) return whole;
    double bw, bh;
    // The destination is narrower than the source or equal to it, so the full height is kept and
    // the sides are cut. For 4000x3000 into 1000x1000, a is 1, the box is 3000x3000 and the centre
    // anchor puts it at left 500.
    if (a <= source_aspect) {
        bw = a * sh;
        bh = sh;
    } else {
        // The destination is wider, so the full width is kept: 3000x4000 with a = 1.5 gives a box
        // of 3000x2000, at top 1000 when centred.
        bw = sw;
        bh = sw / a;
    }
    return {fx * (sw - bw), fy * (sh - bh), bw, bh};
}

std::expected<ResizePlan, std::string> plan_scale(uint32_t sw, uint32_t sh, const ResizeScale& mode, bool we) {
    // Finiteness has to be tested on its own, because not-a-number compares false with both bounds
    // and would pass the range check.
    if (!std::isfinite(mode.percent) || mode.percent < 1 || mode.percent > 1000)
        return std::unexpected("scale percentage must be between 1% and 1000%");
    double factor = mode.percent / 100;
    bool not_enlarged = false;
    if (we && factor > 1) {
        factor = 1;
        not_enlarged = true;
    }
    // The sides are rounded separately and never reach 0: 333x1 at 50% becomes 167x1.
    ResizePlan plan = plain_plan(dim(sw * factor), dim(sh * factor));
    plan.not_enlarged = not_enlarged;
    return plan;
}

std::expected<ResizePlan, std::string> plan_edge(uint32_t sw, uint32_t sh, const ResizeEdgeLength& mode, bool we) {
    if (mode.pixels == 0) return std::unexpected("target edge size must be greater than 0");
    bool fix_width = true;
    switch (mode.edge) {
        case ResizeEdge::Width: fix_width = true; break;
        case ResizeEdge::Height: fix_width = false; break;
        // A square picture fixes its width here and also under Short, so both choices give the
        // same result.
        case ResizeEdge::Long: fix_width = sw >= sh; break;
        case ResizeEdge::Short: fix_width = !(sw > sh); break;
    }
    const double reference = fix_width ? sw : sh;
    const double ratio = mode.pixels / reference;
    // The source size is kept whole, so the requested edge is not reached; the flag tells the
    // caller why.
    if (we && ratio > 1) {
        ResizePlan plan = plain_plan(sw, sh);
        plan.not_enlarged = true;
        return plan;
    }
    // The fixed side is taken straight from the request, so floating point cannot move it by a
    // pixel. For 4000x3000 with the long edge at 1000 the ratio is 0.25 and the result 1000x750.
    if (fix_width) return plain_plan(mode.pixels, dim(ratio * sh));
    return plain_plan(dim(ratio * sw), mode.pixels);
}

std::expected<ResizePlan, std::string> plan_fixed(uint32_t sw, uint32_t sh, const ResizeFixed& mode, bool we) {
    if (mode.width == 0 || mode.height == 0)
        return std::unexpected("invalid target dimensions (" + size_text(mode.width, mode.height) + ")");
    // Both divisions rely on plan_resize having refused sources with a zero side.
    const double rw = double(mode.width) / sw, rh = double(mode.height) / sh;
    const AnchorFactors anchor = anchor_factors(mode.anchor);
    switch (mode.fit) {
        case ResizeFit::Cover: {
            // Covering needs the larger of the two ratios, so one side above 1 is enough to mean
            // enlargement. The box is then cut at the source's own scale: 800x600 into 1000x400
            // gives 800x400, taken from top 100 when centred. The result can thus have another
            // aspect than the one requested.
            if (we && std::max(rw, rh) > 1) {
                const uint32_t cw = std::min(sw, mode.width), ch = std::min(sh, mode.height);
                ResizePlan plan = plain_plan(cw, ch);
                plan.crop = clamp_crop_box({anchor.fx * (sw - cw), anchor.fy * (sh - ch), double(cw), double(ch)}, sw, sh);
                plan.not_enlarged = true;
                return plan;
            }
            ResizePlan plan = plain_plan(mode.width, mode.height);
            plan.crop = clamp_crop_box(cover_box(sw, sh, mode.width, mode.height, anchor), sw, sh);
            return plan;
        }
        case ResizeFit::Contain:
        case ResizeFit::Inside: {
            // The smaller ratio makes both sides fit. For 4000x3000 into 1000x1000 it is 0.25,
            // which gives 1000x750.
            const double ratio = std::min(rw, rh);
            uint32_t scaled_w, scaled_h;
            bool not_enlarged = false;
            if (we && ratio > 1) {
                scaled_w = sw;
                scaled_h = sh;
                not_enlarged = true;
            } else {
                // The cap holds the scaled picture within the target box, so rounding cannot push
                // it past the canvas.
                scaled_w = std::min(dim(sw * ratio), mode.width);
                scaled_h = std::min(dim(sh * ratio), mode.height);
            }
            ResizePlan plan = plain_plan(scaled_w, scaled_h);
            plan.not_enlarged = not_enlarged;
            // Inside stops here with a canvas as large as the picture; only Contain pads out to
            // the requested size.
            if (mode.fit == ResizeFit::Inside) return plan;
            plan.canvas_width = mode.width;
            plan.canvas_height = mode.height;
            const uint32_t pad_x = mode.width > scaled_w ? mode.width - scaled_w : 0;
            const uint32_t pad_y = mode.height > scaled_h ? mode.height - scaled_h : 0;
            // Rounded to whole pixels and kept within the padding, so the picture stays on the
            // canvas. With 250 spare rows and the centre anchor, the offset is 125.
            plan.offset_x = static_cast<uint32_t>(clamp_or_low(std::round(anchor.fx * pad_x), 0, pad_x));
            plan.offset_y = static_cast<uint32_t>(clamp_or_low(std::round(anchor.fy * pad_y), 0, pad_y));
            plan.transparent_pad = mode.transparent_pad;
            return plan;
        }
        case ResizeFit::Stretch: {
            if (!we) return plain_plan(mode.width, mode.height);
            // Each side is capped on its own, so a request for 1000x300 from 800x600 becomes
            // 800x300.
            ResizePlan plan = plain_plan(std::min(mode.width, sw), std::min(mode.height, sh));
            plan.not_enlarged = mode.width > sw || mode.height > sh;
            return plan;
        }
    }
    return plain_plan(mode.width, mode.height);
}

std::expected<ResizePlan, std::string> plan_manual(uint32_t sw, uint32_t sh, const ResizeManual& mode, bool we) {
    // Not-a-number and infinity are refused first, because the overlap test below would let a
    // not-a-number edge through.
    if (!std::isfinite(mode.left) || !std::isfinite(mode.top) || !std::isfinite(mode.width) ||
        !std::isfinite(mode.height) || mode.width < 1 || mode.height < 1)
        return std::unexpected("invalid manual crop rectangle");
    // A rectangle that merely touches the border shares no pixels with the picture, hence the
    // inclusive comparisons.
    if (mode.left + mode.width <= 0 || mode.top + mode.height <= 0 || mode.left >= sw || mode.top >= sh)
        return std::unexpected("crop rectangle does not overlap image bounds");
    const uint32_t cw = dim(mode.width), ch = dim(mode.height);
    if ((mode.output_width && *mode.output_width == 0) || (mode.output_height && *mode.output_height == 0))
        return std::unexpected("output dimensions must be greater than 0");
    // Without an output size, the crop's own rounded size is used.
    uint32_t ow = cw, oh = ch;
    if (mode.output_width && mode.output_height) {
        ow = *mode.output_width;
        oh = *mode.output_height;
    } else if (mode.output_width) {
        ow = *mode.output_width;
        // The missing side follows the rectangle's unrounded aspect: a 300x200 crop with output
        // width 150 gives 200 / 300 * 150 = 100.
        oh = dim(mode.height / mode.width * ow);
    } else if (mode.output_height) {
        oh = *mode.output_height;
        ow = dim(mode.width / mode.height * oh);
    }
    bool not_enlarged = false;
    // If either side would grow, both fall back to the crop's size, so a 400x300 crop asked for as
    // 800x200 comes out as 400x300. The comparison is with the rectangle as requested, before it
    // is cut to the picture.
    if (we && (ow > cw || oh > ch)) {
        ow = cw;
        oh = ch;
        not_enlarged = true;
    }
    return intersect_crop_rect(sw, sh, {mode.left, mode.top, mode.width, mode.height}, ow, oh, mode.transparent_pad,
                               not_enlarged);
}

}  // namespace

// Defined beside the subject-detection calls.
std::expected<ResizePlan, std::string> plan_auto_crop(const imaging::RgbaImage* image,
                                                      const std::optional<std::filesystem::path>& source_path,
                                                      uint32_t source_width, uint32_t source_height,
                                                      const AutoCropParams& params, bool without_enlargement,
                                                      const SubjectDetectContext* context);

uint32_t dim(double x) noexcept {
    // Infinity gives 1 as well, not the largest value, so an overflowed product shrinks to a
    // single pixel.
    if (!std::isfinite(x) || x <= 1) return 1;
    const double r = std::round(x);
    // Compared before the cast, since converting a double beyond the range of uint32_t is
    // undefined behaviour.
    if (r >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
}

CropRect clamp_crop_box(CropRect box, uint32_t source_width, uint32_t source_height) noexcept {
    const double sw = source_width, sh = source_height;
    // The sizes are settled first because the limits for left and top depend on them. A box that
    // sticks out is moved inward, not cut: on a 100 pixel wide source, left 90 with width 30
    // becomes left 70 with width 30. Callers who want the overlap must intersect beforehand.
    box.width = clamp_or_low(box.width, 0, sw);
    box.height = clamp_or_low(box.height, 0, sh);
    box.left = clamp_or_low(box.left, 0, sw - box.width);
    box.top = clamp_or_low(box.top, 0, sh - box.height);
    // Subtracting in floating point can leave left + width a hair past the source; this takes off
    // the excess.
    box.width = std::min(box.width, sw - box.left);
    box.height = std::min(box.height, sh - box.top);
    return box;
}

std::expected<ResizePlan, std::string> intersect_crop_rect(uint32_t source_width, uint32_t source_height,
                                                           const CropRect& rect, uint32_t output_width,
                                                           uint32_t output_height, bool transparent_pad,
                                                           bool not_enlarged) {
    const double sw = source_width, sh = source_height;
    // Both edges are clamped to the picture separately, so a rectangle wholly outside collapses to
    // zero length and is refused below. On a wide source, left -50 with width 200 leaves 0 to 150,
    // a visible width of 150.
    const double start_x = std::min(sw, std::max(0.0, rect.left));
    const double end_x = std::min(sw, std::max(0.0, rect.left + rect.width));
    const double start_y = std::min(sh, std::max(0.0, rect.top));
    const double end_y = std::min(sh, std::max(0.0, rect.top + rect.height));
    const double visible_w = end_x - start_x, visible_h = end_y - start_y;
    // Also refuses a rectangle with a not-a-number edge: every comparison with it is false.
    if (!(visible_w >= 0.5) || !(visible_h >= 0.5))
        return std::unexpected("crop rectangle is empty after intersecting with image bounds");

    constexpr double kSlack = 0.001;
    // The slack lets a rectangle that sticks out by no more than rounding noise count as fitting;
    // otherwise it would get a padded canvas for a thousandth of a pixel.
    const bool overflow = rect.left + rect.width > sw + kSlack || rect.top + rect.height > sh + kSlack ||
                          rect.left < -kSlack || rect.top < -kSlack;
    ResizePlan plan = plain_plan(output_width, output_height);
    plan.not_enlarged = not_enlarged;
    if (!overflow) {
        plan.crop = clamp_crop_box(rect, source_width, source_height);
        return plan;
    }
    // Scales come from the full rectangle, not its visible part, so the missing area keeps its
    // share of the canvas. For the rectangle above and an output 400 wide, the scale is 2, the
    // picture starts at 100 and is 300 wide.
    const double scale_x = output_width / rect.width, scale_y = output_height / rect.height;
    auto offset = [](double start, double rect_start, double scale, uint32_t output) -> uint32_t {
        if (output < 2) return 0;
        // Held to output - 1 so that at least one canvas pixel is left for the picture.
        return static_cast<uint32_t>(clamp_or_low(std::round((start - rect_start) * scale), 0, double(output - 1)));
    };
    plan.offset_x = offset(start_x, rect.left, scale_x, output_width);
    plan.offset_y = offset(start_y, rect.top, scale_y, output_height);
    auto scaled = [](double visible, double scale, uint32_t output, uint32_t off) -> uint32_t {
        const double length = visible * scale;
        if (!std::isfinite(length) || length <= 1) return 1;
        // Offset and length are rounded separately and can add up to one too many: with an output
        // of 300, an offset of 0.5 and a length of 299.5 become 1 and 300, so the length is cut to
        // 299. The subtraction cannot wrap, because the offset is below the output size.
        return std::min(dim(length), std::max<uint32_t>(output - off, 1));
    };
    plan.scaled_width = scaled(visible_w, scale_x, output_width, plan.offset_x);
    plan.scaled_height = scaled(visible_h, scale_y, output_height, plan.offset_y);
    plan.crop = clamp_crop_box({start_x, start_y, visible_w, visible_h}, source_width, source_height);
    plan.transparent_pad = transparent_pad;
    return plan;
}

std::expected<ResizePlan, std::string> plan_resize(const imaging::RgbaImage* image,
                                                   const std::optional<std::filesystem::path>& source_path,
                                                   uint32_t source_width, uint32_t source_height,
                                                   const ResizeMode& mode, bool without_enlargement,
                                                   const SubjectDetectContext* context) {
    // Automatic crops leave before the zero-size check and before the warning step at the end, so
    // neither applies to them here.
    if (const auto* params = std::get_if<AutoCropParams>(&mode))
        return plan_auto_crop(image, source_path, source_width, source_height, *params, without_enlargement, context);
    if (source_width == 0 || source_height == 0)
        return std::unexpected("invalid source dimensions (" + size_text(source_width, source_height) + ")");
    // std::visit needs an answer for every alternative of the mode; the last branch serves
    // AutoCropParams, which has already returned above.
    auto plan = std::visit(
        [&](const auto& m) -> std::expected<ResizePlan, std::string> {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ResizeScale>) return plan_scale(source_width, source_height, m, without_enlargement);
            else if constexpr (std::is_same_v<M, ResizeEdgeLength>) return plan_edge(source_width, source_height, m, without_enlargement);
            else if constexpr (std::is_same_v<M, ResizeFixed>) return plan_fixed(source_width, source_height, m, without_enlargement);
            else if constexpr (std::is_same_v<M, ResizeManual>) return plan_manual(source_width, source_height, m, without_enlargement);
            else return std::unexpected(std::string("unreachable"));
        },
        mode);
    // The planners only set the flag and the warning is added in this one place, so a new mode
    // gets it by setting not_enlarged.
    if (plan && plan->not_enlarged) plan->warnings.push_back({ResizeWarningCode::NotEnlarged, std::nullopt});
    return plan;
}

}  // namespace morvane::resize
