// Subject detection: the opaque-region statistics, the face filter and the detection copy; the
// chain on made pictures with the stand-in segmentation model (white is subject) and on the real
// cut-out and portrait; the detection cache; the one-worker batch and its cancel rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "face_mosaic/embedded_yunet_model.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "subject/subject_detection.hpp"

namespace morvane::subject {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;

const fs::path kStandIn = fs::path(MORVANE_TEST_MODELS_DIR) / "segmentation_channel_sum.onnx";

struct Rgba {
    uint8_t r, g, b, a;
};

RgbaImage canvas(uint32_t w, uint32_t h, Rgba fill) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = fill.r;
        image.pixels[i + 1] = fill.g;
        image.pixels[i + 2] = fill.b;
        image.pixels[i + 3] = fill.a;
    }
    return image;
}

void fill_rect(RgbaImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, Rgba fill) {
    for (uint32_t y = y0; y < y0 + h; ++y) {
        for (uint32_t x = x0; x < x0 + w; ++x) {
            uint8_t* p = image.pixels.data() + (size_t{y} * image.width + x) * 4;
            p[0] = fill.r;
            p[1] = fill.g;
            p[2] = fill.b;
            p[3] = fill.a;
        }
    }
}

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kClear{0, 0, 0, 0};

// A face detector that finds nothing and counts its passes; `during` runs inside each pass.
struct CountingFaces {
    std::atomic<int> passes{0};
    std::function<void()> during;
    face_mosaic::FaceMosaicManager manager{face_mosaic::FaceMosaicManagerOptions{
        {}, [this](const auto&, double, double)
                -> std::expected<std::vector<face_mosaic::FaceCandidate>, std::string> {
            ++passes;
            if (during) during();
            return std::vector<face_mosaic::FaceCandidate>{};
        },
        {}}};
};

// --- alpha_region_stats, confident_face_boxes, the detection copy -------------------------------

TEST(AlphaRegionStats, RegionBoxWeightedCentreAndCoverage) {
    // Alphas 0, 255, 51, 0 in one row: the region is columns 1..2, weighted 1 and 0.2.
    RgbaImage row = canvas(4, 1, kClear);
    row.pixels[7] = 255;
    row.pixels[11] = 51;
    auto r = alpha_region_stats(row, 16, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->x, 1.0);
    EXPECT_EQ(r->y, 0.0);
    EXPECT_EQ(r->width, 2.0);
    EXPECT_EQ(r->height, 1.0);
    EXPECT_NEAR(r->centroid.x, (1.5 * 1.0 + 2.5 * 0.2) / 1.2, 1e-12);
    EXPECT_EQ(r->centroid.y, 0.5);
    EXPECT_EQ(r->coverage, 0.5);

    // The threshold is inclusive; 10 counts as clear, 11 does not.
    RgbaImage grid = canvas(10, 10, {0, 0, 0, 11});
    fill_rect(grid, 2, 3, 4, 5, {0, 0, 0, 16});
    EXPECT_FALSE(alpha_region_stats(grid, 16, true).has_value()) << "no clear pixel at all";
    auto unclear = alpha_region_stats(grid, 16, false);
    ASSERT_TRUE(unclear.has_value());
    EXPECT_EQ((DetectionRect{unclear->x, unclear->y, unclear->width, unclear->height}), (DetectionRect{2, 3, 4, 5}));
    EXPECT_DOUBLE_EQ(unclear->coverage, 0.2);
    fill_rect(grid, 9, 9, 1, 1, {0, 0, 0, 10});  // exactly 1 % clear
    EXPECT_TRUE(alpha_region_stats(grid, 16, true).has_value());

    EXPECT_FALSE(alpha_region_stats(canvas(3, 3, {0, 0, 0, 15}), 16, false).has_value());
    EXPECT_FALSE(alpha_region_stats(RgbaImage{}, 16, false).has_value());
}

