// Toolbar geometry and corner fades must round the same on every build: no fused multiply-adds.
#include "imaging/resample/fp_contract_off.hpp"

#include "mockup/shells.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/helpers/text_helpers.hpp"
#include "mockup/primitives.hpp"
#include "mockup/resize_blend.hpp"
#include "mockup/screen_compose.hpp"

namespace morvane::mockup {
namespace {

using imaging::RgbaImage;

// Light and dark variants of a browser share one family, so drawing code branches on this value
// and receives the theme as a separate flag. Card is the one family without a toolbar, and
// functions here test for it before any toolbar work.
enum class Family : uint8_t { Safari, Chrome, Minimal, Card };

struct ShellStyle {
    Family family;
    bool dark;
    uint32_t base;  ///< background of the toolbar and around the content
    // With share 0.042 and limits 36 and 92, a screenshot 1440 wide gives 60.48, rounded to 60,
    // while one 800 wide gives 33.6 and is raised to 36.
    float min_height, max_height, height_share;  ///< toolbar height: share of the screenshot width, limited
};

// Takes 0xRRGGBB; bits above the low 24 are dropped. filled_image relies on the packed value
// holding red in its lowest byte, so the two must change together.
constexpr uint32_t rgb(uint32_t hex) { return pack_colour(uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex)); }

// CardPlain, and any value without a case of its own, leaves the switch and gets the card style,
// whose zero limits go with having no toolbar. A new browser shell needs a case here, or it is
// drawn as a card.
ShellStyle style_of(BrowserShell shell) {
    switch (shell) {
        case BrowserShell::SafariLight: return {Family::Safari, false, rgb(0xF3F4F6), 36, 92, 0.042f};
        case BrowserShell::SafariDark: return {Family::Safari, true, rgb(0x26272B), 36, 92, 0.042f};
        case BrowserShell::ChromeLight: return {Family::Chrome, false, rgb(0xDEE1E6), 48, 120, 0.056f};
        case BrowserShell::ChromeDark: return {Family::Chrome, true, rgb(0x202124), 48, 120, 0.056f};
        case BrowserShell::MinimalLight: return {Family::Minimal, false, rgb(0xF3F4F6), 28, 72, 0.032f};
        case BrowserShell::MinimalDark: return {Family::Minimal, true, rgb(0x26272B), 28, 72, 0.032f};
        case BrowserShell::CardPlain: break;
    }
    return {Family::Card, false, 0, 0, 0, 0};
}

constexpr uint32_t kDots[3] = {rgb(0xFF5F56), rgb(0xFFBD2E), rgb(0x27C93F)};

uint32_t tab_colour(bool dark) { return dark ? rgb(0x35363A) : rgb(0xFFFFFF); }
uint32_t chrome_bar_colour(bool dark) { return dark ? rgb(0x202124) : rgb(0xF1F3F4); }
uint32_t safari_bar_colour(bool dark) { return dark ? rgb(0x383A40) : rgb(0xE5E7EB); }
uint32_t placeholder_colour(bool dark) { return dark ? rgb(0x5E626C) : rgb(0xB4BAC4); }
uint32_t address_text_colour(bool dark) { return dark ? rgb(0xC4C8D0) : rgb(0x525862); }

/// Halves away from zero; negative and NaN give 0, values beyond the range the maximum.
uint32_t round_u32(float v) {
    const float r = std::round(v);
    // Written as a negated comparison because NaN fails every ordered comparison and so also lands
    // here.
    if (!(r > 0.0f)) return 0;
    // The bound is 2^32, which a float holds exactly, whereas UINT32_MAX is not representable.
    // Converting a float beyond the target range is undefined behaviour, so this test has to come
    // before the cast.
    if (r >= 4294967296.0f) return UINT32_MAX;
    return uint32_t(r);
}

// Expects t already clamped to 0..1; outside that range the cubic leaves 0..1. It maps 0 to 0,
// 0.25 to about 0.156, 0.5 to 0.5 and 1 to 1, with zero slope at both ends.
float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// Writes red from the lowest byte of the packed colour upwards and forces alpha to 255, so the top
// byte of `colour` has no effect.
RgbaImage filled_image(uint32_t width, uint32_t height, uint32_t colour) {
    RgbaImage image{width, height, std::vector<uint8_t>(size_t(RgbaImage::byte_size(width, height)))};
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = uint8_t(colour);
        image.pixels[i + 1] = uint8_t(colour >> 8);
        image.pixels[i + 2] = uint8_t(colour >> 16);
        image.pixels[i + 3] = 255;
    }
    return image;
}

