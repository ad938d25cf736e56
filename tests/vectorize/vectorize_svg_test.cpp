// The image-to-SVG wrapper around the tracer: traced size, setting clamps, background removal,
// pixel preparation, the document it writes, and that document drawn back against the tracer's
// own absolute outlines.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "support/fixtures.hpp"
#include "trace_test_support.hpp"
#include "vectorize/vectorize_svg.hpp"

namespace morvane::testing::trace {
namespace {

using vectorize::TraceSettings;
using vectorize::VectorizeColorMode;
using vectorize::VectorizeCurveMode;
using vectorize::VectorizedSvg;
using vectorize::VectorizeOptions;

RgbaImage filled(uint32_t w, uint32_t h, uint32_t colour, uint8_t alpha = 255) {
    Canvas c(w, h);
    c.paint(colour, [](double, double) { return true; }, alpha);
    return c.image;
}

// A failure is reported here and yields an empty result, so callers can read the fields without
// checking again.
VectorizedSvg vectorized(const Bytes& file, const VectorizeOptions& options = {}) {
    auto svg = vectorize::vectorize_image_svg(file, options);
    EXPECT_TRUE(svg.has_value()) << svg.error();
    return svg ? std::move(*svg) : VectorizedSvg{};
}

// Searching for the tag skips the XML declaration in front of it. The extra 1 keeps the closing
// bracket in the result. The text must contain an svg tag, since substr throws on a start of npos.
std::string root_tag(const std::string& svg) {
    const size_t start = svg.find("<svg");
    return svg.substr(start, svg.find('>', start) - start + 1);
}

// Depends on the writer putting each path on its own line, indented by two spaces. If that layout
// changes, this finds nothing, so the lines have to be counted where an empty result would matter.
std::vector<std::string> path_lines(const std::string& svg) {
    std::vector<std::string> lines;
    std::istringstream in(svg);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("  <path ")) lines.push_back(line);
    }
    return lines;
}

