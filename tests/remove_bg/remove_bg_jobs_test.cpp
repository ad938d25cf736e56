// Background removal's manager and batch job on real files and the stand-in model: the shared
// session, the batch slot's texts, PNG output under a ".png" name whatever was asked, warnings,
// refusals and cancelling around the model run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <thread>

#include "imaging/image_loader.hpp"
#include "remove_bg/jobs.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "upscale/model_fixture.hpp"

namespace morvane::remove_bg {
namespace {

using namespace std::chrono_literals;
using imaging::RgbaImage;
using testing::TempDir;

RgbaImage filled(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
    RgbaImage image{w, h, {}};
    for (size_t i = 0; i < size_t(w) * h; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
    return image;
}

class RemoveBgTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)testing::inference_env();
        std::filesystem::copy_file(testing::model_path("segmentation_channel_sum.onnx"), model_);
    }
    std::filesystem::path write_png(const std::string& name, const RgbaImage& image,
                                    const testing::PngFixture& options = {}) {
        const auto path = dir_ / name;
        testing::write_file(path, testing::make_png(image, options));
        return path;
    }
    RemoveBgRequest request(const std::filesystem::path& input, const std::string& output, bool overwrite = false) {
        return RemoveBgRequest{input.string(), (dir_ / output).string(), overwrite, std::nullopt};
    }
    std::vector<RemoveBgBatchItem> run(const std::vector<RemoveBgRequest>& requests,
                                       const imaging::CancelFlag& cancel = nullptr) {
        const std::vector<std::filesystem::path> models(requests.size(), model_);
        return remove_bg_images_job(manager_, requests, models, cancel,
                                    [&](const RemoveBgProgress& p) { events_.push_back(p); });
    }

    TempDir dir_;
    std::filesystem::path model_ = dir_ / "birefnet-lite-fp16-opset19.onnx";
    testing::ManualClock clock_;
    RemoveBgManager manager_{clock_.as_clock()};
    std::vector<RemoveBgProgress> events_;
};

TEST(RemoveBgOutputPath, AlwaysEndsInPng) {
    const std::pair<const char*, const char*> cases[] = {
        {"/out/photo.jpg", "/out/photo.png"},     {"/out/photo.png", "/out/photo.png"},
        {"/out/photo.PNG", "/out/photo.PNG"},     {"/out/photo", "/out/photo.png"},
        {"/out/archive.tar.gz", "/out/archive.tar.png"}, {"/out/.hidden", "/out/.hidden.png"},
        {"/out/a.jpeg.png", "/out/a.jpeg.png"},   {"/out/photo.pngx", "/out/photo.png"},
    };
    for (const auto& [requested, written] : cases) EXPECT_EQ(png_output_path(requested), written) << requested;
}

TEST_F(RemoveBgTest, AJpgRequestIsWrittenAsPngUnderAPngName) {
    const auto input = write_png("white.png", filled(64, 48, {255, 255, 255, 255}));
    testing::write_file(dir_ / "cut.png", {1, 2, 3});  // taken: the next free name is used
    const auto items = run({request(input, "cut.jpg")});
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].outcome.has_value()) << items[0].error.value_or("");
    const RemoveBgResult& r = *items[0].outcome;
    EXPECT_EQ(r.output, (dir_ / "cut-2.png").string());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "cut.jpg"));
    EXPECT_EQ(testing::read_file(dir_ / "cut.png"), (testing::Bytes{1, 2, 3}));

    const testing::Bytes written = testing::read_file(r.output);
    ASSERT_GT(written.size(), 26u);
    EXPECT_EQ(written[1], 'P');
    EXPECT_EQ(written[25], 2) << "every pixel opaque (mask 255 on white): RGB";
    EXPECT_EQ(r.width, 64u);
    EXPECT_EQ(r.height, 48u);
    EXPECT_EQ(r.source_format, SourceFormat::Png);
    EXPECT_EQ(r.bytes_in, std::filesystem::file_size(input));
    EXPECT_EQ(r.bytes_out, written.size());
    EXPECT_EQ(r.provider, "CPU");
    EXPECT_TRUE(r.warnings.empty());

    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0], (RemoveBgProgress{0, input.string(), ItemPhase::Running, std::nullopt, std::nullopt}));
    EXPECT_EQ(events_[1], (RemoveBgProgress{0, input.string(), ItemPhase::Done, r, std::nullopt}));
}

