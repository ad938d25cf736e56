// Hover and prediction on the stand-in decoder, the mask read back from its data URL.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cutout/mask_jobs.hpp"
#include "cutout_session_fixture.hpp"
#include "imaging/image_loader.hpp"

namespace morvane::cutout {
namespace {

// The alpha plane of a mask data URL; the colour is white wherever alpha is set, clear elsewhere.
struct DecodedMask {
    // A size of 0 x 0 means there was no URL or the PNG couldn't be read. Otherwise `alpha` holds
    // one byte per pixel, row by row, with (x, y) at y * width + x.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> alpha;
};
DecodedMask decode(const std::optional<std::string>& url) {
    DecodedMask mask;
    // A missing URL isn't reported here; the caller's size checks fail on the empty mask.
    if (!url) return mask;
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url->starts_with(prefix));
    const std::string b64 = url->substr(prefix.size());
    // Base64 turns four characters into three bytes, so a buffer as long as the text is more than
    // enough.
    std::vector<uint8_t> bytes(b64.size());
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes, and they have to be cut off again.
    // Eight characters ending in "==" return 6, of which 4 are data. On bad input it returns -1,
    // which leaves the buffer empty.
    const size_t padding = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
    bytes.resize(n > 0 ? static_cast<size_t>(n) - padding : 0);
    auto image = imaging::load_image_rgba(bytes, false);
    EXPECT_TRUE(image);
    if (!image) return mask;
    mask.width = image->image.width;
    mask.height = image->image.height;
    for (size_t i = 0; i < image->image.pixels.size(); i += 4) {
        const uint8_t* p = &image->image.pixels[i];
        if (p[3] > 0) EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255);
        else EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0);
        mask.alpha.push_back(p[3]);
    }
    return mask;
}

// One point, no box. Coordinates are pixels of the loaded image, not of the mask.
CutoutRegion point_at(float x, float y) { return CutoutRegion{"r", {{x, y, 1}}, std::nullopt, MaskLevel::Auto}; }

BrushStroke stroke(BrushMode mode, float radius, std::vector<StrokePoint> points) {
    return BrushStroke{mode, radius, 1.0f, std::move(points)};
}

class MaskJobs : public CutoutSessionTest {
protected:
    // Reports an error as a test failure and carries on with a default result. Tests that need the
    // error text or another decoder path call the job directly.
    CutoutMaskResult predict(CutoutPredictRequest request) {
        auto got = cutout_predict_job(manager, kDecoder, request);
        EXPECT_TRUE(got) << (got ? "" : got.error());
        return got ? *got : CutoutMaskResult{};
    }
};

TEST_F(MaskJobs, HoverIsTheBestCandidateAt256) {
    const std::string id = load_flat(2000, 500);
    // The point is the centre of the 2000 x 500 image. The hover mask is square whatever the
    // image's proportions, so the centre lies at 128 on both axes.
    auto hover = cutout_hover_job(manager, kDecoder, {id, 1000, 250});
    ASSERT_TRUE(hover) << hover.error();
    EXPECT_TRUE(hover->has_selection);
    const DecodedMask mask = decode(hover->mask_data_url);
    ASSERT_EQ(mask.width, 256u);
    ASSERT_EQ(mask.height, 256u);
    EXPECT_EQ(mask.alpha[128 * 256 + 104], 255);
    EXPECT_EQ(mask.alpha[128 * 256 + 103], 0);
    // The selection is 48 pixels on a side. Centred on 128, it starts at 128 - 24 = 104, which is
    // why column 104 is set and column 103 clear.
    EXPECT_EQ(std::count(mask.alpha.begin(), mask.alpha.end(), 255), 48 * 48);
    EXPECT_EQ(cutout_hover_job(manager, kDecoder, {"cutout-99", 1, 1}).error(), "cutout session not found or expired");
}