// Alpha from 250 to 255 still counts as opaque, so tiny deviations do not switch a card to a
// silhouette shadow. The scan stops at the shorter of the buffer and the size given by the
// dimensions.
bool has_translucent_pixel(const RgbaImage& image) {
    const uint64_t size = std::min<uint64_t>(image.pixels.size(), RgbaImage::byte_size(image.width, image.height));
    for (uint64_t i = 3; i < size; i += 4) {
        if (image.pixels[i] <= 249) return true;
    }
    return false;
}

std::vector<uint8_t> alpha_plane(const RgbaImage& image) {
    std::vector<uint8_t> plane(image.pixels.size() / 4);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = image.pixels[i * 4 + 3];
    return plane;
}

// Places three dots at x0, x0 + spacing and x0 + 2 * spacing. A Safari toolbar 60 high computes
// spacing 31.2, radius 9.6 and x0 28.8, which the limits reduce to 28, 9 and 26, so the centres
// are at 26, 54 and 82, halfway down.
void draw_window_dots(RgbaImage& image, Family family, float tf) {
    float cy, spacing, radius, x0;
    if (family == Family::Chrome) {
        // The dots sit in the tab row, the upper part of the toolbar.
        const float ts = tf * 0.48f;
        cy = ts * 0.52f;
        spacing = std::clamp(ts * 0.65f, 10.0f, 28.0f);
        radius = std::clamp(ts * 0.21f, 3.0f, 9.0f);
        x0 = std::clamp(ts * 0.55f, 10.0f, 26.0f);
    } else {
        cy = tf * 0.5f;
        spacing = std::clamp(tf * 0.52f, 10.0f, 28.0f);
        radius = std::clamp(tf * 0.16f, 3.0f, 9.0f);
        x0 = std::clamp(tf * 0.48f, 10.0f, 26.0f);
    }
    for (int k = 0; k < 3; ++k) fill_circle(image, x0 + float(k) * spacing, cy, radius, kDots[k]);
}

void draw_chrome_furniture(RgbaImage& image, bool dark, float b, float tf, std::string_view text) {
    // These three values repeat the Chrome branch of draw_window_dots and must stay equal to it,
    // because the tab's left edge is derived from them. For tf = 80, ts is 38.4, spacing 24.96 and
    // x0 21.12: the last dot is centred near 71 and the tab starts at 100.
    const float ts = tf * 0.48f;
    const float spacing = std::clamp(ts * 0.65f, 10.0f, 28.0f);
    const float x0 = std::clamp(ts * 0.55f, 10.0f, 26.0f);
    const float u = std::round(tf * 0.48f);
    // The active tab reaches below the tab row and merges with the toolbar row under it.
    fill_rounded_rect(image, spacing * 3 + x0 + 4, std::max(u * 0.16f, 4.0f), std::clamp(b * 0.24f, 96.0f, 260.0f), u,
                      std::clamp(u * 0.24f, 4.0f, 10.0f), tab_colour(dark));
    // The toolbar row takes what the tab row leaves, at least one pixel. For tf = 80, u is 38 and
    // this is 42; the tab runs from about 6 to 44, so it overlaps the row, and their shared colour
    // hides the joint.
    const float a = std::max(tf - u, 1.0f);
    fill_rounded_rect(image, 0, u, b, a, 0, tab_colour(dark));
    // The address bar keeps this margin on both sides: at b = 1000 the margin is 90 and the bar
    // 820 wide. Below b = 160 the bar stays at 80 and no longer fits between the margins.
    const float v = std::clamp(b * 0.09f, 40.0f, 120.0f);
    const float wb = std::max(b - 2 * v, 80.0f);
    const float hb = std::max(a * 0.64f, 16.0f);
    const float yb = u + (a - hb) / 2;
    fill_rounded_rect(image, v, yb, wb, hb, hb / 2, chrome_bar_colour(dark));
    if (!text.empty()) {
        draw_text_line(image, text, v + wb / 2, yb + hb / 2, wb - 24, std::clamp(hb * 0.48f, 10.0f, 22.0f),
                       address_text_colour(dark));
    }
}