TEST(ConfidentFaceBoxes, KeepsScoresFromPointSixInOrder) {
    std::vector<face_mosaic::DetectedFace> faces(3);
    faces[0] = {"face-0", 1, 2, 3, 4, 0.9, 0, {}};
    faces[1] = {"face-1", 5, 6, 7, 8, 0.59, 0, {}};
    faces[2] = {"face-2", 9, 10, 11, 12, 0.6, 0, {}};
    EXPECT_EQ(confident_face_boxes(faces), (std::vector<DetectionRect>{{1, 2, 3, 4}, {9, 10, 11, 12}}));
}

TEST(DetectionCopy, LongSideAtMost1024) {
    EXPECT_EQ(detection_copy_size(4000, 3000), (DetectionCopySize{1024, 768}));
    EXPECT_EQ(detection_copy_size(1024, 10), (DetectionCopySize{1024, 10}));
    EXPECT_EQ(detection_copy_size(3000, 1), (DetectionCopySize{1024, 1}));
    EXPECT_EQ(detection_copy_size(1000, 6000), (DetectionCopySize{171, 1024}));

    // Premultiplied: the colour of clear pixels does not bleed into the opaque half.
    RgbaImage image = canvas(2048, 64, {255, 0, 0, 0});
    fill_rect(image, 1024, 0, 1024, 64, {0, 0, 255, 255});
    auto copy = make_detection_copy(image);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    ASSERT_EQ(copy->width, 1024u);
    ASSERT_EQ(copy->height, 32u);
    const uint8_t* edge = copy->pixels.data() + 512 * 4;  // first column of the opaque half
    EXPECT_EQ(edge[0], 0);
    EXPECT_EQ(edge[2], 255);

    auto large = make_detection_copy(canvas(4000, 3000, {10, 20, 30, 255}));
    ASSERT_TRUE(large.has_value()) << large.error();
    EXPECT_EQ(*large, canvas(1024, 768, {10, 20, 30, 255})) << "the size the model sees; a flat colour stays flat";

    auto small = make_detection_copy(canvas(5, 7, kWhite));
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(*small, canvas(5, 7, kWhite));
}

// The box and centre within `tolerance` pixels: the matte's edge is soft.
void expect_near(const SubjectDetection& d, DetectionRect box, FloatPoint centre, double tolerance) {
    EXPECT_NEAR(d.subject.x, box.x, tolerance);
    EXPECT_NEAR(d.subject.y, box.y, tolerance);
    EXPECT_NEAR(d.subject.width, box.width, tolerance);
    EXPECT_NEAR(d.subject.height, box.height, tolerance);
    EXPECT_NEAR(d.centroid.x, centre.x, tolerance);
    EXPECT_NEAR(d.centroid.y, centre.y, tolerance);
}

// --- The chain --------------------------------------------------------------------------------

class SubjectChain : public ::testing::Test {
protected:
    remove_bg::RemoveBgManager remove_bg;
    CountingFaces faces;

    std::expected<SubjectDetection, std::string> detect(const RgbaImage& image,
                                                        const std::optional<fs::path>& model = kStandIn) {
        return detect_subject_in_image(image, remove_bg, model, &faces.manager);
    }
};

TEST_F(SubjectChain, WhiteSubjectOnBlackIsTheModelsBox) {
    RgbaImage half = canvas(200, 100, kBlack);
    fill_rect(half, 0, 0, 100, 100, kWhite);
    auto d = detect(half);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->source, SubjectSource::Birefnet);
    EXPECT_EQ(d->confidence, 0.92);
    expect_near(*d, {0, 0, 100, 100}, {50, 50}, 1.5);
    EXPECT_EQ(d->width, 200u);
    EXPECT_EQ(d->height, 100u);
    EXPECT_EQ(d->path, "");
    EXPECT_FALSE(d->cached);
    EXPECT_EQ(faces.passes, 1);

    // 97 % of the picture white: still the model's box, with the lower confidence.
    RgbaImage most = canvas(100, 100, kWhite);
    fill_rect(most, 0, 0, 30, 10, kBlack);
    auto broad = detect(most);
    ASSERT_TRUE(broad.has_value()) << broad.error();
    EXPECT_EQ(broad->source, SubjectSource::Birefnet);
    EXPECT_EQ(broad->confidence, 0.65);
}

