// The batch of the resize tool (worker rule, cancel from the progress sink, empty list) and the
// automatic crop on the stand-in segmentation model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "imaging/image_loader.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "resize/jobs.hpp"
#include "resize/resize_image.hpp"
#include "subject/subject_detection.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::resize {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;
using morvane::testing::make_png;
using morvane::testing::TempDir;
using morvane::testing::write_file;

const fs::path kStandIn = fs::path(MORVANE_TEST_MODELS_DIR) / "segmentation_channel_sum.onnx";

// Every byte gets `v` first, then each fourth byte from index 3 is overwritten with `a`. So
// `filled(400, 300, 0)` is opaque black, not transparent.
RgbaImage filled(uint32_t w, uint32_t h, uint8_t v, uint8_t a = 255) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h), v)};
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = a;
    return image;
}

// Options not set here keep the record's defaults. The crop tests use this for the paths and the
// PNG format, then replace `mode`.
ResizeRequest scale_request(const fs::path& in, const fs::path& out, double percent = 50) {
    ResizeRequest r;
    r.input = in.string();
    r.output = out.string();
    r.mode = ResizeScale{percent};
    r.format = OutputFormat::Png;
    return r;
}

TEST(ResizeBatch, WorkerRule) {
    std::vector<ResizeRequest> ten(10, scale_request("a.png", "b.png"));
    EXPECT_EQ(resize_worker_count(ten, 8), 3u);
    EXPECT_EQ(resize_worker_count(ten, 1), 1u);
    EXPECT_EQ(resize_worker_count(ten, std::nullopt), 2u);
    AutoCropParams birefnet;
    birefnet.engine = subject::SubjectEngine::Birefnet;
    // One such crop among ten requests is enough to bring the whole batch down to one worker.
    ten.back().mode = birefnet;
    EXPECT_EQ(resize_worker_count(ten, 8), 1u);
    // A given rectangle lifts the limit although the engine is unchanged. `mode` holds its own
    // copy of the parameters, so the edited struct has to be assigned again.
    birefnet.custom_rect = subject::SubjectRect{0, 0, 5, 5};
    ten.back().mode = birefnet;
    EXPECT_EQ(resize_worker_count(ten, 8), 3u);
    ten.back().mode = AutoCropParams{};  // engine "auto"
    EXPECT_EQ(resize_worker_count(ten, 8), 3u);
}

// The first finished item's event sets the flag: every item not yet started is recorded as
// cancelled and still sent; the reply lists every item in request order.
TEST(ResizeBatch, CancelFromTheFirstEventCancelsEveryItemNotYetStarted) {
    TempDir dir;
    write_file(dir / "in.png", make_png(filled(64, 64, 80)));
    std::vector<ResizeRequest> requests;
    for (int i = 0; i < 8; ++i) requests.push_back(scale_request(dir / "in.png", dir / ("out" + std::to_string(i) + ".png")));
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    std::mutex lock;
    std::vector<ResizeBatchItem> events;
    // One worker makes the result predictable: item 0 ends and its event sets the flag before item
    // 1 can start. With more workers, other items could already be running by then.
    auto items = run_batch_resize(requests, 1, flag, nullptr, [&](const ResizeBatchItem& item) {
        std::lock_guard guard(lock);
        events.push_back(item);
        flag->store(true);
    });
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 8u);
    EXPECT_TRUE((*items)[0].outcome);
    for (size_t i = 1; i < 8; ++i) {
        EXPECT_EQ((*items)[i].index, i);
        // A cancelled item carries neither an outcome nor an error, so a reader of the reply has
        // three cases to tell apart.
        EXPECT_TRUE((*items)[i].cancelled);
        EXPECT_FALSE((*items)[i].outcome);
        EXPECT_FALSE((*items)[i].error);
        EXPECT_FALSE(fs::exists(dir / ("out" + std::to_string(i) + ".png")));
    }
    EXPECT_EQ(events.size(), 8u);
    // An empty list succeeds with an empty reply even when three workers are asked for, and the
    // sink must stay silent.
    auto empty = run_batch_resize({}, 3, imaging::make_cancel_flag(), nullptr, [&](const ResizeBatchItem&) { FAIL(); });
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ResizeBatch, AFailedImageIsAnItemAndTheOthersGoOn) {
    TempDir dir;
    write_file(dir / "in.png", make_png(filled(10, 10, 80)));
    // An unreadable input and a percentage below the 1% minimum come ahead of the good request,
    // which must still turn 10 pixels into 5.
    std::vector<ResizeRequest> requests = {scale_request(dir / "missing.png", dir / "a.png"),
                                           scale_request(dir / "in.png", dir / "b.png", 0.5),
                                           scale_request(dir / "in.png", dir / "c.png")};
    auto items = run_batch_resize(requests, 3, imaging::make_cancel_flag(), nullptr, {});
    ASSERT_TRUE(items);
    // `rfind` from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ((*items)[0].error->rfind("cannot read ", 0), 0u);
    EXPECT_EQ((*items)[1].error, "scale percentage must be between 1% and 1000%");
    ASSERT_TRUE((*items)[2].outcome);
    EXPECT_EQ((*items)[2].outcome->width, 5u);
}