void draw_safari_furniture(RgbaImage& image, bool dark, float b, float tf, std::string_view text) {
    // 44 % of the width but at least 120 pixels, and never more than 62 % on a narrow shell.
    const float wb = std::min(b * 0.62f, std::max(b * 0.44f, 120.0f));
    const float hb = std::max(tf * 0.58f, 16.0f);
    fill_rounded_rect(image, (b - wb) / 2, (tf - hb) / 2, wb, hb, hb * 0.28f, safari_bar_colour(dark));
    if (!text.empty()) {
        draw_text_line(image, text, b / 2, tf / 2, wb - 20, std::clamp(hb * 0.48f, 10.0f, 22.0f),
                       address_text_colour(dark));
        return;
    }
    // Reached only when there is no address text: a short pill in the middle of the bar stands in
    // for it.
    const float pw = std::max(wb * 0.34f, 36.0f);
    const float hp = std::max(hb * 0.22f, 4.0f);
    fill_rounded_rect(image, (b - pw) / 2, (tf - hp) / 2, pw, hp, hp / 2, placeholder_colour(dark));
}

/// Calls visit(i, j, qy) for every pixel of a width x height picture that lies less than `reach`
/// inside a rounded outline of radius rr: whole rows next to the top and bottom edges, and in the
/// other rows only the columns near either end (their straight part lies deeper inside).
template <class Visit>
void visit_outline_band(uint32_t width, uint32_t height, float rr, float reach, Visit&& visit) {
    // qy measures how far the row's centre lies beyond the straight part of the sides, towards the
    // nearer end. It is the same across a row, so it is computed once and handed to the visitor.
    const float hy = float(height) / 2;
    const uint32_t band = std::min<uint32_t>(uint32_t(std::ceil(std::max(rr, reach))) + 1, width);
    for (uint32_t j = 0; j < height; ++j) {
        const float qy = std::fabs(float(j) + 0.5f - hy) + rr - hy;
        // Equivalent to the row's centre being less than `reach` from the top or bottom edge. With
        // reach 1.5 only the first and last rows of a tall picture qualify: the next centre is
        // exactly 1.5 deep, which the visitor's strict test would reject too.
        if (qy > rr - reach) {
            for (uint32_t i = 0; i < width; ++i) visit(i, j, qy);
            continue;
        }
        for (uint32_t i = 0; i < band; ++i) visit(i, j, qy);
        // Starting no earlier than `band` keeps the two column ranges apart: width 10 and band 7
        // give 0..6 and 7..9. A pixel visited twice would be blended and faded twice. The
        // subtraction cannot wrap, since band is limited to width.
        for (uint32_t i = std::max(band, width - band); i < width; ++i) visit(i, j, qy);
    }
}

}  // namespace

// The result is a view and not a copy, so the caller's text has to outlive it.
std::string_view address_text_for_layout(std::string_view text) {
    text = imaging::trim_white_space(text);
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Count lead bytes only, so the cut never falls inside a character.
        if ((uint8_t(text[i]) & 0xC0) == 0x80) continue;
        // Tested before counting, so a text of exactly the maximum length is returned whole; the
        // cut falls at the first byte of the character after it.
        if (characters == kMaxAddressBarChars) return text.substr(0, i);
        ++characters;
    }
    return text;
}

uint32_t browser_toolbar_height(BrowserShell shell, uint32_t screenshot_width) {
    const ShellStyle style = style_of(shell);
    if (style.family == Family::Card) return 0;
    const float w = float(std::max(screenshot_width, 1u));
    // The lower limit is applied first, then the upper one. A Chrome shell over 1200 pixels gives
    // 67.2, rounded to 67; over 800 pixels, 44.8 is raised to 48.
    return round_u32(std::min(style.max_height, std::max(style.min_height, w * style.height_share)));
}