TEST_F(SubjectChain, EmptyMatteFallsBackToTheCentre) {
    auto d = detect(canvas(300, 200, kBlack));
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->source, SubjectSource::FallbackCenter);
    EXPECT_EQ(d->subject, (DetectionRect{45, 30, 210, 140}));
    EXPECT_EQ(d->centroid, (FloatPoint{150, 100}));
    EXPECT_EQ(d->confidence, 0.0);
}

TEST_F(SubjectChain, LargePhotoIsDetectedOnACopyAndAnsweredInSourcePixels) {
    RgbaImage photo = canvas(4000, 3000, kBlack);
    fill_rect(photo, 1000, 600, 2000, 1500, kWhite);
    auto d = detect(photo);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->source, SubjectSource::Birefnet);
    // One copy pixel is about 3.9 source pixels.
    expect_near(*d, {1000, 600, 2000, 1500}, {2000, 1350}, 8);
}

TEST_F(SubjectChain, OwnTransparencyNeedsNoModel) {
    // The real cut-out: clear outside its disc.
    auto loaded = imaging::load_image_rgba(testing::read_file(testing::fixture_path("logo_cutout.png")), false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const auto region = alpha_region_stats(loaded->image, 16, true);
    ASSERT_TRUE(region.has_value());

    testing::TempDir dir;
    const fs::path corrupt = dir / "corrupt.onnx";
    testing::write_file(corrupt, {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'});
    for (const std::optional<fs::path>& model : {std::optional<fs::path>(), std::optional<fs::path>(corrupt)}) {
        auto d = detect(loaded->image, model);
        ASSERT_TRUE(d.has_value()) << d.error();
        EXPECT_EQ(d->source, SubjectSource::Alpha);
        EXPECT_EQ(d->confidence, 0.99);
        EXPECT_EQ(d->subject, (DetectionRect{region->x, region->y, region->width, region->height}));
        EXPECT_EQ(d->centroid, region->centroid);
    }
    EXPECT_EQ(faces.passes, 2);

    // A made sticker: an opaque square on a clear canvas.
    RgbaImage sticker = canvas(100, 100, kClear);
    fill_rect(sticker, 20, 30, 40, 10, {9, 9, 9, 200});
    auto d = detect(sticker, corrupt);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->source, SubjectSource::Alpha);
    EXPECT_EQ(d->subject, (DetectionRect{20, 30, 40, 10}));
    EXPECT_EQ(d->centroid, (FloatPoint{40, 35}));
}

TEST_F(SubjectChain, TransparencyThatOutlinesNoSubjectTakesTheModelPath) {
    const std::string required = "MODEL_REQUIRED:remove-bg-birefnet-lite-fp16";
    EXPECT_EQ(model_required_text(), required);

    RgbaImage almost_opaque = canvas(100, 100, kWhite);  // 99 % opaque: coverage above 98.5 %
    fill_rect(almost_opaque, 0, 0, 100, 1, kClear);
    RgbaImage barely_clear = canvas(100, 100, kClear);    // under 1 % clear
    fill_rect(barely_clear, 0, 0, 100, 100, {9, 9, 9, 200});
    fill_rect(barely_clear, 0, 0, 99, 1, kClear);
    RgbaImage speck = canvas(100, 100, kClear);           // opaque part under 0.2 %
    fill_rect(speck, 50, 50, 1, 1, kWhite);
    testing::TempDir dir;
    fs::create_directory(dir / "folder.onnx");
    for (const RgbaImage* image : {&almost_opaque, &barely_clear, &speck}) {
        for (const std::optional<fs::path>& model :
             {std::optional<fs::path>(), std::optional<fs::path>(dir / "absent.onnx"),
              std::optional<fs::path>(dir / "folder.onnx")}) {
            auto d = detect(*image, model);
            ASSERT_FALSE(d.has_value());
            EXPECT_EQ(d.error(), required);
        }
    }
    EXPECT_EQ(faces.passes, 0) << "no face detection before the model is known to be there";

    // With the model there the matte decides.
    auto d = detect(almost_opaque);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->source, SubjectSource::Birefnet);
    EXPECT_EQ(faces.passes, 1);
}

TEST_F(SubjectChain, ModelFailuresComeBackUnchanged) {
    testing::TempDir dir;
    const fs::path corrupt = dir / "corrupt.onnx";
    testing::write_file(corrupt, {'x'});
    auto d = detect(canvas(50, 50, kWhite), corrupt);
    ASSERT_FALSE(d.has_value());
    EXPECT_TRUE(d.error().starts_with("cannot load AI model ")) << d.error();
    auto empty = detect(RgbaImage{});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "image has zero dimensions");
}

