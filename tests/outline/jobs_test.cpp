// The export, batch and copy jobs on small pictures of their own alpha: the cache reuse rule,
// quality clamping, JPEG flattening onto the background, the source-overwrite refusal,
// cancellation in the middle of a batch, and the clipboard file.
#include "outline/jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "imaging/encoders/encode_for_format.hpp"
#include "imaging/image_loader.hpp"
#include "outline/prepare.hpp"
#include "outline/renderer.hpp"
#include "outline_test_images.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::outline {
namespace {

namespace fs = std::filesystem;
using namespace morvane::outline::testing;

// Runs the export, batch and copy jobs end to end on a picture written to a temporary directory,
// then checks the returned records, the files on disk and the manager's cache. The tests share the
// fixture's manager and input. The request helper turns the automatic cutout off, so the picture's
// own alpha is the subject and the jobs can be given no model path. A test that needs a cache hit
// has to call prepare() first, because a plain export leaves the cache empty. Expected pixels come
// from calling the renderer directly on a prepared entry.
class OutlineJobs : public ::testing::Test {
protected:
    morvane::testing::TempDir dir;
    OutlineManager manager;
    remove_bg::RemoveBgManager remove_bg;
    fs::path input;

    void SetUp() override {
        input = dir / "disc.png";
        write_png_file(input, disc(60, 50, 20, {20, 200, 90, 255}));
    }
    OutlineExportRequest request(const std::string& output) {
        OutlineExportRequest r;
        r.input = input.string();
        r.output = (dir / output).string();
        r.config.auto_cutout = false;
        return r;
    }
    // The mask settings here have to agree with those of request(): cutout off, denoise on and
    // smoothness 0.35. If one of them drifted apart, the exports would miss the cache and the
    // reuse test would fail.
    void prepare(float smoothness = 0.35f) {
        OutlinePrepareRequest p{input.string(), false, true, smoothness, std::nullopt};
        ASSERT_TRUE(outline_prepare_job(manager, p, std::nullopt, remove_bg, dir / "previews"));
    }
    std::expected<OutlineItemResult, std::string> run(const OutlineExportRequest& r,
                                                      const imaging::CancelFlag& cancel = {}) {
        return outline_item_job(manager, remove_bg, std::nullopt, r, cancel);
    }
};

TEST_F(OutlineJobs, ItemReusesThePreparedImageOnlyForTheSameMaskSettings) {
    auto cold = run(request("cold.png"));
    ASSERT_TRUE(cold) << cold.error();
    EXPECT_FALSE(cold->reused_cache);
    EXPECT_TRUE(manager.cached_entries().empty()) << "an export stores nothing";
    prepare();
    OutlineExportRequest r = request("warm.png");
    // The outline width is applied at render time and is no part of the cache key, so changing it
    // still allows reuse.
    r.config.width_ratio = 0.1f;
    auto warm = run(r);
    ASSERT_TRUE(warm) << warm.error();
    EXPECT_TRUE(warm->reused_cache);
    // Moves the smoothness from 35 to 36 percent, the smallest step the key can tell apart. The
    // prepared mask no longer fits and the job has to build its own.
    r.config.smoothness += 0.01f;
    auto other = run(r);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->reused_cache);

