// GIF compression: rebuilt by the GIF engine in the caller's private folder, the source kept when
// the rebuild is not smaller, and a batch cancel reaching a running re-encoder.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "compress/compress_image.hpp"
#include "compress/jobs.hpp"
#include "gif/gif_engine.hpp"
#include "gif_test_support.hpp"
#include "support/temp_dir.hpp"

namespace morvane::compress {
namespace {

namespace fs = std::filesystem;
using morvane::testing::TempDir;
using namespace gif::testing;

// Sets only the four fields every test here needs; the rest keep their defaults, so a test that
// cares about keep_metadata or overwrite sets them on the returned request.
CompressRequest gif_request(const fs::path& input, const fs::path& output, uint8_t quality) {
    CompressRequest r;
    r.input = input.string();
    r.output = output.string();
    r.format = CompressFormat::Gif;
    r.quality = quality;
    return r;
}

TEST(GifCompression, APannedPhotoShrinks) {
    TempDir dir;
    write_file(dir / "pan.gif", make_panned_gif(coffee(), 160, 120, 10, 12));
    // The last argument is the folder for the engine's temporary files. It must be empty again
    // once the call returns, which the final check of this test relies on.
    auto result = compress_image_core(gif_request(dir / "pan.gif", dir / "pan-small.gif", 80), {}, dir / "work");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_LT(result->bytes_out, result->bytes_in);
    EXPECT_EQ(result->bytes_in, fs::file_size(dir / "pan.gif"));
    EXPECT_EQ(result->bytes_out, fs::file_size(dir / "pan-small.gif"));
    EXPECT_EQ(result->quality, std::optional<uint8_t>(80));
    EXPECT_EQ(result->palette_size, std::optional<uint16_t>(192));  // quality 80's colour limit
    EXPECT_FALSE(result->lossless);
    EXPECT_EQ(result->width, 160u);
    EXPECT_EQ(result->height, 120u);
    EXPECT_TRUE(result->warnings.empty());
    EXPECT_EQ(decode_frames(read_file(dir / "pan-small.gif")).size(), 10u);
    EXPECT_TRUE(fs::is_empty(dir / "work"));
}

TEST(GifCompression, ATinyOptimalGifKeepsItsBytesWithTheWarnings) {
    TempDir dir;
    const Bytes anchor(gif::kTransparentAnchorGif.begin(), gif::kTransparentAnchorGif.end());
    write_file(dir / "tiny.gif", anchor);
    // The kept source still carries its metadata, so a request to drop metadata earns a second
    // warning, while a request to keep it leaves only the notice about the original.
    struct Case {
        bool keep_metadata;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {false, {std::string(compress_warnings::kGifKeptOriginal), std::string(compress_warnings::kMetadataKept)}},
        {true, {std::string(compress_warnings::kGifKeptOriginal)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep_metadata);
        CompressRequest request = gif_request(dir / "tiny.gif", dir / "kept.gif", 0);
        request.keep_metadata = c.keep_metadata;
        // Both cases write kept.gif, so without overwrite the second round would find the name
        // taken by the first.
        request.overwrite = true;
        auto result = compress_image_core(request, {}, dir / "work");
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(read_file(dir / "kept.gif"), anchor);
        EXPECT_EQ(result->bytes_out, anchor.size());
        // The output is the source byte for byte, so it counts as lossless even though a lossy
        // quality of 10 is reported beside it.
        EXPECT_TRUE(result->lossless);
        EXPECT_EQ(result->quality, std::optional<uint8_t>(10));  // quality 0 works as 10
        EXPECT_EQ(result->palette_size, std::optional<uint16_t>(2));
        EXPECT_EQ(result->width, 1u);
        EXPECT_EQ(result->height, 1u);
        EXPECT_EQ(result->warnings, c.warnings);
    }
}

TEST(GifCompression, WithoutAWorkFolderUsesAPrivateOne) {
    TempDir dir;
    write_file(dir / "anim.gif", make_anim_gif({.frames = 3}));
    auto result = compress_image_core(gif_request(dir / "anim.gif", dir / "out.gif", 60));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(fs::exists(dir / "out.gif"));
}

TEST(GifCompression, ABatchCancelStopsRunningGifsAsCancelledItems) {
    TempDir dir;
    // The script leaves a marker and then becomes the sleep through exec. The process that the
    // engine started is thus the sleeping one, and stopping it leaves no child of a shell behind.
    const ScopedEnv slow("MORVANE_GIFSICLE_BIN",
                         write_script(dir / "slow", "touch '" + (dir / "started").string() + "'\nexec sleep 30\n").string());
    write_file(dir / "a.gif", make_anim_gif({}));
    write_file(dir / "b.gif", make_anim_gif({}));
    const std::vector<CompressRequest> requests{gif_request(dir / "a.gif", dir / "a-out.gif", 80),
                                                gif_request(dir / "b.gif", dir / "b-out.gif", 80)};
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    // The batch call blocks until its items are done, so it runs on its own thread while this one
    // raises the flag.
    auto batch = std::async(std::launch::async, [&] { return compress_images_job(requests, flag, {}, 2, dir / "work"); });
    // Waits up to 500 x 10 ms = 5 s for the marker, so that the cancel meets a running program and
    // not a batch that has yet to start. Both items touch the same marker, so it proves that at
    // least one of them is running.
    for (int i = 0; i < 500 && !fs::exists(dir / "started"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    flag->store(true);
    auto items = batch.get();
    // A cancelled batch still returns a value: the cancel is told per item, with no outcome beside
    // it.
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), 2u);
    for (const auto& item : *items) {
        EXPECT_TRUE(item.cancelled) << item.error.value_or("");
        EXPECT_FALSE(item.outcome.has_value());
    }
    EXPECT_FALSE(fs::exists(dir / "a-out.gif"));
    EXPECT_FALSE(fs::exists(dir / "b-out.gif"));
}

TEST(GifCompression, FailuresAreTheWalkersAndTheEnginesTexts) {
    TempDir dir;
    write_file(dir / "text.gif", Bytes(20, 'x'));
    write_file(dir / "anim.gif", make_anim_gif({}));
    // With no override and a PATH that leads to a folder never created, the lookup finds no
    // gifsicle. The first two refusals below therefore come from checks made before the program is
    // needed.
    const ScopedEnv none("MORVANE_GIFSICLE_BIN", std::nullopt);
    const ScopedEnv no_path("PATH", (dir / "empty").string());
    EXPECT_EQ(compress_image_core(gif_request(dir / "text.gif", dir / "o.gif", 80), {}, dir / "work").error(),
              "invalid GIF header (expected GIF87a or GIF89a)");
    EXPECT_EQ(compress_image_core(gif_request(dir / "anim.gif", dir / "anim.gif", 80), {}, dir / "work").error(),
              "refusing to overwrite the source image");
    EXPECT_EQ(compress_image_core(gif_request(dir / "anim.gif", dir / "o.gif", 80), {}, dir / "work").error(),
              "gifsicle binary not found");
    EXPECT_FALSE(fs::exists(dir / "o.gif"));
}

}  // namespace
}  // namespace morvane::compress