TEST_F(SubjectChain, TheContextCarriesTheSessionAndModel) {
    SubjectDetectManager manager;
    RgbaImage half = canvas(200, 100, kBlack);
    fill_rect(half, 0, 0, 100, 100, kWhite);
    const SubjectDetectContext context{&manager, &remove_bg, kStandIn};
    auto d = detect_subject_in_image(half, SubjectEngine::Birefnet, context);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->source, SubjectSource::Birefnet);

    testing::TempDir dir;
    testing::write_file(dir / "half.png", testing::make_png(half));
    auto cached = detect_subject_cached(dir / "half.png", SubjectEngine::Auto, context);
    ASSERT_TRUE(cached.has_value()) << cached.error();
    EXPECT_EQ(cached->subject, d->subject);
    EXPECT_EQ(manager.cached_count(), 1u);

    const std::string missing = "AutoCrop requires subject detection runtime context";
    EXPECT_EQ(detect_subject_in_image(half, SubjectEngine::Auto, SubjectDetectContext{}).error(), missing);
    EXPECT_EQ(detect_subject_cached(dir / "half.png", SubjectEngine::Auto, SubjectDetectContext{}).error(), missing);
}

TEST(SubjectFaces, TheAstronautsFaceIsListed) {
    ASSERT_TRUE(face_mosaic::embedded_yunet_model().has_value()) << "the build embeds the YuNet model";
    SubjectDetectManager manager;
    remove_bg::RemoveBgManager remove_bg;
    auto d = detect_subject_cached(testing::fixture_path("astronaut.png"), SubjectEngine::Auto, manager, remove_bg,
                                   kStandIn);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->source, SubjectSource::Birefnet);
    ASSERT_EQ(d->faces.size(), 1u);
    EXPECT_NEAR(d->faces[0].x, 178, 3);
    EXPECT_NEAR(d->faces[0].y, 63, 3);
    EXPECT_NEAR(d->faces[0].width, 90, 3);
    EXPECT_NEAR(d->faces[0].height, 113, 3);
    EXPECT_EQ(d->path, testing::fixture_path("astronaut.png").string());
}

// --- The cache ---------------------------------------------------------------------------------

class SubjectCache : public ::testing::Test {
protected:
    testing::TempDir dir;
    SubjectDetectManager manager;
    remove_bg::RemoveBgManager remove_bg;
    CountingFaces faces;

    // A sticker file whose square sits at (n mod 50, 1): each file has its own answer.
    fs::path sticker(int n, uint32_t side = 8) {
        RgbaImage image = canvas(64, 64, kClear);
        fill_rect(image, uint32_t(n % 50), 1, side, side, kWhite);
        const fs::path file = dir / ("sticker" + std::to_string(n) + ".png");
        testing::write_file(file, testing::make_png(image));
        return file;
    }

    std::expected<SubjectDetection, std::string> detect(const fs::path& file,
                                                        SubjectEngine engine = SubjectEngine::Auto) {
        return detect_subject_cached(file, engine, manager, remove_bg, std::nullopt, &faces.manager);
    }
};