void draw_browser_toolbar(RgbaImage& image, BrowserShell shell, uint32_t toolbar_height,
                          std::string_view address_bar_text) {
    const ShellStyle style = style_of(shell);
    // The size check covers the separator loop below, which writes through a raw pointer, and the
    // zero check keeps toolbar_height - 1 from wrapping around.
    if (style.family == Family::Card || toolbar_height == 0 ||
        image.pixels.size() < RgbaImage::byte_size(image.width, image.height)) {
        return;
    }
    const float b = float(image.width), tf = float(toolbar_height);
    const std::string_view text = address_text_for_layout(address_bar_text);
    draw_window_dots(image, style.family, tf);
    switch (style.family) {
        case Family::Chrome: draw_chrome_furniture(image, style.dark, b, tf, text); break;
        case Family::Safari: draw_safari_furniture(image, style.dark, b, tf, text); break;
        case Family::Minimal:
            if (!text.empty()) {
                draw_text_line(image, text, b / 2, tf / 2, b * 0.56f, std::clamp(tf * 0.34f, 10.0f, 22.0f),
                               address_text_colour(style.dark));
            }
            break;
        case Family::Card: break;
    }
    // The separator is blended last so that it lies over the finished toolbar, at about 9 %
    // strength. A toolbar taller than the image has no such row and ends without it.
    const uint32_t row = toolbar_height - 1;
    if (row >= image.height) return;
    const uint8_t grey = style.dark ? 255 : 0;
    uint8_t* p = image.pixels.data() + uint64_t{row} * image.width * 4;
    for (uint32_t i = 0; i < image.width; ++i, p += 4) blend_over(p, grey, grey, grey, 22.0f / 255.0f);
}

// Edits the image in place from each pixel's signed distance to the outline, negative inside.
// Pixels deeper than `reach` are not visited and keep their values.
void round_device_corners(RgbaImage& image, float radius, bool show_border, bool dark, bool card) {
    const uint32_t bw = image.width, bh = image.height;
    if (bw == 0 || bh == 0 || image.pixels.size() < RgbaImage::byte_size(bw, bh)) return;
    const float hx = float(bw) / 2, hy = float(bh) / 2;
    const float limit = card ? hx : std::min(hx, 64.0f);
    const float rr = std::min({limit, hy, std::max(radius, 0.0f)});  // NaN gives 0
    const float strength = dark ? 42.0f / 255.0f : 32.0f / 255.0f;
    const uint8_t grey = dark ? 255 : 0;
    // The border reaches 1.5 pixels inside the outline, the fade 0.75.
    const float reach = show_border ? 1.5f : 0.75f;
    visit_outline_band(bw, bh, rr, reach, [&](uint32_t i, uint32_t j, float qy) {
        // Together with qy this gives the distance d to a rounded rectangle. With radius 10, the
        // corner pixel has qx = qy = 9.5 and d about 3.4, so it is cleared; an edge pixel far from
        // the corners has d = -0.5.
        const float qx = std::fabs(float(i) + 0.5f - hx) + rr - hx;
        const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
        const float d = std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - rr;
        uint8_t* p = image.pixels.data() + (uint64_t{j} * bw + i) * 4;
        if (d > 1.0f) {
            p[0] = p[1] = p[2] = p[3] = 0;
            return;
        }
        // The border comes before the fade so that the line's own coverage is faded with the edge.
        // In the other order, blending could put alpha back on pixels already faded.
        if (show_border && d > -1.5f) {
            // A soft line just inside the outline: it rises from 1.5 pixels inside to full
            // strength half a pixel inside, so the outermost pixels of the straight edges carry
            // it too, and fades out over the pixel beyond the outline.
            const float c = (1.0f - smoothstep(std::clamp(d, 0.0f, 1.0f))) * smoothstep(std::clamp(d + 1.5f, 0.0f, 1.0f));
            if (c > 0.001f) {
                const float a = c * strength;
                if (a > 0.001f) blend_over(p, grey, grey, grey, std::min(a, 1.0f));
            }
        }
        // A square outline skips the fade, since its edge pixels would lose alpha too. With a
        // radius, an opaque pixel at d = -0.5 drops to 236 and one at d = 0 to 128.
        if (rr > 0.01f && d > -0.75f) {
            const float t = std::clamp((d + 0.75f) / 1.5f, 0.0f, 1.0f);
            const float a = std::round(float(p[3]) * (1.0f - smoothstep(t)));
            p[3] = uint8_t(std::clamp(a, 0.0f, 255.0f));
        }
    });
}

