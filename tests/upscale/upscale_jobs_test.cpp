// The upscale batch job and pipeline step on real files and the stand-in model: the progress
// records of an item, refusals before any work, an output that cannot be written, running out of
// memory, output naming, the encodings, and cancelling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "support/failing_allocations.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "upscale/jobs.hpp"
#include "upscale/model_fixture.hpp"

namespace morvane::upscale {
namespace {

using imaging::RgbaImage;
using testing::TempDir;

// The reserve keeps the larger pictures, such as 5001 x 5000 at 100,020,000 bytes, from being
// copied again and again while they grow.
RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
    RgbaImage image{w, h, {}};
    image.pixels.reserve(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
    return image;
}

// Within one test the manager and the records are shared by every run: a loaded session can stay
// in manager_ for the next one, and events_ keeps growing until the test clears it.
class UpscaleJobTest : public ::testing::Test {
protected:
    std::filesystem::path png(const std::string& name, const RgbaImage& image) {
        const auto path = dir_ / name;
        testing::write_file(path, testing::make_png(image));
        return path;
    }
    // The output name is joined to dir_ and may hold subfolders. Overwrite, quality and background
    // keep the defaults of UpscaleRequest; a test that needs others sets them on the returned
    // value.
    UpscaleRequest request(const std::filesystem::path& input, const std::string& output,
                           UpscaleScale scale = UpscaleScale::X4, OutputFormat format = OutputFormat::Png) {
        UpscaleRequest r;
        r.input = input.string();
        r.output = (dir_ / output).string();
        r.scale = scale;
        r.format = format;
        return r;
    }
    // Gives every request the same working model and appends the progress records to events_. The
    // default flag is made anew at each call, because default arguments are evaluated per call, so
    // a cancel in one run cannot leak into another.
    std::vector<UpscaleBatchItem> run(const std::vector<UpscaleRequest>& requests,
                                      const imaging::CancelFlag& cancel = imaging::make_cancel_flag()) {
        const std::vector<std::filesystem::path> models(requests.size(), model_);
        return upscale_images_job(manager_, requests, models, cancel,
                                  [&](const UpscaleProgress& p) { events_.push_back(p); });
    }
    std::vector<UpscaleProgress> events_for(uint64_t index) const {
        std::vector<UpscaleProgress> out;
        for (const auto& e : events_) {
            if (e.index == index) out.push_back(e);
        }
        return out;
    }

    TempDir dir_;
    std::filesystem::path model_ = testing::model_path("upscale_x4_nearest.onnx");
    UpscaleManager manager_;
    std::vector<UpscaleProgress> events_;
};

// The width is 11 x 256 + 1 and the 4 rows fit in one tile, so the count of 12 comes from the
// columns alone. The last column checks that a remainder gets a tile and a report of its own.
TEST_F(UpscaleJobTest, ATwelveTileItemReportsEveryTileThenDone) {
    // 2817 pixels wide: eleven full tiles and one of a single column.
    const RgbaImage source = testing::test_pattern(2817, 4);
    const auto items = run({request(png("strip.png", source), "strip-4x.png")});
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].outcome.has_value()) << items[0].error.value_or("");

    ASSERT_EQ(events_.size(), 14u);
    for (uint64_t k = 0; k <= 12; ++k) {
        const UpscaleProgress& e = events_[k];
        EXPECT_EQ(e.phase, ItemPhase::Running);
        EXPECT_EQ(e.tile_current, k);
        EXPECT_EQ(e.tile_total, 12u);
        // Compared exactly, with no tolerance: the job's double has to equal dividing first and
        // then multiplying by 100, for example 3 / 12 * 100 = 25.
        EXPECT_EQ(e.percent, double(k) / 12.0 * 100.0);
        EXPECT_FALSE(e.outcome.has_value());
        EXPECT_FALSE(e.error.has_value());
    }
    EXPECT_EQ(events_[0].percent, 0.0);
    EXPECT_EQ(events_[12].percent, 100.0);
    // The last record drops the tile count of the run: it says 1 of 1, not 12 of 12, and carries
    // the same outcome as the returned item.
    const UpscaleProgress& done = events_[13];
    EXPECT_EQ(done.phase, ItemPhase::Done);
    EXPECT_EQ(done.tile_current, 1u);
    EXPECT_EQ(done.tile_total, 1u);
    EXPECT_EQ(done.percent, 100.0);
    ASSERT_TRUE(done.outcome.has_value());
    EXPECT_EQ(*done.outcome, *items[0].outcome);