TEST_F(RemoveBgTest, ACutOutWithTransparencyIsRgbaAtTheSourceSize) {
    // White subject on black: black gets mask 1 from the stand-in, so alpha 1 there.
    RgbaImage image = filled(300, 200, {0, 0, 0, 255});
    for (uint32_t y = 50; y < 150; ++y)
        for (uint32_t x = 100; x < 200; ++x)
            for (int c = 0; c < 3; ++c) image.pixels[(size_t(y) * 300 + x) * 4 + c] = 255;
    const auto items = run({request(write_png("subject.png", image), "subject-cut.png", true)});
    ASSERT_TRUE(items[0].outcome.has_value()) << items[0].error.value_or("");
    auto decoded = imaging::load_image_rgba(testing::read_file(items[0].outcome->output), false);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->image.width, 300u);
    ASSERT_EQ(decoded->image.height, 200u);
    EXPECT_EQ(decoded->image.pixels[(size_t(100) * 300 + 150) * 4 + 3], 255);
    EXPECT_EQ(decoded->image.pixels[(size_t(10) * 300 + 10) * 4 + 3], 1);
}

TEST_F(RemoveBgTest, LoadWarningsAreReported) {
    const RgbaImage image = testing::test_pattern(16, 16);
    testing::PngFixture deep;
    deep.bit_depth = 16;
    const auto sixteen = write_png("deep.png", image, deep);
    const auto pages = dir_ / "pages.tif";
    testing::write_file(pages, testing::make_tiff({testing::tiff_page_from(image, testing::TiffPage::Kind::Rgb),
                                                   testing::tiff_page_from(image, testing::TiffPage::Kind::Rgb),
                                                   testing::tiff_page_from(image, testing::TiffPage::Kind::Rgb)}));
    const auto items = run({request(sixteen, "deep-cut.png"), request(pages, "pages-cut.png")});
    ASSERT_TRUE(items[0].outcome.has_value()) << items[0].error.value_or("");
    ASSERT_TRUE(items[1].outcome.has_value()) << items[1].error.value_or("");
    EXPECT_EQ(items[0].outcome->warnings, (std::vector<ConversionWarning>{{ConversionWarningCode::BitDepth, "16"}}));
    EXPECT_EQ(items[1].outcome->warnings, (std::vector<ConversionWarning>{{ConversionWarningCode::MultiPage, "3"}}));
    EXPECT_EQ(items[1].outcome->source_format, SourceFormat::Tiff);
}

TEST_F(RemoveBgTest, TheSourceIsNeverTheTarget) {
    const auto input = write_png("photo.png", filled(8, 8, {9, 9, 9, 255}));
    // Asked for photo.jpg, which would be written as photo.png: the source itself.
    const auto items = run({request(input, "photo.jpg", true), request(input, "photo.png", true)});
    EXPECT_EQ(items[0].error, "refusing to overwrite the source image");
    EXPECT_EQ(items[1].error, "refusing to overwrite the source image");
    EXPECT_EQ(manager_.cached_session(), nullptr) << "the model was not loaded";
    EXPECT_EQ(testing::read_file(input), testing::make_png(filled(8, 8, {9, 9, 9, 255})));
}