TEST_F(MaskJobs, WarmingBuildsTheDecoderOnceAndLeavesAMissingOneToTheClick) {
    // An unknown session warms nothing and fails nothing.
    warm_decoder_session(manager, kDecoder, "cutout-99", 10, 10);
    const std::string id = load_flat(120, 80);
    warm_decoder_session(manager, kDecoder.parent_path() / "missing.onnx", id, 120, 80);
    // Warming has no result to check, so the empty cache is the evidence that the missing file was
    // passed over.
    EXPECT_EQ(manager.decoder_session().cached(), nullptr);
    warm_decoder_session(manager, kDecoder, id, 120, 80);
    const auto warmed = manager.decoder_session().cached();
    // Must stop here on null: otherwise the comparison at the end could hold between two empty
    // pointers.
    ASSERT_NE(warmed, nullptr);
    // The click runs on the session built ahead of it.
    EXPECT_TRUE(predict({id, {point_at(60, 40)}, false, {}, 256}).has_selection);
    // The same pointer after the prediction means the click reused the warmed session and didn't
    // build a second one.
    EXPECT_EQ(manager.decoder_session().cached(), warmed);
}

TEST_F(MaskJobs, PredictionSizesAndSelections) {
    const std::string id = load_flat(400, 200);
    // No regions and nothing that keeps: no selection, and no decoder needed.
    auto erase_only = cutout_predict_job(manager, "/nonexistent.onnx",
                                         {id, {}, false, {stroke(BrushMode::Erase, 10, {{5, 5}})}, std::nullopt});
    // The decoder path names no existing file, so success shows that the job answers before it
    // tries to open one.
    ASSERT_TRUE(erase_only);
    EXPECT_FALSE(erase_only->has_selection);
    EXPECT_FALSE(erase_only->mask_data_url);

    // Inverting nothing selects everything, never above the image's size.
    const DecodedMask all = decode(predict({id, {}, true, {}, 2048}).mask_data_url);
    // The requested long side of 2048 is a ceiling: a 400 x 200 image gives a 400 x 200 mask.
    EXPECT_EQ(all.width, 400u);
    EXPECT_EQ(all.height, 200u);
    // all_of is also true for an empty plane, and the two size checks above are what rule that
    // out.
    EXPECT_TRUE(std::all_of(all.alpha.begin(), all.alpha.end(), [](uint8_t a) { return a == 255; }));

    // A keep stroke alone selects only the stroke.
    const DecodedMask kept = decode(predict({id, {}, false, {stroke(BrushMode::Keep, 20, {{100, 100}})}, 2048}).mask_data_url);
    // An assertion, because the indexes below are only valid for rows of 400. At full size, mask
    // and image coordinates agree, and (300, 100) is 200 pixels from a stroke of radius 20.
    ASSERT_EQ(kept.width, 400u);
    EXPECT_EQ(kept.alpha[100 * 400 + 100], 255);
    EXPECT_EQ(kept.alpha[100 * 400 + 300], 0);

    // A region at long side 256; an erase stroke through its centre takes pixels out.
    const CutoutMaskResult region = predict({id, {point_at(200, 100)}, false, {}, std::nullopt});
    const DecodedMask shown = decode(region.mask_data_url);
    // Without a requested size the long side is 256, a scale of 256 / 400 = 0.64. The point (200,
    // 100) therefore lands at column 128, row 64.
    EXPECT_EQ(shown.width, 256u);
    EXPECT_EQ(shown.height, 128u);
    EXPECT_EQ(shown.alpha[64 * 256 + 128], 255);
    const DecodedMask erased =
        decode(predict({id, {point_at(200, 100)}, false, {stroke(BrushMode::Erase, 8, {{200, 100}})}, std::nullopt}).mask_data_url);
    // This is the same pixel that was 255 without the stroke, so the erase is applied after the
    // region's own mask.
    EXPECT_EQ(erased.alpha[64 * 256 + 128], 0);
}