TEST_F(SubjectCache, HitsKeepTheFirstAnswerAndChangedFilesMiss) {
    const fs::path file = sticker(3);
    auto first = detect(file);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_FALSE(first->cached);
    EXPECT_EQ(first->path, file.string());
    auto second = detect(file);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->cached);
    SubjectDetection same = *second;
    same.cached = false;
    EXPECT_EQ(same, *first) << "elapsedMs and every other member as first computed";
    EXPECT_EQ(faces.passes, 1);

    // One entry per engine.
    auto birefnet = detect(file, SubjectEngine::Birefnet);
    ASSERT_TRUE(birefnet.has_value());
    EXPECT_FALSE(birefnet->cached);
    EXPECT_TRUE(detect(file, SubjectEngine::Birefnet)->cached);
    EXPECT_EQ(manager.cached_count(), 2u);

    // A new last-write time is a new key.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_FALSE(detect(file)->cached);
    EXPECT_TRUE(detect(file)->cached);

    // Rewritten with another size but the same time: not served stale.
    const auto stamp = fs::last_write_time(file);
    testing::write_file(file, testing::make_png(canvas(32, 32, kClear)));
    fs::last_write_time(file, stamp);
    auto rewritten = detect(file);
    ASSERT_FALSE(rewritten.has_value()) << "a clear picture has no subject and no model here";
    EXPECT_EQ(rewritten.error(), model_required_text());
}

TEST_F(SubjectCache, OnePathWrittenTwoWaysIsOneEntry) {
    const fs::path file = sticker(4);
    const fs::path other = dir.path() / "." / ("sticker4.png");
    ASSERT_TRUE(detect(dir.path().string() + "//sticker4.png").has_value());
    auto again = detect(other);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->cached);
    EXPECT_EQ(again->path, dir.path().string() + "//sticker4.png") << "the text of the first request";
}

TEST_F(SubjectCache, FailuresAreNotCached) {
    auto missing = detect(dir / "missing.png");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "cannot read " + (dir / "missing.png").string() + ": No such file or directory");
    testing::write_file(dir / "junk.png", {1, 2, 3, 4});
    EXPECT_FALSE(detect(dir / "junk.png").has_value());
    testing::write_file(dir / "opaque.png", testing::make_png(canvas(8, 8, kWhite)));
    EXPECT_EQ(detect(dir / "opaque.png").error(), model_required_text());
    EXPECT_EQ(manager.cached_count(), 0u);
}

TEST_F(SubjectCache, LeastRecentlyUsedLeavesFirst) {
    std::vector<fs::path> files;
    for (int n = 1; n <= 258; ++n) files.push_back(sticker(n));
    auto cached = [&](int n) {
        auto d = detect(files[size_t(n - 1)]);
        EXPECT_TRUE(d.has_value()) << d.error();
        return d && d->cached;
    };
    for (int n = 1; n <= 257; ++n) EXPECT_FALSE(cached(n)) << n;
    EXPECT_EQ(manager.cached_count(), 256u);
    EXPECT_TRUE(cached(2));    // image 2 is now the most recently used
    EXPECT_FALSE(cached(258)); // so image 3 leaves
    EXPECT_TRUE(cached(2));
    EXPECT_FALSE(cached(3));
    EXPECT_FALSE(cached(1));
    EXPECT_EQ(manager.cached_count(), 256u);

    manager.clear_cache();
    EXPECT_EQ(manager.cached_count(), 0u);
    EXPECT_FALSE(cached(2));
}

TEST_F(SubjectCache, NoLockIsHeldWhileDetecting) {
    // The detector runs inside the detection: every manager operation must go through meanwhile.
    int reached = 0;
    faces.during = [&] {
        EXPECT_EQ(manager.cached_count(), 0u);
        EXPECT_EQ(manager.cancel(), false);
        auto guard = manager.begin_batch();
        EXPECT_TRUE(guard.has_value());
        ++reached;
    };
    ASSERT_TRUE(detect(sticker(5)).has_value());
    EXPECT_EQ(reached, 1);
}

// --- The batch ---------------------------------------------------------------------------------

