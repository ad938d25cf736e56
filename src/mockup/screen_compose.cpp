// Corner fades and fill means must round the same on every build: no fused multiply-adds.
#include "imaging/resample/fp_contract_off.hpp"

#include "mockup/screen_compose.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/colour_strings.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "mockup/background.hpp"
#include "mockup/blur_shadow.hpp"
#include "mockup/resize_blend.hpp"

namespace morvane::mockup {
namespace {

using imaging::RgbaImage;

/// Halves away from zero, saturating; NaN gives 0.
int32_t round_i32(double v) {
    const double r = std::round(v);
    // Written as a negated comparison so that NaN lands here too and never reaches the cast.
    if (!(r > double(INT32_MIN))) return std::isnan(r) ? 0 : INT32_MIN;
    if (r >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(r);
}

/// round(v) limited to lo..hi (NaN gives lo).
uint32_t round_clamped(double v, uint32_t lo, uint32_t hi) {
    const double r = std::round(v);
    // NaN fails the comparison and so returns lo.
    if (!(r > double(lo))) return lo;
    if (r >= double(hi)) return hi;
    return uint32_t(r);
}

// Eases from 0 to 1 with a flat slope at both ends, for t already limited to 0..1; 0.25 gives
// 0.156 and 0.5 stays 0.5.
float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

bool well_formed(const RgbaImage& image) {
    return image.pixels.size() >= RgbaImage::byte_size(image.width, image.height);
}

/// The window's fixed shadow: softer and closer than a device's.
MockupShadowConfig window_shadow() {
    MockupShadowConfig shadow;
    shadow.preset = MockupShadowPreset::Soft;
    shadow.opacity = 0.34f;
    shadow.blur_ratio = 0.032f;
    shadow.offset_y_ratio = 0.018f;
    return shadow;
}

// Ignores surrounding white space and ASCII case, so " Auto " matches.
bool is_auto(std::string_view text) {
    text = imaging::trim_white_space(text);
    constexpr std::string_view word = "auto";
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

/// Mean colour of about 64 samples per border edge whose alpha is above 16; corners are sampled
/// by both their row and their column. Black when nothing counts.
imaging::RgbColor mean_border_colour(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || !well_formed(image)) return {};
    const uint32_t w = image.width, h = image.height;
    // Sampling steps, at least 1 so the loops advance. A width of 1290 gives a step of 20 and 65
    // samples; below 128 the step is 1 and the whole edge is read.
    const uint32_t sx = std::max(w / 64, 1u), sy = std::max(h / 64, 1u);
    uint64_t sum[3] = {0, 0, 0}, count = 0;
    const auto sample = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = image.pixels.data() + (uint64_t{y} * w + x) * 4;
        // Nearly transparent pixels, such as cut-off corners, carry no visible colour and would
        // skew the mean.
        if (p[3] <= 16) return;
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
        ++count;
    };
    // The counter is 64 bits wide so that adding the step cannot wrap around near the largest
    // 32-bit width.
    for (uint64_t x = 0; x < w; x += sx) {
        sample(uint32_t(x), 0);
        sample(uint32_t(x), h - 1);
    }
    for (uint64_t y = 0; y < h; y += sy) {
        sample(0, uint32_t(y));
        sample(w - 1, uint32_t(y));
    }
    if (count == 0) return {};
    return {uint8_t(sum[0] / count), uint8_t(sum[1] / count), uint8_t(sum[2] / count)};
}

// Text that is neither "auto" nor a readable hex colour falls back to the default colour instead
// of failing the render.
imaging::RgbColor contain_fill(const RgbaImage& screenshot, std::string_view text) {
    if (is_auto(text)) return mean_border_colour(screenshot);
    auto parsed = imaging::parse_hex_color(text);
    return parsed ? *parsed : imaging::RgbColor{};
}

std::expected<RgbaImage, std::string> cover(const RgbaImage& screenshot, uint32_t width, uint32_t height,
                                            float pan_x, float pan_y) {
    // The crop already has the target's proportions, so scaling it to width x height fills the
    // area without distortion.
    return resize_rgba(screenshot, cover_crop(screenshot.width, screenshot.height, width, height, pan_x, pan_y), width,
                       height);
}

std::expected<RgbaImage, std::string> contain(const RgbaImage& screenshot, uint32_t width, uint32_t height,
                                              std::string_view fill_text) {
    // The fill is allocated before the resize, so the resize's own size limit is applied here.
    if (uint64_t{width} * height > imaging::kMaxImagePixels) {
        return std::unexpected("resize failed: target size " + std::to_string(width) + "x" + std::to_string(height) +
                               " exceeds 100000000 pixels");
    }
    const imaging::RgbColor fill = contain_fill(screenshot, fill_text);
    const double w = std::max(screenshot.width, 1u), h = std::max(screenshot.height, 1u);
    // The smaller ratio keeps the whole screenshot visible. A 1000x2000 screenshot in a 600x800
    // area has ratios 0.6 and 0.4, so it becomes 400x800.
    const double s = std::min(double(width) / w, double(height) / h);
    // At least 1, because a very thin screenshot could round to 0, and at most the area's side, so
    // the unsigned differences that centre it below cannot wrap.
    const uint32_t fw = round_clamped(w * s, 1, width), fh = round_clamped(h * s, 1, height);
    auto fitted = resize_rgba(screenshot, std::nullopt, fw, fh);
    if (!fitted) return std::unexpected(fitted.error());

    RgbaImage out{width, height, std::vector<uint8_t>(size_t(RgbaImage::byte_size(width, height)))};
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        out.pixels[i] = fill.r;
        out.pixels[i + 1] = fill.g;
        out.pixels[i + 2] = fill.b;
        out.pixels[i + 3] = 255;
    }
    // An odd leftover pixel goes to the right or bottom. Translucent parts of the screenshot blend
    // with the fill, so the result stays opaque.
    composite_over(out, *fitted, int32_t((width - fw) / 2), int32_t((height - fh) / 2));
    return out;
}

/// Fades the alpha of the pixels on and just inside the rounded outline of the whole image. Only
/// pixels less than a pixel inside the outline can change: the outermost rows and columns of the
/// straight edges (their centres lie half a pixel inside) and the corner squares, so only those
/// are visited.
void round_window_corners(RgbaImage& image, float radius) {
    const float hx = float(image.width) / 2, hy = float(image.height) / 2;
    const float r = std::min({radius, hx, hy});
    // Columns to visit at either end of an ordinary row: the corner square plus one, never more
    // than the width. A radius of 12 gives 13.
    const uint32_t band = std::min<uint32_t>(uint32_t(std::ceil(std::max(r, 1.0f))) + 1, image.width);
    for (uint32_t j = 0; j < image.height; ++j) {
        // Distance of the row's centre beyond the line through the corner centres, negative
        // between those lines. With height 100 and r = 12, row 0 gives 11.5 and row 1 gives 10.5.
        const float qy = std::fabs(float(j) + 0.5f - hy) - (hy - r);
        uint8_t* row = image.pixels.data() + uint64_t{j} * image.width * 4;
        const auto fade = [&](uint32_t i) {
            const float qx = std::fabs(float(i) + 0.5f - hx) - (hx - r);
            const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
            // Signed distance to the rounded outline, negative inside. With r = 12, the middle of
            // the top row gives -0.5 and the corner pixel, with qx = qy = 11.5, gives about 4.3
            // and is cleared.
            const float d = std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - r;
            if (d <= -1.0f) return;
            uint8_t& alpha = row[uint64_t{i} * 4 + 3];
            if (d >= 1.0f) {
                alpha = 0;
                return;
            }
            // The fade runs from d = -0.75 to 0.75. At d = -0.5, t is 1/6 and the eased value
            // 0.074, so an alpha of 255 drops to 236.
            const float t = std::clamp((d + 0.75f) / 1.5f, 0.0f, 1.0f);
            const float a = std::round(float(alpha) * (1.0f - smoothstep(t)));
            alpha = uint8_t(std::clamp(a, 0.0f, 255.0f));
        };
        // A row whose straight part lies a pixel or more inside changes only near its ends.
        if (qy > r - 1.0f) {
            for (uint32_t i = 0; i < image.width; ++i) fade(i);
            continue;
        }
        for (uint32_t i = 0; i < band; ++i) fade(i);
        // Starting no earlier than band keeps narrow images from fading a pixel twice, which would
        // multiply its alpha down again. At width 20 and r = 10, band is 11 and this loop starts
        // at 11, not 9.
        for (uint32_t i = std::max(band, image.width - band); i < image.width; ++i) fade(i);
    }
}

}  // namespace