    EXPECT_EQ(cold->input, input.string());
    EXPECT_EQ(cold->output, (dir / "cold.png").string());
    EXPECT_EQ(cold->source_format, SourceFormat::Png);
    EXPECT_EQ(cold->output_format, OutputFormat::Png);
    EXPECT_EQ(cold->bytes_in, fs::file_size(input));
    EXPECT_EQ(cold->bytes_out, fs::file_size(dir / "cold.png"));
    EXPECT_EQ(cold->source_width, 60u);
    EXPECT_EQ(cold->source_height, 50u);
    // The one entry here is the one prepare() stored. Its mask settings equal those of the cold
    // export, so the canvas computed from it must match the size that export reported.
    const PreparedOutline p = manager.cached_entries().front();
    const CanvasRect rect = outline_canvas_rect(p, request("x").config);
    EXPECT_EQ(cold->width, rect.width);
    EXPECT_EQ(cold->height, rect.height);
    // The next free name when the file exists and overwrite is off.
    auto second = run(request("cold.png"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->output, (dir / "cold-2.png").string());
}

TEST_F(OutlineJobs, QualityIsClampedAndJpegShowsTheBackgroundColour) {
    prepare();
    const PreparedOutline p = manager.cached_entries().front();
    struct Case {
        std::optional<uint8_t> quality;
        uint8_t used;
    };
    // Each pair holds the requested quality and the one the encoder should get: 5 is raised to 10,
    // 250 is lowered to 100, and a request that leaves quality alone uses 92.
    for (const Case c : {Case{5, 10}, Case{250, 100}, Case{std::nullopt, 92}}) {
        OutlineExportRequest r = request("q.jpg");
        r.format = OutputFormat::Jpeg;
        // All three rounds write q.jpg. Without overwrite the second would go to a numbered name
        // and the comparison below would read the first round's bytes again.
        r.overwrite = true;
        r.config.background_color = "#3366ff";
        if (c.quality) r.quality = *c.quality;
        auto done = run(r);
        ASSERT_TRUE(done) << done.error();
        // Encodes the same render directly with the expected quality and the parsed background
        // colour. Comparing whole files catches a wrong quality that a pixel check with a
        // tolerance could let through.
        auto want = imaging::encode_for_format(OutputFormat::Jpeg, render_outline(p, r.config), c.used,
                                               imaging::RgbColor{0x33, 0x66, 0xff});
        ASSERT_TRUE(want);
        EXPECT_EQ(morvane::testing::read_file(dir / "q.jpg"), want->bytes) << int(c.used);
    }
    // The file left on disk is from the last round, quality 92. JPEG is lossy, so each channel of
    // the corner may be off by 6.
    auto bytes = morvane::testing::read_file(dir / "q.jpg");
    auto decoded = imaging::load_image_rgba(bytes, false);
    ASSERT_TRUE(decoded);
    const auto corner = pixel_at(decoded->image, 0, 0);
    EXPECT_NEAR(corner[0], 0x33, 6);
    EXPECT_NEAR(corner[1], 0x66, 6);
    EXPECT_NEAR(corner[2], 0xff, 6);
    // An unparsable colour flattens onto white; the default format is PNG with transparency.
    OutlineExportRequest bad = request("bad.jpg");
    bad.format = OutputFormat::Jpeg;
    bad.config.background_color = "navy";
    ASSERT_TRUE(run(bad));
    auto white = imaging::load_image_rgba(morvane::testing::read_file(dir / "bad.jpg"), false);
    EXPECT_GE(pixel_at(white->image, 0, 0)[0], 250);
    ASSERT_TRUE(run(request("clear.png")));
    auto clear = imaging::load_image_rgba(morvane::testing::read_file(dir / "clear.png"), false);
    EXPECT_EQ(pixel_at(clear->image, 0, 0)[3], 0);
}

TEST_F(OutlineJobs, SourceOverwriteAndCancelPoints) {
    OutlineExportRequest same = request("disc.png");
    // The output name resolves to the input itself, so the job refuses instead of picking a free
    // name such as disc-2.png.
    EXPECT_EQ(run(same).error(), "output path must not overwrite the source image");
    const imaging::CancelFlag cancel = imaging::make_cancel_flag();
    // The flag is already set when the job starts, so it must end as cancelled and leave no output
    // file.
    cancel->store(true);
    EXPECT_EQ(run(request("c.png"), cancel).error(), "cancelled");
    EXPECT_FALSE(fs::exists(dir / "c.png"));
}

TEST_F(OutlineJobs, CancelDuringTheSecondOfFiveItems) {
    std::vector<OutlineExportRequest> requests;
    for (int i = 0; i < 5; ++i) requests.push_back(request("out" + std::to_string(i) + ".png"));
    const imaging::CancelFlag cancel = imaging::make_cancel_flag();
    std::vector<OutlineProgress> events;
    // One model path per request, matched by position. They are empty because the cutout is off.
    const std::vector<std::optional<fs::path>> models(5);
    const auto items = outline_images_job(manager, remove_bg, requests, models, cancel,
                                          [&](const OutlineProgress& p) {
                                              events.push_back(p);
                                              // Cancels from inside the progress callback, at the
                                              // moment item 1 reports that it is running. That
                                              // fixes the point of cancellation without relying on
                                              // timing: item 0 is finished and item 1 has written
                                              // nothing yet.
                                              if (p.index == 1 && p.phase == ItemPhase::Running) cancel->store(true);
                                          });
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[0].outcome);
    // A cancelled item has neither outcome nor error, so callers have to look at the cancelled
    // flag to tell it from a failure. Items still waiting get a record too, which keeps the result
    // as long as the request list.
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(items[i].index, i);
        EXPECT_TRUE(items[i].cancelled) << i;
        EXPECT_FALSE(items[i].outcome);
        EXPECT_FALSE(items[i].error);
        EXPECT_FALSE(fs::exists(dir / ("out" + std::to_string(i) + ".png")));
    }
    std::vector<std::pair<uint64_t, ItemPhase>> phases;
    for (const auto& e : events) phases.emplace_back(e.index, e.phase);
    // Items 2 to 4 go straight to Cancelled without a Running event, so five items give seven
    // events in all.
    const std::vector<std::pair<uint64_t, ItemPhase>> want = {
        {0, ItemPhase::Running},   {0, ItemPhase::Done},      {1, ItemPhase::Running}, {1, ItemPhase::Cancelled},
        {2, ItemPhase::Cancelled}, {3, ItemPhase::Cancelled}, {4, ItemPhase::Cancelled}};
    EXPECT_EQ(phases, want);
}