    const UpscaleResult& r = *items[0].outcome;
    EXPECT_EQ(r.output, (dir_ / "strip-4x.png").string());
    EXPECT_EQ(r.source_format, SourceFormat::Png);
    EXPECT_EQ(r.format, OutputFormat::Png);
    EXPECT_EQ(r.scale, UpscaleScale::X4);
    EXPECT_EQ(r.bytes_in, std::filesystem::file_size(dir_ / "strip.png"));
    EXPECT_EQ(r.bytes_out, std::filesystem::file_size(r.output));
    EXPECT_EQ(r.source_width, 2817u);
    EXPECT_EQ(r.source_height, 4u);
    // Both sides grow by 4: 2817 x 4 = 11268 and 4 x 4 = 16.
    EXPECT_EQ(r.width, 11268u);
    EXPECT_EQ(r.height, 16u);
    EXPECT_EQ(r.quality, std::nullopt);
    EXPECT_TRUE(r.lossless);
    EXPECT_EQ(r.provider, "CPU");
    EXPECT_TRUE(r.warnings.empty());
}

TEST_F(UpscaleJobTest, TheWrittenImageIsTheUpscaleAndOpaquePngIsRgb) {
    const RgbaImage source = testing::test_pattern(30, 20);
    const auto items = run({request(png("small.png", source), "small-4x.png")});
    ASSERT_TRUE(items[0].outcome.has_value()) << items[0].error.value_or("");
    const testing::Bytes written = testing::read_file(items[0].outcome->output);
    // Byte 25 is the colour type in the PNG header: 8 signature bytes, 4 of length, 4 of chunk
    // name, 4 of width, 4 of height and 1 of bit depth come before it. The size is checked first
    // so that the index is in range.
    ASSERT_GT(written.size(), 26u);
    EXPECT_EQ(written[25], 2) << "PNG colour type RGB";
    auto decoded = imaging::load_image_rgba(written, false);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->image.width, 120u);
    // Equality is possible because the model repeats pixels and PNG is lossless. Integer division
    // finds the source pixel: output (7, 5) comes from source (1, 1), index 1 x 30 + 1 = 31. Alpha
    // is left out, since the file stores three channels.
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 120; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(decoded->image.pixels[(y * 120 + x) * 4 + c], source.pixels[((y / 4) * 30 + x / 4) * 4 + c]);
}

// Six requests, each wrong in its own way, go through in one batch, so the test also shows that a
// refused item does not stop the ones after it.
TEST_F(UpscaleJobTest, RefusalsComeBeforeAnyWork) {
    const auto input = png("photo.png", solid(3000, 3000, {10, 20, 30, 255}));
    UpscaleRequest same = request(input, "photo.png");
    // Overwrite is allowed here, so the refusal has to come from input and output being the same
    // file, not from the name being taken.
    same.overwrite = true;
    // 3000 x 4 = 12000 a side makes 144 MP. At 2x it would be 6000 x 6000 = 36 MP, within the
    // limit, which is why its error suggests 2x.
    UpscaleRequest too_big = request(input, "big.png");
    UpscaleRequest missing = request(dir_ / "nowhere.png", "out.png");
    UpscaleRequest bad_colour = request(png("tiny.png", solid(2, 2, {0, 0, 0, 0})), "tiny.jpg",
                                        UpscaleScale::X2, OutputFormat::Jpeg);
    // Five hex digits do not make a colour. The picture is tiny, so its size gives no reason to
    // refuse it.
    bad_colour.background = "#12345";
    // 4096 x 4 = 16384 is one pixel over the WebP side limit, while the area of 65,536 pixels is
    // far below 100 MP.
    UpscaleRequest webp_too_wide = request(png("wide.png", solid(4096, 1, {0, 0, 0, 255})), "wide.webp",
                                           UpscaleScale::X4, OutputFormat::Webp);
    // Already 2x: no smaller scale to suggest. (One bit of grey a pixel keeps the 25 MP file quick to make.)
    testing::PngFixture one_bit;
    one_bit.color_type = 0;
    one_bit.bit_depth = 1;
    testing::write_file(dir_ / "huge.png", testing::make_png(solid(5001, 5000, {255, 255, 255, 255}), one_bit));
    UpscaleRequest too_big_at_2x = request(dir_ / "huge.png", "huge-2x.png", UpscaleScale::X2);

    // A model that cannot load: any item that got as far as the model would say so.
    const std::vector<UpscaleRequest> requests = {same, too_big, missing, bad_colour, webp_too_wide, too_big_at_2x};
    // The job is called directly because run() would pass the working model.
    const std::vector<std::filesystem::path> models(requests.size(), dir_ / "no-model.onnx");
    const auto items = upscale_images_job(manager_, requests, models, imaging::make_cancel_flag(),
                                          [&](const UpscaleProgress& p) { events_.push_back(p); });
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].error, "refusing to overwrite the source image");
    EXPECT_EQ(items[1].error, "upscaled image (12000x12000) exceeds the 100 MP limit; try 2x instead");
    EXPECT_EQ(items[2].error, "cannot read " + (dir_ / "nowhere.png").string() + ": No such file or directory");
    EXPECT_EQ(items[3].error, "invalid background color: #12345");
    EXPECT_EQ(items[4].error, "WebP dimensions 16384x4 exceed the 16383px limit");
    EXPECT_EQ(items[5].error, "upscaled image (10002x10000) exceeds the 100 MP limit");
    EXPECT_EQ(manager_.cached_session(), nullptr);
    for (const auto& e : events_) {
        EXPECT_EQ(e.phase, ItemPhase::Error) << "no running record for an item refused before the model";
        EXPECT_EQ(e.tile_current, 0u);
        EXPECT_EQ(e.tile_total, 0u);
        EXPECT_EQ(e.percent, 0.0);
        EXPECT_EQ(e.error, items[e.index].error);
    }
    EXPECT_EQ(events_.size(), 6u);
    EXPECT_TRUE(std::filesystem::exists(input));
}