// Finds the largest part of the source with the target's proportions; pan slides it from the left
// or top (-1) through the centre (0) to the right or bottom (1). A 1600x900 source for a square
// target gives a 900x900 crop with 700 pixels to spare, so left is 350 at pan 0 and 700 at pan 1.
CropBox cover_crop(uint32_t source_width, uint32_t source_height, uint32_t width, uint32_t height, float pan_x,
                   float pan_y) {
    const double w = std::max(source_width, 1u), h = std::max(source_height, 1u);
    const double aspect = double(std::max(width, 1u)) / double(std::max(height, 1u));
    CropBox crop{0, 0, w, h};
    if (w / h > aspect) {
        crop.width = h * aspect;
    } else {
        crop.height = w / aspect;
    }
    // The quotient can land a hair beyond the side, which the resampler would refuse.
    crop.width = std::min(crop.width, w);
    crop.height = std::min(crop.height, h);
    const double fx = std::max(w - crop.width, 0.0), fy = std::max(h - crop.height, 0.0);
    const double px = std::clamp(pan_x, -1.0f, 1.0f), py = std::clamp(pan_y, -1.0f, 1.0f);
    // The argument order matters: std::max returns its first argument when the second is NaN, so a
    // NaN pan gives 0. The outer limit keeps the crop inside the source.
    crop.left = std::min(fx, std::max(0.0, (px + 1) * fx / 2));
    crop.top = std::min(fy, std::max(0.0, (py + 1) * fy / 2));
    return crop;
}

