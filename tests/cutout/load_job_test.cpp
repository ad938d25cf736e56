/*
 * Runs the load job on files written to a temporary folder and checks both what it returns and
 * what it leaves in the manager. Each test has its own manager, whose session numbers start at 1
 * and grow with successful loads, so the order of loads within a test matters. The helpers copy
 * shared pointers out of the open session, and the tests then inspect the encoder's output and the
 * stored pixels outside the manager's callback. The failure tests check that an error comes back
 * as exact text and leaves the earlier session open.
 */
#include "cutout/load_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "cutout_session_fixture.hpp"

namespace morvane::cutout {
namespace {

namespace fs = std::filesystem;

class LoadJob : public CutoutSessionTest {
protected:
    // Hands back the job's result untouched, where load() reports any error as a test failure;
    // tests that expect an error need this one.
    std::expected<CutoutLoadResult, std::string> load_file(const fs::path& file,
                                                           const fs::path& encoder = kEncoder) {
        return cutout_load_job(manager, encoder, file.string(), dir / "previews");
    }
    std::shared_ptr<const SamEmbeddings> embeddings() {
        // Stays null when no session is open. The copied pointer keeps the embeddings alive after
        // the callback ends, even if a later load replaces the session.
        std::shared_ptr<const SamEmbeddings> kept;
        manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
            if (open) kept = open->embeddings;
        });
        return kept;
    }
    std::shared_ptr<const imaging::RgbaImage> image() {
        std::shared_ptr<const imaging::RgbaImage> kept;
        manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
            if (open) kept = open->image;
        });
        return kept;
    }
};

TEST_F(LoadJob, EncodesOverWhiteButKeepsTheAlpha) {
    // Transparent red: the encoder sees white, the session keeps the red and its alpha.
    imaging::RgbaImage clear{64, 32, {}};
    for (int i = 0; i < 64 * 32; ++i) clear.pixels.insert(clear.pixels.end(), {255, 0, 0, 0});
    const std::string id = load(clear);
    // GoogleTest builds a new fixture for each test, so this is the manager's first load.
    EXPECT_EQ(id, "cutout-1");
    auto kept = embeddings();
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)[0].dims, (std::array<int64_t, 4>{1, 32, 256, 256}));
    EXPECT_EQ((*kept)[1].dims, (std::array<int64_t, 4>{1, 64, 128, 128}));
    EXPECT_EQ((*kept)[2].dims, (std::array<int64_t, 4>{1, 256, 64, 64}));
    EXPECT_NEAR((*kept)[0].values[0], 2.2489f, 1e-3);            // white red plane
    EXPECT_NEAR((*kept)[2].values[64 * 64], 2.4286f, 1e-3);      // channel 1: white green plane
    EXPECT_EQ(image()->pixels[0], 255);
    // Alpha 0 shows that the white background went only into the encoder's input, not into the
    // stored picture.
    EXPECT_EQ(image()->pixels[3], 0);

    // Opaque red is encoded as it is.
    imaging::RgbaImage red{64, 32, {}};
    for (int i = 0; i < 64 * 32; ++i) red.pixels.insert(red.pixels.end(), {255, 0, 0, 255});
    EXPECT_EQ(load(red), "cutout-2");
    // embeddings() is called afresh, because `kept` still holds those of the first session. Zero
    // green gives -0.456 x 4.4642854 = -2.0357 and zero blue -0.406 x 4.4444447 = -1.8044.
    EXPECT_NEAR((*embeddings())[1].values[128 * 128], -2.0357f, 1e-3);
    EXPECT_NEAR((*embeddings())[2].values[2 * 64 * 64], -1.8044f, 1e-3);
}