TEST_F(RemoveBgTest, AMissingModelFailsEveryItemAndCachesNothing) {
    const auto input = write_png("a.png", filled(8, 8, {9, 9, 9, 255}));
    ASSERT_TRUE(manager_.predict_alpha(model_, filled(4, 4, {1, 1, 1, 255})).has_value());
    // What model deletion does: unload, then the file is gone.
    manager_.unload_model();
    std::filesystem::remove(model_);
    const auto items = run({request(input, "a-cut.png")});
    ASSERT_TRUE(items[0].error.has_value());
    EXPECT_TRUE(testing::starts_with(*items[0].error, "cannot load AI model " + model_.string() + ": "))
        << *items[0].error;
    EXPECT_EQ(manager_.cached_session(), nullptr);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].phase, ItemPhase::Error);
    EXPECT_EQ(events_[1].error, items[0].error);
}

TEST_F(RemoveBgTest, CancelWhileItemOneOfThreeIsInTheModel) {
    const auto input = write_png("w.png", filled(32, 32, {255, 255, 255, 255}));
    const std::vector<RemoveBgRequest> requests = {request(input, "1.png"), request(input, "2.png"),
                                                   request(input, "3.png")};
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    // Another tool holds the session, so item 1 waits at the model; the cancel arrives meanwhile.
    std::latch holding(1), release(1), item_started(1);
    std::thread other_tool([&] {
        (void)manager_.with_session(model_, [&](const CachedModelSession&) -> std::expected<int, std::string> {
            holding.count_down();
            release.wait();
            return 0;
        });
    });
    holding.wait();
    std::vector<RemoveBgBatchItem> items;
    std::thread job([&] {
        const std::vector<std::filesystem::path> models(3, model_);
        items = remove_bg_images_job(manager_, requests, models, flag, [&](const RemoveBgProgress& p) {
            events_.push_back(p);
            if (p.index == 0 && p.phase == ItemPhase::Running) item_started.count_down();
        });
    });
    item_started.wait();
    std::this_thread::sleep_for(20ms);  // let the item reach the session lock
    flag->store(true);
    release.count_down();
    other_tool.join();
    job.join();

    ASSERT_EQ(items.size(), 3u);
    for (const auto& item : items) {
        EXPECT_TRUE(item.cancelled);
        EXPECT_FALSE(item.error.has_value());
        EXPECT_FALSE(item.outcome.has_value());
    }
    ASSERT_EQ(events_.size(), 4u);
    EXPECT_EQ(events_[0].phase, ItemPhase::Running);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(events_[i], (RemoveBgProgress{i - 1, input.string(), ItemPhase::Cancelled, std::nullopt, std::nullopt}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "1.png"));
}

TEST_F(RemoveBgTest, OneBatchAtATimeAndOneSessionForEveryCaller) {
    auto batch = manager_.begin_batch();
    ASSERT_TRUE(batch.has_value());
    auto second = manager_.begin_batch();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "A background removal batch is already running");
    EXPECT_EQ(manager_.cancel(), (std::expected<bool, std::string>(true)));
    EXPECT_TRUE(batch->flag()->load());

    // Two tools at once: both get their cut-out from the one session, loaded once.
    const RgbaImage image = filled(40, 30, {255, 255, 255, 255});
    std::shared_ptr<const CachedModelSession> seen[2];
    std::thread callers[2];
    for (int t = 0; t < 2; ++t) {
        callers[t] = std::thread([&, t] {
            auto cut = manager_.predict_alpha(model_, image);
            EXPECT_TRUE(cut.has_value()) << cut.error();
            if (cut) {
                EXPECT_EQ(cut->provider, "CPU");
                EXPECT_EQ(cut->image.width, 40u);
            }
            seen[t] = manager_.cached_session();
        });
    }
    for (auto& c : callers) c.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);

    // The use keeps the session while the batch is registered and for 300 seconds after it began.
    clock_.advance(400s);
    EXPECT_FALSE(manager_.evict_idle(300s));
    { auto done = std::move(*batch); }
    EXPECT_TRUE(manager_.evict_idle(300s));
}

}  // namespace
}  // namespace morvane::remove_bg