WindowBox window_box(uint32_t source_width, uint32_t source_height, uint32_t width, uint32_t height,
                     const MockupConfig& settings, uint32_t top_inset) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    WindowBox box;
    // The inset kept free at the top takes at most a quarter of the height, so a large one cannot
    // squeeze out the window.
    box.notch = settings.screen_avoid_notch ? std::min(top_inset, height / 4) : 0;
    const uint32_t avail_w = width, avail_h = std::max(height - box.notch, 1u);
    const double w = std::max(source_width, 1u), h = std::max(source_height, 1u);
    // Scale at which the whole screenshot fits below the inset. For a 1000x2000 screenshot and
    // area with an inset of 100, fit is 0.95; a window scale of 0.86 then gives a window of
    // 817x1634.
    const double fit = std::min(double(avail_w) / w, double(avail_h) / h);
    const double k = std::clamp(settings.screen_window_scale, 0.4f, 1.0f);
    box.width = round_clamped(w * fit * k, 1, avail_w);
    box.height = round_clamped(h * fit * k, 1, avail_h);

    const double px = std::clamp(settings.screen_pan_x, -1.0f, 1.0f);
    const double py = std::clamp(settings.screen_pan_y, -1.0f, 1.0f);
    // Pan spreads only the free room, so the window stays within the area. In the example above
    // 183 columns are free and x is 91.5, rounded to 92, at pan 0.
    box.x = round_i32(double(avail_w - box.width) / 2 * (px + 1));
    // The inset is added after panning, so even pan -1 leaves the window's top edge at the inset.
    // In the example y is 133 + 100 = 233.
    box.y = round_i32(double(avail_h - box.height) / 2 * (py + 1) + box.notch);

    // The setting is in pixels of an area whose longer side is 1920; a radius of 12 becomes 6 at
    // 960.
    box.radius = float(std::max(width, height)) / 1920.0f * std::clamp(settings.screen_window_radius, 0.0f, 24.0f);
    box.radius = std::min(box.radius, float(std::min(box.width, box.height)) / 2);
    return box;
}

std::expected<RgbaImage, std::string> fit_screen_content(const RgbaImage& screenshot, uint32_t width,
                                                         uint32_t height, ScreenFit fit,
                                                         std::string_view contain_fill_color, float pan_x,
                                                         float pan_y) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    switch (fit) {
        case ScreenFit::Contain:
            return contain(screenshot, width, height, contain_fill_color);
        case ScreenFit::Stretch:
            return resize_rgba(screenshot, std::nullopt, width, height);
        case ScreenFit::Cover:
        // Window is treated as Cover here; the inset window with its backdrop is made by
        // compose_window_screen.
        case ScreenFit::Window:
            break;
    }
    return cover(screenshot, width, height, pan_x, pan_y);
}

std::expected<RgbaImage, std::string> compose_window_screen(const RgbaImage& screenshot, uint32_t width,
                                                            uint32_t height, const MockupConfig& settings,
                                                            uint32_t top_inset) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    const bool canvas_backdrop = settings.screen_bg_source == ScreenBgSource::MatchCanvas &&
                                 settings.background.mode != MockupBackgroundMode::Transparent;
    // Declared at this level because backdrop_config may point to it until the background has been
    // painted.
    MockupBackgroundConfig fallback;
    const MockupBackgroundConfig* backdrop_config = &settings.background;
    if (!canvas_backdrop) {
        backdrop_config = &settings.screen_background;
        // A transparent screen background is replaced by the default one, so the window does not
        // sit on an empty screen.
        if (backdrop_config->mode == MockupBackgroundMode::Transparent) {
            fallback = default_screen_background();
            backdrop_config = &fallback;
        }
    }
    // The backdrop is painted anew at the screen's own size, not cut out of the canvas, so a
    // matching gradient spans the screen by itself.
    auto backdrop = render_background(width, height, *backdrop_config);
    if (!backdrop) return backdrop;

    const WindowBox box = window_box(screenshot.width, screenshot.height, width, height, settings, top_inset);
    const int32_t x = box.x, y = box.y;
    const uint32_t ww = box.width, wh = box.height;
    const float radius = box.radius;

    // Drawn before the window so that it lies beneath it, with the same box and radius so that it
    // follows the window's outline.
    if (settings.screen_window_shadow) draw_box_shadow(*backdrop, x, y, ww, wh, radius, 0, window_shadow());

    // No crop is needed, since the box keeps the screenshot's proportions up to rounding.
    auto window = resize_rgba(screenshot, std::nullopt, ww, wh);
    if (!window) return std::unexpected(window.error());
    // Skipped for a practically square window, because the fade also touches straight edges: even
    // at radius 0 it would lower an opaque border from 255 to 236.
    if (radius > 0.25f) round_window_corners(*window, radius);
    composite_over(*backdrop, *window, x, y);
    return backdrop;
}

}  // namespace morvane::mockup