TEST_F(LoadJob, ResultAndWarnings) {
    // Three 16-bit pages: multiPage then bitDepth; a TIFF also gets its display copy.
    imaging::RgbaImage page = testing::test_pattern(30, 20);
    const testing::TiffPage deep = testing::tiff_page_from(page, testing::TiffPage::Kind::Rgb, 16);
    testing::write_file(dir / "deep.tif", testing::make_tiff({deep, deep, deep}));
    auto loaded = load_file(dir / "deep.tif");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->width, 30u);
    EXPECT_EQ(loaded->height, 20u);
    EXPECT_EQ(loaded->source_format, imaging::SourceFormat::Tiff);
    EXPECT_EQ(loaded->bytes_in, fs::file_size(dir / "deep.tif"));
    EXPECT_EQ(loaded->provider, "CPU");
    using W = imaging::ConversionWarning;
    // Comparing vectors fixes the order as well as the contents. The details are text: the page
    // count and the bits per channel.
    EXPECT_EQ(loaded->warnings, (std::vector<W>{{imaging::ConversionWarningCode::MultiPage, "3"},
                                                {imaging::ConversionWarningCode::BitDepth, "16"}}));
    ASSERT_TRUE(loaded->display_path);
    // The copy is named after the session, here cutout-1-source.png, so copies of different
    // sessions can't collide.
    EXPECT_EQ(*loaded->display_path, (dir / "previews" / (loaded->session_id + "-source.png")).string());
    EXPECT_TRUE(fs::exists(*loaded->display_path));

    // The next load replaces the session and deletes the copy; a PNG gets none.
    testing::write_file(dir / "p.png", testing::make_png(page));
    auto png = load_file(dir / "p.png");
    ASSERT_TRUE(png);
    EXPECT_FALSE(png->display_path);
    EXPECT_FALSE(fs::exists(*loaded->display_path));
}

TEST_F(LoadJob, AnUnknownCacheFolderFailsOnlyWhatNeedsIt) {
    imaging::RgbaImage page = testing::test_pattern(8, 8);
    testing::write_file(dir / "a.tif", testing::make_tiff({testing::tiff_page_from(page, testing::TiffPage::Kind::Rgb)}));
    testing::write_file(dir / "a.png", testing::make_png(page));
    // The folder argument can carry an error in place of a path. The TIFF needs the folder for its
    // display copy and passes that error on unchanged; the PNG gets no copy, so it loads.
    const std::expected<fs::path, std::string> unknown = std::unexpected("cannot resolve app cache dir: HOME is not set");
    EXPECT_EQ(cutout_load_job(manager, kEncoder, (dir / "a.tif").string(), unknown).error(),
              "cannot resolve app cache dir: HOME is not set");
    EXPECT_TRUE(cutout_load_job(manager, kEncoder, (dir / "a.png").string(), unknown));
}

TEST_F(LoadJob, FailuresLeaveTheOpenSession) {
    const std::string id = load_flat(16, 16);
    EXPECT_EQ(load_file(dir / "missing.png").error(),
              "cannot read " + (dir / "missing.png").string() + ": No such file or directory");
    struct Case {
        const char* model;
        const char* error;
    };
    const Case cases[] = {
        {"sam_encoder_pool_two_outputs.onnx", "failed extracting image_embeddings.2: the encoder gives 2 outputs"},
        {"sam_encoder_pool_rank3.onnx", "unexpected image_embeddings.1 rank 3"},
        {"sam_encoder_pool_fp16.onnx", "failed extracting image_embeddings.0: the tensor holds float16 values, not float32"},
    };
    testing::write_file(dir / "ok.png", testing::make_png(testing::test_pattern(16, 16)));
    for (const Case& c : cases) {
        // The picture is valid in each round, so the error can come only from the model's outputs:
        // too few, of the wrong rank, or of the wrong element type.
        auto failed = load_file(dir / "ok.png", kStandInModels / c.model);
        ASSERT_FALSE(failed) << c.model;
        EXPECT_EQ(failed.error(), c.error);
    }
    EXPECT_TRUE(view_session(manager, id)) << "the session opened first is still usable";
    // A failed load took no session number it kept: the next one follows on.
    EXPECT_EQ(load_flat(4, 4), "cutout-2");
}

}  // namespace
}  // namespace morvane::cutout