TEST_F(MaskJobs, AnInvertedFullSelectionIsNoSelection) {
    const std::string id = load_flat(1024, 1024);
    CutoutRegion whole{"w", {}, CutoutBox{0, 0, 1024, 1024}, MaskLevel::Auto};
    const CutoutMaskResult plain = predict({id, {whole}, false, {}, std::nullopt});
    // Shows first that the box does select something; otherwise an empty result after inverting
    // would prove little.
    EXPECT_TRUE(plain.has_selection);
    const CutoutMaskResult inverted = predict({id, {whole}, true, {}, std::nullopt});
    EXPECT_FALSE(inverted.has_selection);
    // An empty selection carries no URL at all, not a fully clear picture.
    EXPECT_FALSE(inverted.mask_data_url);
}

TEST_F(MaskJobs, AThinImageKeepsAWidthOfOne) {
    const std::string id = load_flat(1, 5000);
    const DecodedMask mask = decode(predict({id, {}, true, {}, std::nullopt}).mask_data_url);
    // Scaling the width gives 1 x 256 / 5000 = 0.05, which would round to zero and leave no valid
    // picture, so the width is held at 1.
    EXPECT_EQ(mask.width, 1u);
    EXPECT_EQ(mask.height, 256u);
}

// Loads, hovers, predictions and closes from eight threads: every answer is a result or one of the
// texts a replaced or closed session gives; nothing crashes or deadlocks (the sanitizer build runs
// this too).
TEST_F(MaskJobs, MixedJobsFromEightThreads) {
    testing::write_file(dir / "a.png", testing::make_png(testing::test_pattern(96, 64)));
    const std::string path = (dir / "a.png").string();
    // Guards only `latest`. The calls on the manager run without it, so they really do overlap.
    std::mutex latest_mutex;
    std::string latest = load_flat(96, 64);
    std::atomic<int> unexpected{0};
    std::atomic<int> answered{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own generator, seeded with its number: its sequence of choices
            // is repeatable, although the interleaving isn't.
            std::mt19937 random(static_cast<unsigned>(t));
            while (std::chrono::steady_clock::now() < deadline) {
                std::string id;
                {
                    // The lock covers only the copy. Another thread may replace or close the
                    // session before the id is used, which is why the "not found or expired" text
                    // counts as a valid answer below.
                    std::lock_guard lock(latest_mutex);
                    id = latest;
                }
                // Generic, because loads, hovers and predictions return different result types
                // with the same kind of error text.
                const auto check = [&](const auto& answer) {
                    ++answered;
                    if (!answer && answer.error() != "cutout session not found or expired") {
                        ++unexpected;
                        ADD_FAILURE() << answer.error();
                    }
                };
                // Predictions take two of the six choices, the others one each. Closing and
                // evicting return nothing to check and aren't counted as answers.
                switch (random() % 6) {
                    case 0: {
                        auto loaded = cutout_load_job(manager, kEncoder, path, dir / "previews");
                        check(loaded);
                        if (loaded) {
                            std::lock_guard lock(latest_mutex);
                            latest = loaded->session_id;
                        }
                        break;
                    }
                    case 1: check(cutout_hover_job(manager, kDecoder, {id, float(random() % 96), 30})); break;
                    case 2:
                    case 3:
                        check(cutout_predict_job(manager, kDecoder,
                                                 {id, {point_at(float(random() % 96), 20)}, random() % 2 == 0,
                                                  {stroke(BrushMode::Keep, 5, {{10, 10}, {40, 40}})}, 512}));
                        break;
                    case 4: manager.close_session(random() % 2 ? std::optional<std::string_view>(id) : std::nullopt); break;
                    // A limit of zero seconds lets eviction strike between the other jobs without
                    // waiting for real idle time.
                    default: manager.evict_idle(std::chrono::seconds(0)); break;
                }
            }
        });
    }
    // The threads hold references to this function's locals, so all must end before the totals are
    // read and the locals go away.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unexpected.load(), 0);
    // Keeps the test from passing when hardly any job ran: more than one answer per thread on
    // average.
    EXPECT_GT(answered.load(), 8);
}

}  // namespace
}  // namespace morvane::cutout