TEST_F(OutlineJobs, AFailingItemIsAnErrorAndTheBatchGoesOn) {
    std::vector<OutlineExportRequest> requests = {request("disc.png"), request("fine.png")};
    const std::vector<std::optional<fs::path>> models(2);
    // The first request targets the source and is refused. Its error stays in its own record, and
    // the second item still produces an outcome.
    const auto items = outline_images_job(manager, remove_bg, requests, models, imaging::make_cancel_flag(), {});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].error, "output path must not overwrite the source image");
    EXPECT_FALSE(items[0].cancelled);
    EXPECT_TRUE(items[1].outcome);
}

TEST_F(OutlineJobs, CopyWritesNumberedPngsOfTheSticker) {
    OutlineCopyRequest copy{input.string(), request("x").config, std::nullopt};
    auto first = outline_copy_job(manager, remove_bg, std::nullopt, dir / "clip", copy);
    // Same request and same directory as the first copy. The second file must get another name, so
    // that the earlier one isn't replaced.
    auto second = outline_copy_job(manager, remove_bg, std::nullopt, dir / "clip", copy);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->filename().string().starts_with("clipboard-"));
    EXPECT_NE(*first, *second);
    auto decoded = imaging::load_image_rgba(morvane::testing::read_file(*first), false);
    ASSERT_TRUE(decoded);
    auto again = prepared_for_render(manager, remove_bg, std::nullopt, input.string(), copy.config, {});
    ASSERT_TRUE(again);
    // PNG is lossless, so the decoded file must equal a fresh render pixel for pixel. The mask is
    // obtained again with the same config, which also requires the preparation to be repeatable.
    EXPECT_EQ(decoded->image.pixels, render_outline(again->entry, copy.config).pixels);
}

}  // namespace
}  // namespace morvane::outline
