// Round trip: trace, draw the SVG again with rsvg-convert, compare with the source. Per colour,
// the pixels of that colour in the source against those where the drawing shows it (over half
// covered by it), as intersection over union.
#include <gtest/gtest.h>

#include <set>

#include "trace_test_support.hpp"

namespace morvane::testing::trace {
namespace {

using vectorize::TraceColorMode;
using vectorize::TraceHierarchy;
using vectorize::TracePathMode;
using vectorize::TraceSettings;
using vectorize::trace_image;

constexpr double kMinIou = 0.98;

const char* name(TracePathMode m) {
    return m == TracePathMode::Pixel ? "pixel" : m == TracePathMode::Polygon ? "polygon" : "spline";
}

/// A flat-colour logo on a transparent background, 480 x 400: a badge with round corners, a ring
/// around a disc, a star, a diamond with a transparent window, a bar with blocky letters.
RgbaImage flat_logo() {
    constexpr double k = 2;  // drawn on a 240 x 200 plan
    Canvas c(240 * k, 200 * k);
    c.paint(0xF4F1E8, [](double x, double y) {
        x /= k;
        y /= k;
        const double dx = std::max({24 - x, 0.0, x - 216}), dy = std::max({24 - y, 0.0, y - 176});
        return x >= 4 && x <= 236 && y >= 4 && y <= 196 && dx * dx + dy * dy <= 20 * 20;
    });
    c.ring(0x1F5FBF, 95 * k, 80 * k, 30 * k, 52 * k);
    c.disc(0xF2C40F, 95 * k, 80 * k, 22 * k);
    c.paint(0x27AE60, [](double x, double y) {
        const double a = std::atan2(y - 40 * k, x - 190 * k), r = std::hypot(x - 190 * k, y - 40 * k);
        return r <= (14 + 9 * std::cos(5 * a)) * k;
    });
    c.paint(0x8E44AD, [](double x, double y) { return std::fabs(x - 190.3 * k) + std::fabs(y - 110.2 * k) <= 22 * k; });
    c.rect(0xC0392B, 20 * k, 150 * k, 220 * k, 182 * k);
    for (int i = 0; i < 5; ++i) {
        const double x0 = (34 + 38 * i) * k;
        c.rect(0xFFFFFF, x0, 156 * k, x0 + 6 * k, 176 * k);
        c.rect(0xFFFFFF, x0 + 16 * k, 156 * k, x0 + 22 * k, 176 * k);
        c.rect(0xFFFFFF, x0, 163 * k, x0 + 22 * k, 169 * k);
    }
    c.paint(0x000000, [](double x, double y) { return std::hypot(x - 190 * k, y - 110 * k) <= 6.3 * k; }, 0);  // window
    return c.image;
}

struct Source {
    const RgbaImage* image;
    std::vector<uint32_t> colours;  ///< the colours compared, and all that the drawing may show
};

/// Colours of a flat picture (opaque pixels only).
std::vector<uint32_t> colours_of(const RgbaImage& img) {
    std::set<uint32_t> set;
    for (size_t i = 0; i < size_t{img.width} * img.height; ++i) {
        if (opaque(img, i)) set.insert(colour_at(img, i));
    }
    return {set.begin(), set.end()};
}

/// Per colour: where the reference puts it against where the drawing shows it; and the
/// transparent pixels against the undrawn ones.
void expect_colours_match(const std::function<bool(size_t, uint32_t)>& reference, const RgbaImage& transparency,
                          const std::vector<uint32_t>& colours, const TraceResult& r, const std::string& what) {
    const size_t n = size_t{r.width} * r.height;
    for (const uint32_t colour : colours) {
        const auto shown = visible_mask(r, colour);
        ASSERT_TRUE(shown.has_value());
        const double value = iou(n, [&](size_t i) { return reference(i, colour); }, [&](size_t i) { return (*shown)[i] != 0; });
        EXPECT_GE(value, kMinIou) << what << ", colour " << std::hex << colour;
    }
    const auto drawn = render(svg_document(r));
    ASSERT_TRUE(drawn.has_value());
    const double value =
        iou(n, [&](size_t i) { return !opaque(transparency, i); }, [&](size_t i) { return !opaque(*drawn, i); });
    EXPECT_GE(value, kMinIou) << what << ", transparent";
}

TEST(TracerRoundTrip, FlatLogoInEveryModeAndHierarchy) {
    const RgbaImage logo = flat_logo();
    const std::vector<uint32_t> colours = colours_of(logo);
    ASSERT_EQ(colours.size(), 7u);
    for (const auto mode : {TracePathMode::Pixel, TracePathMode::Polygon, TracePathMode::Spline}) {
        for (const auto hierarchy : {TraceHierarchy::Stacked, TraceHierarchy::Cutout}) {
            TraceSettings s;
            s.path_mode = mode;
            s.hierarchy = hierarchy;
            const auto r = trace_image(logo, s);
            ASSERT_TRUE(r.has_value());
            const std::string what = std::string(name(mode)) + (hierarchy == TraceHierarchy::Cutout ? " cutout" : " stacked");
            std::set<uint32_t> fills;
            for (const TracedPath& p : r->paths) fills.insert(rgb(p.fill));
            EXPECT_EQ(std::vector<uint32_t>(fills.begin(), fills.end()), colours) << what;
            expect_colours_match([&](size_t i, uint32_t c) { return opaque(logo, i) && colour_at(logo, i) == c; }, logo,
                                 colours, *r, what);
        }
    }
}

TEST(TracerRoundTrip, PixelModeReproducesThePixelsExactly) {
    const RgbaImage logo = flat_logo();
    TraceSettings s;
    s.path_mode = TracePathMode::Pixel;
    const auto r = trace_image(logo, s);
    ASSERT_TRUE(r.has_value());
    const auto drawn = render(svg_document(*r));
    ASSERT_TRUE(drawn.has_value());
    for (size_t i = 0; i < size_t{logo.width} * logo.height; ++i) {
        ASSERT_EQ(opaque(*drawn, i), opaque(logo, i)) << "pixel " << i;
        if (opaque(logo, i)) {
            ASSERT_EQ(colour_at(*drawn, i), colour_at(logo, i)) << "pixel " << i;
        }
    }
}

/// logo.png as the vectorize tool hands it over in colour mode: alpha below 128 cleared, the rest
/// opaque.
RgbaImage prepared_logo() {
    auto loaded = imaging::load_image_rgba(read_file(fixture_path("logo.png")), false);
    EXPECT_TRUE(loaded.has_value());
    if (!loaded) return {};
    RgbaImage img = std::move(loaded->image);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        if (img.pixels[i + 3] < 128) img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = img.pixels[i + 3] = 0;
        else img.pixels[i + 3] = 255;
    }
    return img;
}

TEST(TracerRoundTrip, TexturedLogoKeepsEveryMajorColour) {
    // logo.png is not flat: its colours come out of clustering (hundreds of fills). The colour a
    // source pixel is given is that of its region, which the pixel-mode trace draws exactly (see
    // above); against that, every fill covering at least 2 % of the picture must be drawn back by
    // the polygon and spline outlines. The clustering itself must stay close to the source.
    const RgbaImage logo = prepared_logo();
    ASSERT_EQ(logo.width, 500u);
    const size_t n = size_t{logo.width} * logo.height;
    TraceSettings s;
    s.hierarchy = TraceHierarchy::Cutout;
    s.path_mode = TracePathMode::Pixel;
    const auto exact = trace_image(logo, s);
    ASSERT_TRUE(exact.has_value());
    const auto assigned = render(svg_document(*exact));
    ASSERT_TRUE(assigned.has_value());

    std::map<uint32_t, size_t> area;
    for (size_t i = 0; i < n; ++i) {
        if (opaque(*assigned, i)) ++area[colour_at(*assigned, i)];
    }
    std::vector<uint32_t> major;
    for (const auto& [colour, pixels] : area) {
        if (pixels * 50 >= n) major.push_back(colour);
    }
    ASSERT_GE(major.size(), 4u);

    // The clustering: mean difference per channel between source and assigned colours.
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(opaque(*assigned, i), opaque(logo, i));
        if (!opaque(logo, i)) continue;
        for (int ch = 0; ch < 3; ++ch) total += std::abs(int(logo.pixels[i * 4 + ch]) - int(assigned->pixels[i * 4 + ch]));
    }
    EXPECT_LT(total / (3.0 * n), 8.0);

