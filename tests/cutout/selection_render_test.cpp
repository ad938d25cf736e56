// The render geometry as a table, and the render's cache, supersede checks and matting cases on
// the stand-in decoder and matting networks.
#include "cutout/selection_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cutout_session_fixture.hpp"

namespace morvane::cutout {
namespace {

const std::filesystem::path kMatting = kStandInModels / "vitmatte_red.onnx";
// Names no file, so a render that succeeds with it did not have to load a model from there.
const std::filesystem::path kGone = "/nonexistent/model.onnx";

TEST(RenderGeometry, ViewsScalesAndPadding) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::optional<CutoutRect> view;
        std::optional<float> scale;
        RenderGeometry want;
    };
    using R = CutoutRect;
    // Each expected geometry lists the crop's origin and size, the render size, the view, and the
    // view's place within the render. In the padded case the view (500, 300, 200, 100) gains 64 px
    // on each side: the origin becomes 436, 236 and the size 328 x 228. At scale 0.5 a 329 x 229
    // crop gives 164.5 x 114.5, which rounds to 165 x 115, and the view's 201 x 101 becomes 101 x
    // 51.
    const Case cases[] = {
        {"whole image, capped at 1440", std::nullopt, std::nullopt, {0, 0, 2000, 1000, 1440, 720, {}, {}}},
        {"a view of the whole image is no view", R{0, 0, 2000, 1000}, 1.0f, {0, 0, 2000, 1000, 2000, 1000, {}, {}}},
        {"scale 0 keeps a pixel", std::nullopt, 0.0f, {0, 0, 2000, 1000, 1, 1, {}, {}}},
        {"NaN is ignored", std::nullopt, kNaN, {0, 0, 2000, 1000, 1440, 720, {}, {}}},
        {"infinity is ignored", std::nullopt, std::numeric_limits<float>::infinity(), {0, 0, 2000, 1000, 1440, 720, {}, {}}},
        {"above 1 renders at crop size", std::nullopt, 2.0f, {0, 0, 2000, 1000, 2000, 1000, {}, {}}},
        {"past the image: the last pixel", R{5000, 5000, 10, 10}, std::nullopt,
         {1935, 935, 65, 65, 65, 65, R{1999, 999, 1, 1}, R{64, 64, 1, 1}}},
        {"zero sides become 1", R{100, 100, 0, 0}, std::nullopt, {36, 36, 129, 129, 129, 129, R{100, 100, 1, 1}, R{64, 64, 1, 1}}},
        {"padded by 64 inside", R{500, 300, 200, 100}, 1.0f,
         {436, 236, 328, 228, 328, 228, R{500, 300, 200, 100}, R{64, 64, 200, 100}}},
        {"padding stops at the border", R{10, 20, 100, 50}, 1.0f, {0, 0, 174, 134, 174, 134, R{10, 20, 100, 50}, R{10, 20, 100, 50}}},
        {"halves round away from zero", R{501, 301, 201, 101}, 0.5f,
         {437, 237, 329, 229, 165, 115, R{501, 301, 201, 101}, R{32, 32, 101, 51}}},
    };
    for (const Case& c : cases) {
        const RenderGeometry g = render_geometry(2000, 1000, c.view, c.scale);
        EXPECT_EQ(std::tie(g.x0, g.y0, g.crop_width, g.crop_height),
                  std::tie(c.want.x0, c.want.y0, c.want.crop_width, c.want.crop_height))
            << c.what;
        EXPECT_EQ(g.render_width, c.want.render_width) << c.what;
        EXPECT_EQ(g.render_height, c.want.render_height) << c.what;
        EXPECT_EQ(g.view, c.want.view) << c.what;
        EXPECT_EQ(g.view_in_render, c.want.view_in_render) << c.what;
    }
    // An empty image still renders one pixel.
    const RenderGeometry empty = render_geometry(0, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(empty.render_width, 1u);
    EXPECT_EQ(empty.render_height, 1u);
}

TEST(RenderGeometry, CropsStayInsideTheirBuffers) {
    const std::vector<uint8_t> mask = {1, 2, 3, 4, 5, 6};  // 3 x 2
    // The rectangle is cut at the border, leaving columns 1 and 2 of both rows.
    EXPECT_EQ(crop_mask(mask, 3, 2, CutoutRect{1, 0, 5, 5}), (std::vector<uint8_t>{2, 3, 5, 6}));
    // An origin past the image moves to the last pixel, here (2, 1), which holds 6.
    EXPECT_EQ(crop_mask(mask, 3, 2, CutoutRect{9, 9, 2, 2}), (std::vector<uint8_t>{6}));
    // A zero side gives an empty crop here, whereas render_geometry widens a zero side to 1.
    EXPECT_TRUE(crop_mask(mask, 3, 2, CutoutRect{0, 0, 0, 2}).empty());
    const imaging::RgbaImage image = testing::test_pattern(4, 3);
    const imaging::RgbaImage corner = crop_rgba(image, CutoutRect{3, 2, 10, 10});
    EXPECT_EQ(corner.width, 1u);
    EXPECT_EQ(corner.height, 1u);
    // The corner (3, 2) is the last pixel of the 4 x 3 image, so its four bytes end the buffer.
    EXPECT_TRUE(std::equal(corner.pixels.begin(), corner.pixels.end(), image.pixels.end() - 4));
}

TEST(LogitBboxShortSide, SpansOfPositiveCells) {
    std::vector<float> grid(kMaskCells, -1.0f);
    // Without a positive cell there is no box to measure, so the result is empty instead of 0.
    EXPECT_FALSE(logit_bbox_short_side(512, 256, grid));
    for (int r = 10; r < 74; ++r)
        for (int c = 0; c < 128; ++c) grid[r * 256 + c] = 1.0f;
    // 128 of 256 columns of 512 px = 256; 64 of 256 rows of 256 px = 64.
    EXPECT_EQ(logit_bbox_short_side(512, 256, grid), 64.0f);
    EXPECT_FALSE(logit_bbox_short_side(512, 256, std::span<const float>(grid).first(100)));
}

class SelectionRender : public CutoutSessionTest {
protected:
    std::expected<RenderedSelection, std::string> render(SelectionInputs in, const std::filesystem::path& decoder = kDecoder,
                                                         const std::filesystem::path& matting = kMatting) {
        return render_cutout_selection(manager, decoder, matting, in);
    }
    std::vector<CutoutRegion> point_at(float x, float y) {
        return {CutoutRegion{"r", {{x, y, 1}}, std::nullopt, MaskLevel::Auto}};
    }
};

TEST_F(SelectionRender, NothingToSelectRunsNoModel) {
    const std::string id = load_flat(300, 200);
    SelectionInputs in;
    in.session_id = id;
    auto none = render(in, kGone, kGone);
    // An absent selection is a success without a mask, not an error.
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->mask);
    EXPECT_FALSE(none->used_matting);
    // Inverting nothing selects the whole render.
    in.invert = true;
    // With refinement off the matting network is not needed, so the missing model files do not
    // matter.
    in.refine_edges = false;
    auto all = render(in, kGone, kGone);
    ASSERT_TRUE(all) << all.error();
    ASSERT_TRUE(all->mask);
    EXPECT_TRUE(std::all_of(all->mask->begin(), all->mask->end(), [](uint8_t v) { return v == 255; }));
    EXPECT_EQ(render(SelectionInputs{.session_id = "cutout-99"}).error(), "cutout session not found or expired");
}