TEST_F(UpscaleJobTest, AnOutputThatCannotBeWrittenFailsBeforeTheModel) {
    const auto input = png("a.png", solid(300, 10, {1, 2, 3, 255}));  // two tiles, were any to run
    // A regular file under a name that the cases use as a folder, so making that folder has to
    // fail.
    testing::write_file(dir_ / "blocker", {1});
    const std::filesystem::path read_only = dir_ / "read-only";
    std::filesystem::create_directory(read_only);
    std::filesystem::permissions(read_only, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct Case {
        std::string output;  // under dir_
        bool overwrite;
        bool skip_as_root;   // permissions do not stop the superuser
    };
    const Case cases[] = {
        {"blocker/a-4x.png", false, false},  // a file where the folder would be made
        {"blocker/deeper/a-4x.png", true, false},
        {"read-only/a-4x.png", false, true},
        {"read-only/a-4x.png", true, true},
    };
    for (const Case& c : cases) {
        if (c.skip_as_root && ::geteuid() == 0) continue;
        events_.clear();
        UpscaleRequest r = request(input, c.output);
        r.overwrite = c.overwrite;
        const auto items = run({r});
        // The text the write itself gives for this output.
        auto write = imaging::unique_output_path(r.output, testing::Bytes{1}, r.overwrite);
        // The attempt above writes to the same output as the job did, so the expected text need
        // not be spelled out for each platform. It has to fail as well, or there would be no error
        // to compare with.
        ASSERT_FALSE(write.has_value()) << c.output;
        EXPECT_EQ(items[0].error, write.error()) << c.output;
        ASSERT_EQ(events_.size(), 1u) << c.output << ": no tile ran";
        EXPECT_EQ(events_[0].phase, ItemPhase::Error);
        EXPECT_EQ(manager_.cached_session(), nullptr) << "the model was not loaded";
    }
    std::filesystem::permissions(read_only, std::filesystem::perms::owner_all);
}

TEST_F(UpscaleJobTest, RunningOutOfMemoryEndsOnlyThatItem) {
    // 1999 x 1501 decodes into exactly 12,001,996 bytes; a 37 x 23 picture at 4x is flattened for
    // JPEG into 148 x 92 x 3 = 40,848 bytes. Those sizes fail, everything else is allocated.
    const auto small = png("small.png", solid(30, 20, {40, 50, 60, 255}));
    const auto large = png("large.png", solid(1999, 1501, {40, 50, 60, 255}));
    // Unusual sides keep the refused sizes away from the small picture's own pixels: 30 x 20 in
    // RGBA is 2,400 bytes, and 38,400 at 4x.
    const auto odd = png("odd.png", solid(37, 23, {40, 50, 60, 255}));
    struct Case {
        const char* name;
        size_t failing_bytes;
        UpscaleRequest failing;
    };
    const Case cases[] = {
        {"decode", size_t(1999) * 1501 * 4, request(large, "large-2x.png", UpscaleScale::X2)},
        {"JPEG flattening", size_t(148) * 92 * 3, request(odd, "odd-4x.jpg", UpscaleScale::X4, OutputFormat::Jpeg)},
    };
    for (const Case& c : cases) {
        events_.clear();
        // Declared outside the block below, so the results outlive the refusing of allocations and
        // the checks run with memory working normally.
        std::vector<UpscaleBatchItem> items;
        uint64_t refused = 0;
        {
            const testing::FailAllocationsOf failing(c.failing_bytes);
            // The failing request sits between two good ones: the first shows that ordinary items
            // do not hit the refused size, the last that the job goes on after running out. The
            // case name in the outputs keeps the second case from finding the files of the first.
            items = run({request(small, std::string(c.name) + "-before.png"), c.failing,
                         request(small, std::string(c.name) + "-after.png")});
            refused = failing.refused();
        }
        EXPECT_GE(refused, 1u) << c.name << ": the allocation was not reached";
        ASSERT_EQ(items.size(), 3u) << c.name;
        EXPECT_TRUE(items[0].outcome.has_value()) << c.name << ": " << items[0].error.value_or("");
        EXPECT_EQ(items[1].error, "not enough memory to process this image") << c.name;
        EXPECT_TRUE(items[2].outcome.has_value()) << c.name << ": " << items[2].error.value_or("");
        EXPECT_FALSE(std::filesystem::exists(c.failing.output)) << c.name;
        // Only the last record is compared, since the JPEG case fails on the enlarged picture,
        // after its tiles, and so can have Running records first.
        const auto failed = events_for(1);
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(failed.back().phase, ItemPhase::Error);
        EXPECT_EQ(failed.back().error, items[1].error);
    }
}

TEST_F(UpscaleJobTest, AModelThatCannotLoadFailsItsItem) {
    const auto input = png("a.png", solid(4, 4, {1, 2, 3, 255}));
    const std::vector<UpscaleRequest> requests = {request(input, "a-4x.png")};
    const std::vector<std::filesystem::path> models = {dir_ / "absent.onnx"};
    // A null flag and an empty callback: the job runs with neither cancel nor progress.
    const auto items = upscale_images_job(manager_, requests, models, nullptr, {});
    ASSERT_TRUE(items[0].error.has_value());
    EXPECT_TRUE(testing::starts_with(*items[0].error, "cannot load AI model " + (dir_ / "absent.onnx").string() + ": "))
        << *items[0].error;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a-4x.png"));
}

TEST_F(UpscaleJobTest, SameOutputTwiceWithoutOverwriteTakesTheNextFreeName) {
    const auto input = png("a.png", solid(4, 4, {1, 2, 3, 255}));
    // Items are done in request order: the first creates out.png, so the second finds the name
    // taken and moves on to out-2.png, not out-1.png.
    const auto items = run({request(input, "out.png"), request(input, "out.png")});
    ASSERT_TRUE(items[0].outcome.has_value());
    ASSERT_TRUE(items[1].outcome.has_value());
    EXPECT_EQ(items[0].outcome->output, (dir_ / "out.png").string());
    EXPECT_EQ(items[1].outcome->output, (dir_ / "out-2.png").string());
}

TEST_F(UpscaleJobTest, JpegOfATransparentSourceIsFlattenedWithAWarning) {
    RgbaImage source = solid(8, 8, {200, 10, 10, 255});
    // At 8 pixels a row the first 32 are rows 0 to 3, and byte 3 of each is its alpha. The red
    // stays in place under the zero alpha and must not show in the JPEG.
    for (size_t i = 0; i < 32; ++i) source.pixels[4 * i + 3] = 0;  // top half transparent
    UpscaleRequest jpeg = request(png("t.png", source), "t.jpg", UpscaleScale::X2, OutputFormat::Jpeg);
    jpeg.background = "#00ff00";
    // Above the range: 250 is brought down to 100, while the 3 of the next request is raised to
    // 10. The WebP request sets no quality and gets 92.
    jpeg.quality = 250;
    UpscaleRequest plain = request(dir_ / "t.png", "t-white.jpg", UpscaleScale::X2, OutputFormat::Jpeg);
    plain.quality = 3;
    UpscaleRequest webp = request(dir_ / "t.png", "t.webp", UpscaleScale::X2, OutputFormat::Webp);
    const auto items = run({jpeg, plain, webp});
    for (const auto& item : items) ASSERT_TRUE(item.outcome.has_value()) << item.error.value_or("");

    const UpscaleResult& r = *items[0].outcome;
    EXPECT_EQ(r.quality, std::optional<uint8_t>(100));
    EXPECT_FALSE(r.lossless);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], (ConversionWarning{ConversionWarningCode::AlphaFlattened, "#00ff00"}));
    auto decoded = imaging::load_image_rgba(testing::read_file(r.output), false);
    ASSERT_TRUE(decoded.has_value());
    // The first pixel lies in the transparent half. Its hidden red is 200 and the background's is
    // 0, so a value below 40 means the background won; the limits are loose because JPEG does not
    // keep colours exactly.
    const uint8_t* corner = decoded->image.pixels.data();
    EXPECT_LT(corner[0], 40);
    EXPECT_GT(corner[1], 200) << "transparent parts are the background colour";

    EXPECT_EQ(items[1].outcome->quality, std::optional<uint8_t>(10));
    ASSERT_EQ(items[1].outcome->warnings.size(), 1u);
    // The detail holds the background the request named, and nothing when it named none.
    EXPECT_EQ(items[1].outcome->warnings[0], (ConversionWarning{ConversionWarningCode::AlphaFlattened, std::nullopt}));
    EXPECT_EQ(items[2].outcome->quality, std::optional<uint8_t>(92));
    EXPECT_TRUE(items[2].outcome->warnings.empty());
}