// --- Automatic crop on the stand-in model (white is subject, black is background) -------------

class AutoCrop : public ::testing::Test {
protected:
    // The context points at the fixture's own managers, so it must not be used after the test
    // ends. Passing false leaves the model path empty.
    subject::SubjectDetectContext context(bool with_model) {
        return {&manager, &remove_bg, with_model ? std::optional<fs::path>(kStandIn) : std::nullopt};
    }
    subject::SubjectDetectManager manager;
    remove_bg::RemoveBgManager remove_bg;
    TempDir dir;
};

TEST_F(AutoCrop, TheSubjectIsFramedFromTheFileAndFromMemory) {
    RgbaImage photo = filled(400, 300, 0);
    // The white square covers x 250 to 329 and y 40 to 119, well off centre. Only three bytes per
    // pixel are set, so alpha stays 255.
    for (uint32_t y = 40; y < 120; ++y)
        for (uint32_t x = 250; x < 330; ++x) std::memset(photo.pixels.data() + (size_t{y} * 400 + x) * 4, 255, 3);
    write_file(dir / "photo.png", make_png(photo));
    AutoCropParams params;
    params.size_spec = subject::AutoCropFitContent{};
    ResizeRequest r = scale_request(dir / "photo.png", dir / "framed.png");
    r.mode = params;
    const auto ctx = context(true);
    auto out = resize_image_file(r, &ctx);
    ASSERT_TRUE(out) << out.error();
    // The frame holds the white square with a margin and little else.
    EXPECT_GE(out->width, 80u);
    EXPECT_LE(out->width, 130u);
    auto written = imaging::load_image_rgba(morvane::testing::read_file(dir / "framed.png"), false);
    ASSERT_TRUE(written);
    const RgbaImage& image = written->image;
    EXPECT_EQ(image.pixels[(size_t{image.height / 2} * image.width + image.width / 2) * 4], 255) << "the subject is in the middle";
    EXPECT_EQ(image.pixels[0], 0) << "a corner is background";

    // The same photo and parameters, now straight from memory, must give the same frame size as
    // the route through the file.
    auto step = resize_apply_step(photo, params, false, ResizeFilter::Lanczos3, imaging::kWhite, &ctx);
    ASSERT_TRUE(step) << step.error();
    EXPECT_EQ(step->image.width, out->width);
    EXPECT_EQ(step->image.height, out->height);
}

TEST_F(AutoCrop, WarningsComeInTheirOrderAndACustomRectangleNeedsNoModel) {
    write_file(dir / "photo.png", make_png(filled(200, 100, 90)));
    AutoCropParams params;
    // On the 200 x 100 photo this spans x -20 to 80 and y 10 to 110, so it sticks out 20 pixels on
    // the left and 10 below.
    params.custom_rect = subject::SubjectRect{-20, 10, 100, 100};
    params.overflow = subject::AutoCropOverflow::PadCanvas;
    params.size_spec = subject::AutoCropFixedSize{400, 400};
    ResizeRequest r = scale_request(dir / "photo.png", dir / "custom.png");
    r.mode = params;
    r.without_enlargement = true;
    // A null context is accepted here because the given rectangle takes the place of detection.
    auto out = resize_image_file(r, nullptr);
    ASSERT_TRUE(out) << out.error();
    std::vector<ResizeWarningCode> codes;
    for (const auto& w : out->warnings) codes.push_back(w.code);
    const std::vector<ResizeWarningCode> order = {ResizeWarningCode::NotEnlarged, ResizeWarningCode::FallbackCenter,
                                                  ResizeWarningCode::MarginClamped, ResizeWarningCode::SubjectNearEdge,
                                                  ResizeWarningCode::CanvasPadded};
    // Whatever flags are raised, they follow that order.
    size_t at = 0;
    // `at` never moves back, so each code must sit at or after the one before it. `NotEnlarged`
    // then `FallbackCenter` moves it from 0 to 1; a later `NotEnlarged` would run it to 5 and
    // fail, as would a code that is not in the list.
    for (ResizeWarningCode code : codes) {
        while (at < order.size() && order[at] != code) ++at;
        EXPECT_LT(at, order.size()) << "out of order";
    }
    // The loop above also passes on an empty list, so these two codes are required by name. The
    // other three may appear but are not demanded.
    EXPECT_NE(std::find(codes.begin(), codes.end(), ResizeWarningCode::FallbackCenter), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), ResizeWarningCode::NotEnlarged), codes.end());
}

TEST_F(AutoCrop, WithoutContextOrModelTheRequestFails) {
    write_file(dir / "photo.png", make_png(filled(60, 40, 90)));
    ResizeRequest r = scale_request(dir / "photo.png", dir / "out.png");
    r.mode = AutoCropParams{};
    // The two failures differ: no context at all, then a context without a model path, whose
    // message carries the id of the model needed.
    EXPECT_EQ(resize_image_file(r, nullptr).error(), "AutoCrop requires subject detection runtime context");
    const auto ctx = context(false);
    EXPECT_EQ(resize_image_file(r, &ctx).error(), "MODEL_REQUIRED:remove-bg-birefnet-lite-fp16");
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

}  // namespace
}  // namespace morvane::resize