TEST(VectorizeImageSvg, TracesAtTheLongestSideAndDeclaresTheSourceSize) {
    struct Case {
        const char* what;
        uint32_t width, height, max_dimension;
        bool jpeg;
        uint32_t traced_width, traced_height;
    };
    // The longest side is scaled to the limit and the other follows: 900 x 2400 with limit 1200
    // halves to 450 x 1200. A limit of 0 means none, and small pictures are not enlarged. For the
    // strip, 3 * 1600 / 10000 is 0.48, which would round to 0, so a side is held at one pixel at
    // least.
    const Case cases[] = {
        {"large JPEG, default limit", 4000, 2000, 1600, true, 1600, 800},
        {"large PNG, default limit", 4000, 2000, 1600, false, 1600, 800},
        {"no limit", 1700, 300, 0, false, 1700, 300},
        {"source below the limit", 300, 200, 1600, false, 300, 200},
        {"source at the limit", 1024, 10, 1024, false, 1024, 10},
        {"thin strip keeps one pixel", 10000, 3, 1600, false, 1600, 1},
        {"portrait", 900, 2400, 1200, true, 450, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas(c.width, c.height);
        canvas.rect(0x3060C0, 0, 0, c.width, c.height);
        canvas.rect(0xE0A020, c.width * 0.25, 0, c.width * 0.75, c.height);
        const Bytes file = c.jpeg ? make_jpeg(canvas.image) : make_png(canvas.image);
        VectorizeOptions options;
        options.max_dimension = c.max_dimension;
        const VectorizedSvg svg = vectorized(file, options);
        // The size function is checked on its own as well as through the result, so a mismatch
        // tells whether the calculation or its use is wrong.
        EXPECT_EQ(vectorize::traced_size(c.width, c.height, c.max_dimension),
                  (vectorize::TracedSize{c.traced_width, c.traced_height}));
        EXPECT_EQ(svg.traced_width, c.traced_width);
        EXPECT_EQ(svg.traced_height, c.traced_height);
        EXPECT_EQ(svg.width, c.width);
        EXPECT_EQ(svg.height, c.height);
        EXPECT_EQ(svg.source_format, c.jpeg ? imaging::SourceFormat::Jpeg : imaging::SourceFormat::Png);
        EXPECT_EQ(svg.bytes_in, file.size());
        EXPECT_EQ(svg.bytes_out, svg.svg.size());
        // The viewBox is in traced pixels, the units of the path coordinates, while width and
        // height give the source size. A 4000 x 2000 source traced at 1600 x 800 is thus shown at
        // full size.
        EXPECT_EQ(root_tag(svg.svg), "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                                         std::to_string(c.traced_width) + " " + std::to_string(c.traced_height) +
                                         "\" width=\"" + std::to_string(c.width) + "\" height=\"" +
                                         std::to_string(c.height) + "\">");
        EXPECT_GE(svg.path_count, 1u);
    }
}

TEST(VectorizeImageSvg, ClampsEverySettingIntoTheTracersRange) {
    struct Case {
        const char* what;
        VectorizeOptions options;
        uint32_t speckle;
        int precision, layers;
        double corner;
        uint32_t path_precision;
    };
    // Starts from the default options and applies one change, so a case names only the settings it
    // is about.
    auto with = [](auto change) {
        VectorizeOptions o;
        change(o);
        return o;
    };
    // Together the rows pin the ranges: speckle 0 to 64, colour precision 1 to 8, layer difference
    // 1 to 255, corner 0 to 180, path precision 0 to 6. The last row uses the limits of the
    // integer types, where a careless narrowing or negation would show. It leaves the corner
    // threshold alone, so that stays at its default of 60.
    const Case cases[] = {
        {"defaults", {}, 4, 6, 16, 60, 2},
        {"all low", with([](auto& o) {
             o.filter_speckle = 0;
             o.color_precision = 0;
             o.layer_difference = 0;
             o.corner_threshold = -5;
             o.path_precision = 0;
         }),
         0, 1, 1, 0, 0},
        {"all high", with([](auto& o) {
             o.filter_speckle = 1000;
             o.color_precision = 20;
             o.layer_difference = 300;
             o.corner_threshold = 400;
             o.path_precision = 9;
         }),
         64, 8, 255, 180, 6},
        {"extremes", with([](auto& o) {
             o.filter_speckle = UINT64_MAX;
             o.color_precision = INT32_MIN;
             o.layer_difference = INT32_MAX;
             o.path_precision = UINT32_MAX;
         }),
         64, 1, 255, 60, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TraceSettings s = vectorize::trace_settings_for(c.options);
        EXPECT_EQ(s.filter_speckle, c.speckle);
        EXPECT_EQ(s.color_precision, c.precision);
        EXPECT_EQ(s.layer_difference, c.layers);
        EXPECT_EQ(s.corner_threshold, c.corner);
        EXPECT_EQ(s.path_precision, c.path_precision);
        // These three are the same in each case, whatever the options say.
        EXPECT_EQ(s.length_threshold, 4.0);
        EXPECT_EQ(s.max_iterations, 10u);
        EXPECT_EQ(s.splice_threshold, 45.0);
    }
    auto mode = [&](VectorizeCurveMode m) { return vectorize::trace_settings_for(with([m](auto& o) { o.curve_mode = m; })).path_mode; };
    EXPECT_EQ(mode(VectorizeCurveMode::Spline), vectorize::TracePathMode::Spline);
    EXPECT_EQ(mode(VectorizeCurveMode::Polygon), vectorize::TracePathMode::Polygon);
    EXPECT_EQ(mode(VectorizeCurveMode::Pixel), vectorize::TracePathMode::Pixel);
    const auto binary = vectorize::trace_settings_for(with([](auto& o) {
        o.color_mode = VectorizeColorMode::Binary;
        o.hierarchical = vectorize::VectorizeHierarchy::Cutout;
    }));
    EXPECT_EQ(binary.color_mode, vectorize::TraceColorMode::Binary);
    EXPECT_EQ(binary.hierarchy, vectorize::TraceHierarchy::Cutout);
}

TEST(VectorizeBackground, ClearsTheBorderColourButNotWhatItEncloses) {
    // White page, a dark ring enclosing white, a near-white speck touching the border.
    Canvas c(40, 30);
    c.rect(0xFFFFFF, 0, 0, 40, 30);
    // The ring reaches from 10 to 30 across and from 5 to 25 down, so it stays clear of the border
    // and fully separates the white inside from the white outside.
    c.ring(0x202020, 20, 15, 5, 10);
    c.rect(0xF0F0EC, 0, 0, 3, 3);                                  // within 24 of white: removed
    c.paint(0xFFFFFF, [](double x, double y) { return x > 36 && y > 26; }, 40);  // mostly transparent: removed
    RgbaImage img = c.image;
    vectorize::remove_border_background(img);
    // Pixels are four bytes each, row by row; the 40 is the width of this canvas and has to change
    // with it.
    auto alpha = [&](uint32_t x, uint32_t y) { return img.pixels[(size_t{y} * 40 + x) * 4 + 3]; };
    auto pixel = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &img.pixels[(size_t{y} * 40 + x) * 4];
        return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    // Cleared pixels must be zero in the colour bytes too, not just in alpha. This one lies in the
    // near-white speck, whose channels differ from white by 15, 15 and 19.
    EXPECT_EQ(pixel(0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(39, 29), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(alpha(5, 15), 0);
    // The same white as the page, but no path of background pixels leads to it from the border.
    // Clearing by colour alone would remove it.
    EXPECT_EQ(alpha(20, 15), 255) << "white inside the ring stays";
    EXPECT_EQ(alpha(20, 7), 255) << "the ring stays";

    // Through the whole road: only the ring and the white it encloses are traced.
    VectorizeOptions options;
    options.remove_background = true;
    options.curve_mode = VectorizeCurveMode::Pixel;
    // Encodes the untouched canvas, not the image cleared above, so the removal has to happen
    // inside the conversion.
    const VectorizedSvg svg = vectorized(make_png(c.image), options);
    EXPECT_EQ(svg.color_count, 2u);
    const auto lines = path_lines(svg.svg);
    ASSERT_EQ(lines.size(), 2u);
    std::set<std::string> fills;
    for (const std::string& line : lines) {
        // The search text is 6 characters long and the value after it, such as #202020, is 7.
        fills.insert(line.substr(line.find("fill=\"") + 6, 7));
        // Neither shape starts at the origin, so both paths need an offset.
        EXPECT_NE(line.find(" transform=\"translate("), std::string::npos) << line;
    }
    EXPECT_EQ(fills, (std::set<std::string>{"#202020", "#FFFFFF"}));
}

TEST(VectorizeBackground, ChoosesTheCornerColourAndLeavesTransparentCornersAlone) {
    struct Case {
        const char* what;
        std::array<uint32_t, 4> corners;  // quadrants: top-left, top-right, bottom-left, bottom-right
        std::array<uint8_t, 4> alphas;
        std::array<bool, 4> removed;
    };
    // The corners vote for the background, and near colours pool their votes. In the second case
    // 00FF00 and 10F010 make two votes against one each. In the third, 808080 and 909898 differ by
    // 16, 24 and 24, so a channel difference of 24 still counts as near. In the last, each alpha
    // is below 128 and no corner offers a colour.
    const Case cases[] = {
        {"four colours tie: bottom-right wins", {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00}, {255, 255, 255, 255},
         {false, false, false, true}},
        {"two corners against one each", {0x00FF00, 0xFF0000, 0x10F010, 0x0000FF}, {255, 255, 255, 255},
         {true, false, true, false}},
        {"a near colour is the same candidate", {0x808080, 0x909898, 0x0000FF, 0xFF0000}, {255, 255, 255, 255},
         {true, true, false, false}},
        {"mostly transparent corners only", {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, {127, 0, 10, 100},
         {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas(8, 8);
        for (int q = 0; q < 4; ++q) {
            // The low bit of q picks the right half and the high bit the lower half: q = 2 starts
            // at (0, 4), the bottom-left quadrant.
            const double x0 = q % 2 ? 4 : 0, y0 = q / 2 ? 4 : 0;
            canvas.paint(c.corners[q], [=](double x, double y) { return x >= x0 && x < x0 + 4 && y >= y0 && y < y0 + 4; },
                         c.alphas[q]);
        }
        RgbaImage img = canvas.image;
        vectorize::remove_border_background(img);
        for (int q = 0; q < 4; ++q) {
            // One sample per quadrant is enough, as each is a single flat colour: 1 lies in 0 to 3
            // and 5 in 4 to 7.
            const uint32_t x = q % 2 ? 5 : 1, y = q / 2 ? 5 : 1;
            const uint8_t* p = &img.pixels[(size_t{y} * 8 + x) * 4];
            // Combining the four bytes with OR gives 0 only when each of them is 0. Quadrants that
            // stay are checked by alpha, which in the last case must keep its odd low values.
            if (c.removed[q]) EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << "quadrant " << q;
            else EXPECT_EQ(p[3], c.alphas[q]) << "quadrant " << q;
        }
    }
    RgbaImage one_row = filled(5, 1, 0xFFFFFF);
    vectorize::remove_border_background(one_row);
    EXPECT_EQ(one_row, filled(5, 1, 0xFFFFFF)) << "a side below 2 is left alone";
}

TEST(VectorizePreparation, MakesBinaryPixelsByLuminanceOverWhite) {
    struct Case {
        std::array<uint8_t, 4> in;
        uint8_t threshold;
        bool invert;
        uint8_t out;
    };
    // Colours are first laid over white, then weighted by about 0.2126, 0.7152 and 0.0722. Pure
    // red gives 255 * 0.2126 = 54.2, so it is black at threshold 60 and white at 54. A luminance
    // equal to the threshold counts as white, and inversion swaps the outcome afterwards.
    const Case cases[] = {
        {{128, 128, 128, 255}, 128, false, 255},  // luminance exactly the threshold
        {{128, 128, 128, 255}, 128, true, 0},
        {{127, 127, 127, 255}, 128, false, 0},
        {{0, 0, 0, 0}, 128, false, 255},          // transparent counts as white
        {{0, 0, 0, 0}, 128, true, 0},
        {{0, 0, 0, 128}, 128, false, 0},          // half-covered black: 127 over white
        {{0, 0, 0, 100}, 128, false, 255},        // 155 over white
        {{255, 0, 0, 255}, 60, false, 0},         // red: 54.2
        {{255, 0, 0, 255}, 54, false, 255},
        {{0, 255, 0, 255}, 182, false, 255},      // green: 182.4
        {{0, 0, 255, 255}, 18, false, 255},       // blue: 18.4
    };
    for (const Case& c : cases) {
        // A single pixel is enough, because the outcome depends only on that pixel and the
        // options.
        RgbaImage img{1, 1, {c.in[0], c.in[1], c.in[2], c.in[3]}};
        VectorizeOptions o;
        o.color_mode = VectorizeColorMode::Binary;
        o.binary_threshold = c.threshold;
        o.invert = c.invert;
        vectorize::prepare_for_tracing(img, o);
        EXPECT_EQ(img.pixels, (std::vector<uint8_t>{c.out, c.out, c.out, 255}))
            << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]) << " at "
            << int(c.threshold) << (c.invert ? " inverted" : "");
    }
    // In colour mode alpha is cut at 128: 127 clears the whole pixel, 128 makes it opaque with its
    // colour unchanged.
    RgbaImage colour{3, 1, {10, 20, 30, 127, 10, 20, 30, 128, 200, 100, 50, 255}};
    vectorize::prepare_for_tracing(colour, VectorizeOptions{});
    EXPECT_EQ(colour.pixels, (std::vector<uint8_t>{0, 0, 0, 0, 10, 20, 30, 255, 200, 100, 50, 255}));
}

// Feeds the writer a hand-made trace, so the exact text can be compared without depending on what
// the tracer finds.
TEST(VectorizeSvgDocument, WritesRelativePathsWithTheirOffsetAndSkipsBlankOnes) {
    vectorize::TraceResult r;
    r.width = 20;
    r.height = 10;
    r.precision = 2;
    // Gives the start point and three lines only. The fourth edge comes from the Z that closes the
    // contour in the written path.
    auto square = [](double x, double y, double s) {
        vectorize::PathContour c{{x, y}, {}};
        for (vectorize::PathPoint p : {vectorize::PathPoint{x + s, y}, {x + s, y + s}, {x, y + s}})
            c.segments.push_back({vectorize::PathSegment::Kind::Line, {}, {}, p});
        return c;
    };
    r.paths.push_back({{0xAB, 0xCD, 0xEF}, {square(0, 0, 10)}, ""});
    r.paths.push_back({{1, 2, 3}, {}, ""});  // nothing to draw: skipped, not counted
    // Coordinates are written relative to the start point, which moves into the transform: the far
    // corner (14.5, 5) becomes 2 2 beside translate(12.5,3).
    r.paths.push_back({{0x0A, 0x0B, 0x0C}, {square(12.5, 3, 2)}, ""});
    // Here 1.35 - 0.1 has to print as 1.25, so any floating-point residue must vanish when rounded
    // to the two decimals set above.
    r.paths.push_back({{0xAB, 0xCD, 0xEF}, {square(0.1, 0.2, 1.25)}, ""});
    const auto doc = vectorize::write_svg_document(r, 2000, 1000);
    EXPECT_EQ(doc.text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 10\" width=\"2000\" height=\"1000\">\n"
              "  <path d=\"M0 0 L10 0 L10 10 L0 10 Z\" fill=\"#ABCDEF\"/>\n"
              "  <path d=\"M0 0 L2 0 L2 2 L0 2 Z\" fill=\"#0A0B0C\" transform=\"translate(12.5,3)\"/>\n"
              "  <path d=\"M0 0 L1.25 0 L1.25 1.25 L0 1.25 Z\" fill=\"#ABCDEF\" transform=\"translate(0.1,0.2)\"/>\n"
              "</svg>\n");
    // Four paths went in and the blank one is not counted. Its colour is left out as well, and
    // ABCDEF counts once although two paths use it.
    EXPECT_EQ(doc.path_count, 3u);
    EXPECT_EQ(doc.color_count, 2u);
}

TEST(VectorizeImageSvg, RefusesWhatTheLoaderRefuses) {
    const Bytes junk{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    auto svg = vectorize::vectorize_image_svg(junk, {});
    ASSERT_FALSE(svg.has_value());
    // Compared with the loader's own message, so the wrapper must pass it on without rewording.
    EXPECT_EQ(svg.error(), imaging::load_image_rgba(junk, false).error());
}

// --- Drawn back: the written document against the tracer's own absolute outlines ----------------

/// The document drawn without anti-aliasing, so every pixel shows exactly one fill or nothing.
std::optional<RgbaImage> render_crisp(std::string svg) {
    // The search text is 5 characters including the space, so the attribute lands directly after
    // it, before the existing ones. Paths inherit it from the root element.
    const size_t at = svg.find("<svg ");
    svg.insert(at + 5, "shape-rendering=\"crispEdges\" ");
    return render(svg);
}

/// Per fill colour of the trace, the pixels showing it in both drawings, as intersection over union.
void expect_same_drawing(const RgbaImage& prepared, const VectorizeOptions& options, const std::string& written,
                         const std::string& what) {
    // Traces the same prepared pixels again with the settings the conversion would use. Only the
    // way the outlines are written differs, so a deviation points at the document writer.
    auto traced = vectorize::trace_image(prepared, vectorize::trace_settings_for(options));
    ASSERT_TRUE(traced.has_value()) << traced.error();
    const auto reference = render_crisp(svg_document(*traced));
    const auto drawn = render_crisp(written);
    ASSERT_TRUE(reference && drawn);
    ASSERT_EQ(reference->width, drawn->width);
    ASSERT_EQ(reference->height, drawn->height);
    std::set<uint32_t> fills;
    for (const TracedPath& p : traced->paths) fills.insert(rgb(p.fill));
    // Without any fill the loop below would compare nothing and pass.
    ASSERT_FALSE(fills.empty());
    const size_t n = size_t{drawn->width} * drawn->height;
    auto shows = [](const RgbaImage& img, size_t i, uint32_t c) { return opaque(img, i) && colour_at(img, i) == c; };
    double worst = 1;
    for (uint32_t c : fills) {
        const double value = iou(n, [&](size_t i) { return shows(*reference, i, c); },
                                 [&](size_t i) { return shows(*drawn, i, c); });
        EXPECT_GE(value, 0.999) << what << ", colour " << std::hex << c;
        // The lowest overlap goes into the test report, so a slow drift towards the limit can be
        // seen before it fails.
        worst = std::min(worst, value);
    }
    ::testing::Test::RecordProperty(what, std::to_string(worst));
}

// No shape comes nearer than 270 pixels to the left edge or 162 to the top, so each path must
// carry an offset. Fractional centres and sizes keep the outlines from being symmetrical on the
// pixel grid.
RgbaImage logo_far_from_origin() {
    Canvas c(420, 320);
    c.disc(0xD03030, 330.4, 250.3, 40);
    c.ring(0x2050A0, 330.4, 250.3, 44, 60.2);
    c.rect(0x20A050, 270.25, 190.5, 300.75, 230.5);
    c.paint(0xF0C020, [](double x, double y) { return std::fabs(x - 390.1) + std::fabs(y - 180.7) <= 18.3; });
    return c.image;
}

/// In the three curve modes: the written document against the tracer's absolute outlines.
void expect_round_trip(const std::string& name, const Bytes& file, bool every_path_offset = false) {
    // Loaded here once for the reference, while the conversion under test decodes the file itself.
    auto loaded = imaging::load_image_rgba(file, false);
    ASSERT_TRUE(loaded.has_value());
    for (const auto mode : {VectorizeCurveMode::Spline, VectorizeCurveMode::Polygon, VectorizeCurveMode::Pixel}) {
        VectorizeOptions options;
        options.curve_mode = mode;
        const std::string what = name + ", mode " + std::to_string(int(mode));
        SCOPED_TRACE(what);
        const VectorizedSvg svg = vectorized(file, options);
        // The reference is built from the unscaled picture, so the comparison only makes sense if
        // the conversion did not shrink it.
        ASSERT_EQ(svg.traced_width, loaded->image.width);
        // Preparation changes the pixels in place, so each mode starts from a new copy.
        RgbaImage prepared = loaded->image;
        vectorize::prepare_for_tracing(prepared, options);
        // A failed assertion inside this call ends only the call, and the loop goes on to the next
        // mode.
        expect_same_drawing(prepared, options, svg.svg, what);
        if (every_path_offset) {
            for (const std::string& line : path_lines(svg.svg))
                EXPECT_NE(line.find(" transform=\"translate("), std::string::npos) << line;
        }
    }
}

TEST(VectorizeRoundTrip, OpaqueLogoDrawsLikeTheTracersOwnOutlines) {
    expect_round_trip("logo.png", read_file(fixture_path("logo.png")));
}

TEST(VectorizeRoundTrip, CutoutLogoDrawsLikeTheTracersOwnOutlines) {
    expect_round_trip("logo_cutout.png", read_file(fixture_path("logo_cutout.png")));
}

TEST(VectorizeRoundTrip, ShapesFarFromTheOriginKeepTheirPlace) {
    // The flag asks for an offset on each path, which holds for this picture but need not hold for
    // the logos, where a path may start at the origin.
    expect_round_trip("far from origin", make_png(logo_far_from_origin()), true);
}

TEST(VectorizeRoundTrip, PathAtTheOriginHasNoTransform) {
    // One colour over the whole picture gives a single path starting at (0, 0), where an offset
    // would be superfluous.
    const VectorizedSvg svg = vectorized(make_png(filled(30, 20, 0x336699)));
    const auto lines = path_lines(svg.svg);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("transform"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].starts_with("  <path d=\"M0 0 ")) << lines[0];
    EXPECT_NE(lines[0].find("fill=\"#336699\""), std::string::npos);
    EXPECT_EQ(svg.path_count, 1u);
    EXPECT_EQ(svg.color_count, 1u);
}

/// A text page: lines of words of 5 x 7 glyphs, anti-aliased by drawing at four times the size
/// and averaging.
RgbaImage text_page(uint32_t width, uint32_t height, double cell) {
    constexpr int k = 4;
    Canvas big(width * k, height * k);
    big.rect(0xFFFFFF, 0, 0, width * k, height * k);
    // A fixed seed keeps the page the same from run to run, so the overlap measured on it is
    // repeatable.
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps around by definition. The shift drops the low 16 bits, which
    // repeat quickly in this kind of generator, and leaves values from 0 to 65535.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // One empty column after the 5 of a glyph and three empty rows below its 7. With a cell of 3.3
    // that is 19.8 per glyph and 33 per line.
    const double glyph_w = 6 * cell, line_h = 10 * cell;
    for (double y = 2 * cell; y + line_h < height; y += line_h) {
        for (double x = 2 * cell; x + glyph_w < width - 2 * cell; x += glyph_w) {
            if (next() % 7 == 0) continue;  // a space between words
            // The 32 bits serve 35 cells, so the last three, 32 to 34, wrap round to bits 0 to 2.
            const uint32_t bits = next() << 16 | next();
            for (int r = 0; r < 7; ++r) {
                for (int col = 0; col < 5; ++col) {
                    // Every glyph keeps a stem on its left so strokes join up like letters.
                    if (col != 0 && !(bits >> ((r * 5 + col) % 32) & 1)) continue;
                    // Pixel centres inside the cell, written directly (the canvas's painter visits every pixel).
                    const auto x0 = uint32_t(std::ceil((x + col * cell) * k - 0.5));
                    // The end uses the same expression as the next cell's start, so neighbours
                    // meet without a gap or overlap. With cell 3.3 and x 6.6, column 0 starts at
                    // ceil(25.9) = 26 and ends before ceil(39.1) = 40.
                    const auto x1 = uint32_t(std::ceil((x + (col + 1) * cell) * k - 0.5));
                    const auto y0 = uint32_t(std::ceil((y + r * cell) * k - 0.5));
                    const auto y1 = uint32_t(std::ceil((y + (r + 1) * cell) * k - 0.5));
                    // This zeroes alpha along with the colour, which does not matter because the
                    // averaging below reads only the first byte of each pixel.
                    for (uint32_t py = y0; py < y1; ++py)
                        std::fill_n(&big.image.pixels[(size_t{py} * width * k + x0) * 4], (x1 - x0) * 4, uint8_t{0});
                }
            }
        }
    }
    // Starting at 255 makes the page opaque, since the loop below writes just the three colour
    // bytes.
    RgbaImage page{width, height, std::vector<uint8_t>(RgbaImage::byte_size(width, height), 255)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t sum = 0;
            for (int dy = 0; dy < k; ++dy)
                for (int dx = 0; dx < k; ++dx) sum += big.image.pixels[((size_t{y} * k + dy) * width * k + x * k + dx) * 4];
            // Adding half the divisor rounds to nearest. With 8 of 16 samples black the result is
            // (2040 + 8) / 16 = 128, and with 9 it is 112, so a pixel falls below 128 only when
            // more than half of it is covered.
            const uint8_t v = uint8_t((sum + k * k / 2) / (k * k));
            uint8_t* p = &page.pixels[(size_t{y} * width + x) * 4];
            p[0] = p[1] = p[2] = v;
        }
    }
    return page;
}

TEST(VectorizeRoundTrip, BinaryTextPageMatchesTheThresholdedPage) {
    // A cell of 3.3 pixels puts most stroke edges inside a pixel, which produces the grey values
    // that the threshold has to decide.
    const RgbaImage page = text_page(640, 360, 3.3);
    VectorizeOptions options;
    options.color_mode = VectorizeColorMode::Binary;
    const VectorizedSvg svg = vectorized(make_png(page), options);
    EXPECT_EQ(svg.color_count, 1u);
    const auto drawn = render(svg.svg);
    ASSERT_TRUE(drawn.has_value());
    const size_t n = size_t{page.width} * page.height;
    // The page is grey, so one channel gives its luminance. The reference is the thresholded page
    // itself, not a second trace.
    const double value = iou(
        n, [&](size_t i) { return page.pixels[i * 4] < 128; },
        [&](size_t i) {
            // The alpha test comes first because undrawn pixels may be black in their colour bytes
            // and must not count as ink. The sum compared with 3 * 128 is a mean below 128.
            const uint8_t* p = &drawn->pixels[i * 4];
            return p[3] >= 128 && int(p[0]) + p[1] + p[2] < 3 * 128;
        });
    // Lower than the 0.999 used above, as smooth outlines are held against square pixels here and
    // thin strokes have much edge for their area.
    EXPECT_GE(value, 0.98);
    ::testing::Test::RecordProperty("iou", std::to_string(value));
}

}  // namespace
}  // namespace morvane::testing::trace