TEST_F(UpscaleJobTest, CancelDuringItemTwoOfFive) {
    const auto input = png("two-tiles.png", testing::test_pattern(300, 10));
    std::vector<UpscaleRequest> requests;
    for (int i = 0; i < 5; ++i) requests.push_back(request(input, "out" + std::to_string(i) + ".png"));
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    const std::vector<std::filesystem::path> models(requests.size(), model_);
    const auto items = upscale_images_job(manager_, requests, models, flag, [&](const UpscaleProgress& p) {
        events_.push_back(p);
        // Setting the flag from inside the callback, after the first of the item's two tiles,
        // makes the moment of cancelling independent of timing. The phase is tested because a Done
        // record shows tile_current 1 as well.
        if (p.index == 1 && p.phase == ItemPhase::Running && p.tile_current == 1) flag->store(true);
    });
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[0].outcome.has_value());
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_TRUE(items[i].cancelled) << i;
        EXPECT_FALSE(items[i].outcome.has_value());
        EXPECT_FALSE(items[i].error.has_value()) << "the cancel drops the error text";
    }
    const auto second = events_for(1);
    ASSERT_EQ(second.size(), 3u) << "(0, 2), (1, 2), then cancelled: the loop stopped at the next tile";
    EXPECT_EQ(second[1].tile_current, 1u);
    EXPECT_EQ(second[2].phase, ItemPhase::Cancelled);
    // Items not yet begun still get one record each, Cancelled with zero counts, so a listener
    // hears the end of every item.
    for (uint64_t i = 2; i < 5; ++i) {
        const auto rest = events_for(i);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0], (UpscaleProgress{i, requests[i].input, ItemPhase::Cancelled, 0, 0, 0.0, {}, {}}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out1.png"));
}

TEST_F(UpscaleJobTest, PipelineStepReportsTilesAndHonoursItsFlag) {
    const RgbaImage image = testing::test_pattern(300, 10);
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    // The step works on a picture in memory and reports plain (done, total) pairs, not item
    // records. The 4x model serves 2x too: 300 x 2 = 600.
    auto out = upscale_apply_step(manager_, model_, image, UpscaleScale::X2, nullptr,
                                  [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); });
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->width, 600u);
    EXPECT_EQ(reports, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_FALSE(manager_.batch_running()) << "a step takes no batch slot";

    const imaging::CancelFlag set = imaging::make_cancel_flag();
    set->store(true);
    reports.clear();
    out = upscale_apply_step(manager_, model_, image, UpscaleScale::X4, set,
                             [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); });
    ASSERT_FALSE(out.has_value());
    // A cancelled step answers with an error text, unlike a batch item, which sets cancelled and
    // leaves its error empty.
    EXPECT_EQ(out.error(), "Upscale cancelled");
    EXPECT_EQ(reports.size(), 1u) << "only the (0, total) report: no tile ran";
}

}  // namespace
}  // namespace morvane::upscale