TEST_F(SubjectCache, BatchAnswersEveryPathInOrderWithAnEventEach) {
    const std::vector<std::string> paths = {sticker(6).string(), (dir / "missing.png").string(), sticker(7).string()};
    std::vector<SubjectDetectBatchItem> events;
    auto items = detect_subjects_batch_job(
        manager, remove_bg, paths, SubjectEngine::Auto, std::nullopt,
        [&](const SubjectDetectBatchItem& item) { events.push_back(item); }, &faces.manager);
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ(*items, events);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*items)[i].index, i);
        EXPECT_EQ((*items)[i].path, paths[i]);
        EXPECT_FALSE((*items)[i].cancelled);
    }
    ASSERT_TRUE((*items)[0].detection.has_value());
    EXPECT_EQ((*items)[0].detection->subject, (DetectionRect{6, 1, 8, 8}));
    EXPECT_FALSE((*items)[1].detection.has_value());
    EXPECT_EQ((*items)[1].error, "cannot read " + paths[1] + ": No such file or directory");
    EXPECT_TRUE((*items)[2].detection.has_value());
    EXPECT_EQ(manager.cancel(), false) << "the slot is empty again";
}

TEST_F(SubjectCache, ANewerBatchCancelsTheRestOfTheOlder) {
    const std::vector<std::string> paths = {sticker(8).string(), sticker(9).string(), sticker(10).string()};
    std::optional<SubjectDetectBatchGuard> newer;
    std::vector<SubjectDetectBatchItem> inner_items;
    std::vector<SubjectDetectBatchItem> events;
    auto items = detect_subjects_batch_job(
        manager, remove_bg, paths, SubjectEngine::Auto, std::nullopt,
        [&](const SubjectDetectBatchItem& item) {
            events.push_back(item);
            if (item.index != 0) return;
            // A whole batch started from the event sink, then one that is still running.
            const std::vector<std::string> one = {sticker(11).string()};
            auto inner = detect_subjects_batch_job(manager, remove_bg, one, SubjectEngine::Auto, std::nullopt, {},
                                                   &faces.manager);
            ASSERT_TRUE(inner.has_value());
            inner_items = *inner;
            auto guard = manager.begin_batch();
            ASSERT_TRUE(guard.has_value());
            newer.emplace(std::move(*guard));
        },
        &faces.manager);
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), 3u);
    EXPECT_TRUE((*items)[0].detection.has_value());
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE((*items)[i].cancelled) << i;
        EXPECT_FALSE((*items)[i].detection.has_value());
        EXPECT_FALSE((*items)[i].error.has_value());
        EXPECT_EQ((*items)[i].path, paths[i]);
    }
    EXPECT_EQ(events.size(), 3u) << "cancelled items are sent too";
    ASSERT_EQ(inner_items.size(), 1u);
    EXPECT_TRUE(inner_items[0].detection.has_value());

    // The older batch's end left the newer flag in place.
    ASSERT_TRUE(newer.has_value());
    EXPECT_FALSE(imaging::cancel_requested(newer->flag()));
    EXPECT_EQ(manager.cancel(), true);
    EXPECT_TRUE(imaging::cancel_requested(newer->flag()));
    EXPECT_EQ(manager.cancel(), true) << "cancel leaves the flag registered";
    newer.reset();
    EXPECT_EQ(manager.cancel(), false);
}

TEST_F(SubjectCache, AnEmptyListStillCancelsTheRunningBatch) {
    EXPECT_EQ(manager.cancel(), false);
    auto running = manager.begin_batch();
    ASSERT_TRUE(running.has_value());
    int events = 0;
    auto items = detect_subjects_batch_job(
        manager, remove_bg, std::vector<std::string>{}, SubjectEngine::Auto, std::nullopt,
        [&](const SubjectDetectBatchItem&) { ++events; }, &faces.manager);
    ASSERT_TRUE(items.has_value());
    EXPECT_TRUE(items->empty());
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(imaging::cancel_requested(running->flag()));
    EXPECT_EQ(manager.cancel(), false) << "the empty batch's own flag went with it";
}

}  // namespace
}  // namespace morvane::subject