TEST_F(SelectionRender, CacheHitsRebuildTheirFactsAndAllZeroMasksAreCached) {
    const std::string id = load_flat(300, 200);
    const std::vector<CutoutRegion> regions = point_at(150, 100);
    SelectionInputs in;
    in.session_id = id;
    in.regions = regions;
    auto first = render(in);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->used_matting);
    // The provider is reported only by the render that actually ran the matting. A cache hit still
    // says that matting was used but leaves the provider empty, as the second render shows.
    EXPECT_EQ(first->matte_provider, "CPU");
    auto again = render(in, kGone, kGone);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->used_matting);
    EXPECT_FALSE(again->matte_provider) << "no matting ran";
    EXPECT_EQ(again->mask, first->mask);

    // Everything selected, inverted: nothing left, and that too is remembered.
    const std::vector<CutoutRegion> whole = {CutoutRegion{"w", {}, CutoutBox{0, 0, 300, 200}, MaskLevel::Auto}};
    // The box covers the whole 300 x 200 image, so inverting it leaves only zeros. Such a result
    // is reported as no mask, and the repeat with missing models shows that this outcome is cached
    // too.
    SelectionInputs empty{.session_id = id, .regions = whole, .invert = true, .refine_edges = false};
    auto nothing = render(empty);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_FALSE(nothing->mask);
    auto cached = render(empty, kGone, kGone);
    ASSERT_TRUE(cached) << cached.error();
    EXPECT_FALSE(cached->mask);
}

