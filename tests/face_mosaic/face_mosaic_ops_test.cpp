// The face-mosaic operations below the commands: faces to regions over the clamped threshold, the
// pipeline step on a picture in memory, the clipboard file's name and refusals, and the batch's
// items waiting at the process memory gate before their decode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "face_mosaic/face_mosaic_ops.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/gate_wait.hpp"
#include "support/image_compare.hpp"
#include "support/temp_dir.hpp"

namespace morvane::face_mosaic {
namespace {

namespace fs = std::filesystem;
using morvane::testing::fixture_path;
using morvane::testing::read_file;
using morvane::testing::TempDir;

// The box top, size and roll are fixed. Tests vary only the confidence and x, and x then works as
// a tag that shows which faces were kept.
DetectedFace face(double confidence, double x) {
    return DetectedFace{"face", x, 2, 30, 40, confidence, -7.5, {}};
}

TEST(FacesToMosaicRegions, KeepFacesAtOrAboveTheClampedThresholdInDetectionOrder) {
    struct Case {
        double min_confidence;
        double threshold;
    };
    // The threshold is held in 0.35 to 0.99: 0.2 and -1.0 rise to 0.35, 5.0 falls to 0.99, and
    // 0.35 and 0.6 pass as they are. NaN must come out as 0.35, since no confidence compares as at
    // or above NaN.
    for (const Case c : {Case{0.2, 0.35}, Case{0.35, 0.35}, Case{0.6, 0.6}, Case{1.0, 0.99}, Case{5.0, 0.99},
                         Case{-1.0, 0.35}, Case{std::numeric_limits<double>::quiet_NaN(), 0.35}}) {
        SCOPED_TRACE(c.min_confidence);
        EXPECT_EQ(face_confidence_threshold(c.min_confidence), c.threshold);
    }

    // Each x is the face's index. The confidences are unsorted, so a result sorted by confidence
    // would fail. 0.35 and 0.99 lie exactly on the limits, and 0.5999 lies just under 0.6.
    const std::vector<DetectedFace> faces = {face(0.995, 0), face(0.3, 1), face(0.35, 2), face(0.99, 3),
                                             face(0.6, 4), face(0.5999, 5)};
    auto xs = [&](double min_confidence) {
        std::vector<double> kept;
        for (const MosaicRegion& r : faces_to_mosaic_regions(faces, face_confidence_threshold(min_confidence)))
            kept.push_back(r.x);
        return kept;
    };
    // 0.2 becomes 0.35, which drops face 1 at 0.3 and keeps face 2, whose confidence equals the
    // threshold.
    EXPECT_EQ(xs(0.2), (std::vector<double>{0, 2, 3, 4, 5}));
    EXPECT_EQ(xs(0.6), (std::vector<double>{0, 3, 4}));
    EXPECT_EQ(xs(1.0), (std::vector<double>{0, 3})) << "1.0 is lowered to 0.99, so a face can still pass";

    const std::vector<MosaicRegion> one = faces_to_mosaic_regions(std::vector<DetectedFace>{face(0.9, 11)}, 0.6);
    ASSERT_EQ(one.size(), 1u);
    // Box and roll are carried over unchanged. The optional members stay empty, so the region
    // takes its style and shape from the global style.
    EXPECT_EQ(one[0], (MosaicRegion{11, 2, 30, 40, -7.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

// A failed load is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller then goes on with an empty image.
imaging::RgbaImage photo(const std::string& name) {
    auto loaded = imaging::load_image_rgba(read_file(fixture_path(name)), false);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    return loaded ? loaded->image : imaging::RgbaImage{};
}

TEST(FaceMosaicApplyStep, CoversTheFacesOfAPictureAndLeavesAFacelessOneAsItWas) {
    FaceMosaicManager manager;
    const imaging::RgbaImage cat = photo("chelsea.png");
    auto unchanged = face_mosaic_apply_step(cat, MosaicGlobalStyle{}, manager);
    ASSERT_TRUE(unchanged) << unchanged.error();
    // Without a face the result must equal the input byte for byte, including the colours of
    // transparent pixels.
    EXPECT_EQ(*unchanged, cat);

    const imaging::RgbaImage astronaut = photo("astronaut.png");
    auto covered = face_mosaic_apply_step(astronaut, MosaicGlobalStyle{}, manager);
    ASSERT_TRUE(covered) << covered.error();
    EXPECT_NE(*covered, astronaut);
    EXPECT_EQ(manager.cached_detection_count(), 0u) << "the step never uses the detection cache";

    // Stickers load before rendering, so a missing one fails the step whatever the style.
    MosaicGlobalStyle blur;
    blur.style = MosaicStyle::Blur;
    blur.custom_sticker_path = "/nonexistent/sticker.png";
    auto failed = face_mosaic_apply_step(astronaut, blur, manager);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot read custom sticker /nonexistent/sticker.png: No such file or directory");
}

TEST(FaceMosaicCopyJob, WritesAPrivatePngUnderAFreshVersionFourName) {
    TempDir dir;
    FaceMosaicManager manager;
    // The region list is present but empty, so nothing is covered and the PNG written must show
    // the source picture.
    const FaceMosaicCopyRequest request{fixture_path("coffee.png").string(), MosaicGlobalStyle{},
                                        std::vector<MosaicRegion>{}};
    // The third group starts with the version digit 4 and the fourth with a variant digit, 8, 9, a
    // or b. regex_match tests the whole name, so extra text before or after it also fails.
    const std::regex name("copy-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png");
    // A set merges equal paths, so three entries at the end prove that no name was used twice.
    std::set<fs::path> files;
    for (int i = 0; i < 3; ++i) {
        // Neither "nested" nor the directory in it exists on the first pass, so the job has to
        // create both. Later passes find them in place and must still succeed.
        auto file = face_mosaic_copy_job(request, dir / "nested" / "face-mosaic-copy", manager);
        ASSERT_TRUE(file) << file.error();
        EXPECT_TRUE(std::regex_match(file->filename().string(), name)) << *file;
        struct stat info {};
        ASSERT_EQ(::stat(file->c_str(), &info), 0);
        // The mask removes the file type bits. 0600 lets only the owner read and write the copied
        // picture.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        auto png = imaging::load_image_rgba(read_file(*file), false);
        ASSERT_TRUE(png) << png.error();
        EXPECT_TRUE(morvane::testing::images_match(photo("coffee.png"), png->image));
        files.insert(*file);
    }
    EXPECT_EQ(files.size(), 3u);

    // A regular file stands where a parent directory is needed. Creating a directory below it
    // fails for every user, even one whom permission bits do not stop.
    morvane::testing::write_file(dir / "plain-file", morvane::testing::Bytes{1});
    auto no_dir = face_mosaic_copy_job(request, dir / "plain-file" / "face-mosaic-copy", manager);
    ASSERT_FALSE(no_dir);
    EXPECT_TRUE(no_dir.error().starts_with("cannot create clipboard temp dir: ")) << no_dir.error();

    // The input is missing, so the job must fail at reading it, before it creates the output
    // directory.
    auto unreadable = face_mosaic_copy_job({(dir / "absent.png").string(), {}, std::nullopt}, dir / "c", manager);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "cannot read " + (dir / "absent.png").string() + ": No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "c")) << "a failed render creates nothing";
}

TEST(FaceMosaicImagesJob, EveryItemWaitsAtTheMemoryGateBeforeItsDecode) {
    // The first pass cancels the batch while its workers wait, the second lets them go on. Both
    // must end with no permit still held.
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled);
        TempDir dir;
        std::vector<FaceMosaicRequest> requests;
        // Three items for two workers: two can wait at the gate together, and the third is taken
        // up only when a worker is free again.
        for (int i = 0; i < 3; ++i)
            requests.push_back(FaceMosaicRequest{.input = fixture_path("coffee.png").string(),
                                                 .output = (dir / ("out-" + std::to_string(i) + ".png")).string(),
                                                 .global_style = {},
                                                 .regions = std::vector<MosaicRegion>{},
                                                 .format = imaging::OutputFormat::Png,
                                                 .background = std::nullopt});
        FaceMosaicManager manager;
        // The helper and the job share this flag, so a cancel raised during the wait reaches the
        // waiting workers.
        const imaging::CancelFlag cancel = imaging::make_cancel_flag();
        auto batch = morvane::testing::run_with_budget_held(
            imaging::MemoryGate::process(), 2, cancel, cancelled,
            [&] { return face_mosaic_images_job(requests, manager, cancel, {}, 2); });
        // The result has two layers. The outer one is empty if the expected wait was not seen, and
        // the inner one is the job's own result, so each is checked before it is opened.
        ASSERT_TRUE(batch) << "both workers came to wait at the gate";
        ASSERT_TRUE(*batch) << batch->error();
        ASSERT_EQ((*batch)->size(), 3u);
        for (const FaceMosaicBatchItem& item : **batch) {
            // An item is either cancelled without an outcome or finished with one. Cancelling does
            // not count as an error, so the error stays empty in both passes.
            EXPECT_EQ(item.cancelled, cancelled);
            EXPECT_EQ(item.outcome.has_value(), !cancelled);
            EXPECT_FALSE(item.error) << *item.error;
        }
        EXPECT_EQ(imaging::MemoryGate::process().state().admitted, 0u) << "every permit was returned";
    }
}

}  // namespace
}  // namespace morvane::face_mosaic