    for (const auto mode : {TracePathMode::Polygon, TracePathMode::Spline}) {
        for (const auto hierarchy : {TraceHierarchy::Stacked, TraceHierarchy::Cutout}) {
            s.path_mode = mode;
            s.hierarchy = hierarchy;
            const auto r = trace_image(logo, s);
            ASSERT_TRUE(r.has_value());
            ASSERT_EQ(r->paths.size(), exact->paths.size());
            expect_colours_match(
                [&](size_t i, uint32_t c) { return opaque(*assigned, i) && colour_at(*assigned, i) == c; }, logo, major,
                *r, std::string(name(mode)) + (hierarchy == TraceHierarchy::Cutout ? " cutout" : " stacked"));
        }
    }
}

TEST(TracerRoundTrip, BinaryModeOnBlockyText) {
    // Black letters on white, drawn from 5 x 7 bitmaps scaled up, some slanted: holes (A, B, O,
    // 8), thin joins, diagonal strokes.
    const char* glyphs[] = {
        " ### #   ##### #### ",  //
        "#   ##   ##    #   #",  //
        "#   ##   ##    #   #",  //
        "######   ##### #### ",  //
        "#   ##   ##    #   #",  //
        "#   ##   ##    #   #",  //
        "#   # ### ##### #### ",
    };
    Canvas c(230, 90);
    c.rect(0xFFFFFF, 0, 0, 230, 90);
    const double cell = 9;
    for (int row = 0; row < 7; ++row) {
        for (int col = 0; glyphs[row][col]; ++col) {
            if (glyphs[row][col] != '#') continue;
            const double x0 = 10 + col * cell + (6 - row) * 1.7;  // a slant to the right
            const double y0 = 10 + row * cell;
            c.paint(0x101010, [=](double x, double y) {
                const double sx = x - (y - y0) * 0.19;  // keep the slant continuous within a cell
                return y >= y0 && y < y0 + cell && sx >= x0 && sx < x0 + cell;
            });
        }
    }
    for (int k = 0; k < 3; ++k) c.ring(0x202020, 40 + 60 * k, 75, 3.5 + k, 8 + k);  // O's below
    TraceSettings s;
    s.color_mode = TraceColorMode::Binary;
    for (const auto mode : {TracePathMode::Pixel, TracePathMode::Polygon, TracePathMode::Spline}) {
        s.path_mode = mode;
        const auto r = trace_image(c.image, s);
        ASSERT_TRUE(r.has_value());
        ASSERT_FALSE(r->paths.empty());
        for (const TracedPath& p : r->paths) ASSERT_EQ(rgb(p.fill), 0x000000u);
        const auto drawn = render(svg_document(*r));
        ASSERT_TRUE(drawn.has_value());
        const size_t n = size_t{c.image.width} * c.image.height;
        const double value = iou(
            n, [&](size_t i) { return colour_at(c.image, i) != 0xFFFFFF; }, [&](size_t i) { return opaque(*drawn, i); });
        EXPECT_GE(value, kMinIou) << name(mode);
    }
}

}  // namespace
}  // namespace morvane::testing::trace