TEST_F(SelectionRender, AZoomedDetailReusesAFullResolutionRender) {
    const std::string id = load_flat(300, 200);
    const std::vector<CutoutRegion> regions = point_at(150, 100);
    // At scale 1 the mask has one value per image pixel, so a later detail at the same scale can
    // be cut straight out of it.
    SelectionInputs full{.session_id = id, .regions = regions, .refine_edges = false, .render_scale = 1.0f};
    auto whole = render(full);
    ASSERT_TRUE(whole && whole->mask);
    SelectionInputs detail = full;
    // Padding by 64 px makes the crop start at (36, 0), since 60 - 64 is cut at the top border,
    // and measure 168 x 154. The scale of 1 is inherited from the full render.
    detail.view = CutoutRect{100, 60, 40, 30};
    auto zoomed = render(detail, kGone, kGone);
    ASSERT_TRUE(zoomed) << zoomed.error();
    ASSERT_TRUE(zoomed->mask);
    const RenderGeometry& g = zoomed->geometry;
    // The detail's mask covers the padded crop and not just the view, so the comparison uses the
    // crop rectangle.
    EXPECT_EQ(*zoomed->mask, crop_mask(*whole->mask, 300, 200, CutoutRect{g.x0, g.y0, g.crop_width, g.crop_height}));
}

TEST_F(SelectionRender, ANewerRefineSupersedesButExportsAreNeverChecked) {
    const std::string id = load_flat(300, 200);
    const std::vector<CutoutRegion> regions = point_at(150, 100);
    // Stands for a newer refine having started: generation 6 is now out of date and 7 is current.
    manager.refine_generation().store(7);
    SelectionInputs stale{.session_id = id, .regions = regions, .check_supersede = true, .generation = 6};
    EXPECT_EQ(render(stale).error(), "cutout refine superseded");
    // The same old generation passes once the check is off, which is how exports run to their end.
    stale.check_supersede = false;
    EXPECT_TRUE(render(stale));
    // Another point makes another prompt, so this render does not repeat the one just finished.
    const std::vector<CutoutRegion> other = point_at(100, 100);
    SelectionInputs current{.session_id = id, .regions = other, .check_supersede = true, .generation = 7};
    EXPECT_TRUE(render(current));
}

TEST_F(SelectionRender, AnEdgeStrokeAloneMatsOnlyItsArea) {
    // Red varies along x: the stand-in matting network answers red / 255.
    imaging::RgbaImage ramp{256, 64, {}};
    // The width of 256 makes red equal to x without wrapping, so the expected matte value can be
    // read off the column.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 256; ++x) ramp.pixels.insert(ramp.pixels.end(), {uint8_t(x), 0, 0, 255});
    const std::string id = load(ramp);
    // Selecting the whole image puts 255 everywhere first, so a lower value can only come from the
    // matte.
    const std::vector<CutoutRegion> whole = {CutoutRegion{"w", {}, CutoutBox{0, 0, 256, 64}, MaskLevel::Auto}};
    const std::vector<BrushStroke> strokes = {BrushStroke{BrushMode::Edge, 6, 1.0f, {{200, 32}}}};
    // With refinement off, the edge stroke is the only thing that calls for matting.
    SelectionInputs in{.session_id = id, .regions = whole, .strokes = strokes, .refine_edges = false};
    auto matted = render(in);
    ASSERT_TRUE(matted) << matted.error();
    ASSERT_TRUE(matted->mask);
    EXPECT_TRUE(matted->used_matting);
    const std::vector<uint8_t>& mask = *matted->mask;
    EXPECT_EQ(mask[32 * 256 + 100], 255) << "outside the stroke the selection stays";
    EXPECT_LT(mask[32 * 256 + 200], 255) << "inside it the matte decides";
    // Red is 200 at this column. The bounds leave room for resampling and blending around that
    // value.
    EXPECT_GT(mask[32 * 256 + 200], 150);
}

}  // namespace
}  // namespace morvane::cutout