std::expected<DrawnDevice, std::string> build_drawn_device(const RgbaImage& screenshot, const MockupConfig& settings,
                                                           const ProceduralDeviceSelection& selection) {
    const ShellStyle style = style_of(selection.shell);
    const uint32_t w = std::max(screenshot.width, 1u), h = std::max(screenshot.height, 1u);
    const uint32_t t0 = browser_toolbar_height(selection.shell, w);
    // The sum is taken in 64 bits and capped, so a very tall screenshot cannot wrap round to a
    // small device height.
    const uint32_t device_height = uint32_t(std::min<uint64_t>(uint64_t{h} + t0, UINT32_MAX));

    DrawnDevice device;
    device.box = place_device(w, device_height, settings);
    const uint32_t bw = device.box.width, bh = device.box.height;
    const float scale = float(bw) / float(w);
    // The toolbar was sized in screenshot pixels and shrinks or grows with the device. A 1200-wide
    // Chrome shot has t0 = 67; in a box 600 x 434 the scale is 0.5, so t is 34 and 400 rows remain
    // for content.
    const uint32_t t = round_u32(float(t0) * scale);
    // Keeps at least one content row when the toolbar takes up the whole box, so the unsigned
    // subtraction never wraps.
    const uint32_t content_height = bh > t ? bh - t : 1;

    if (style.family == Family::Card) {
        auto image = resize_rgba(screenshot, std::nullopt, bw, content_height);
        if (!image) return std::unexpected(image.error());
        device.image = std::move(*image);
        const float canvas_side = float(std::max(device.box.canvas_width, device.box.canvas_height));
        // A card's radius is limited to 0..48 and then scaled by the canvas's longer side, with
        // 1920 as unity: 24 on a 3840 canvas becomes 48. Unlike a browser shell's radius, it does
        // not depend on the device scale.
        float radius = canvas_side / 1920.0f * std::min(48.0f, std::max(0.0f, selection.corner_radius));
        radius = std::min(radius, float(std::min(bw, bh)) / 2);
        device.corner_radius = radius;
        if (radius > 0.01f || selection.show_border) {
            round_device_corners(device.image, radius, selection.show_border, false, true);
        }
        // The decoded screenshot decides, not its resized copy, whose filter can smear alpha.
        if (has_translucent_pixel(screenshot)) {
            device.shadow = DrawnShadowKind::Silhouette;
            // Taken after the corners are rounded, so the silhouette carries the cut corners as
            // well as the screenshot's own transparency.
            device.silhouette = alpha_plane(device.image);
        }
        return device;
    }

    auto content = settings.screen_fit == ScreenFit::Window
                       ? compose_window_screen(screenshot, bw, content_height, settings, 0)
                       : fit_screen_content(screenshot, bw, content_height, settings.screen_fit,
                                            settings.contain_fill_color, settings.screen_pan_x, settings.screen_pan_y);
    if (!content) return std::unexpected(content.error());
    // The base colour is the toolbar's background and also shows through translucent parts of the
    // content, so it has to be laid down first.
    device.image = filled_image(bw, bh, style.base);
    composite_over(device.image, *content, 0, int32_t(std::min<uint32_t>(t, INT32_MAX)));
    // Given in screenshot pixels, so it scales with the device.
    const float radius = std::clamp(scale * selection.corner_radius, 0.0f, 64.0f);
    device.corner_radius = radius;
    if (t > 0) draw_browser_toolbar(device.image, selection.shell, t, selection.address_bar_text);
    // Rounding comes last so that the outline cuts toolbar and content alike and the border runs
    // round the whole device.
    round_device_corners(device.image, radius, selection.show_border, style.dark, false);
    return device;
}

}  // namespace morvane::mockup
