// Frame splitting: names and numbering, prefix and quality rules, the edits applied first, the
// frame order for any count (every format decoded back and compared with its source frame), name
// collisions, cancel mid-split, and the clean-up of the work folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "gif/gif_engine.hpp"
#include "gif/gif_manager.hpp"
#include "gif/gif_split.hpp"
#include "gif/gifsicle_runner.hpp"
#include "gif_test_support.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "support/temp_dir.hpp"

namespace morvane::gif {
namespace {

namespace fs = std::filesystem;
using morvane::testing::TempDir;
using namespace testing;
using namespace std::string_literals;

// Fills only what each split needs. The clip list, quality and edits keep their defaults until a
// test sets them, and with an empty `inputs` the single `input` is what gets split.
GifSplitFramesRequest split_request(const fs::path& input, const fs::path& out, std::string prefix,
                                    GifFrameFormat format) {
    GifSplitFramesRequest r;
    r.input = input.string();
    r.output_dir = out.string();
    r.prefix = std::move(prefix);
    r.format = format;
    return r;
}

// Bare names, sorted by character because directory order is not fixed. Zero padding makes that
// order equal to the frame order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
}

// Both ends are included, and `width` is a minimum: 7 at width 3 gives `007`, while 1000 at width
// 3 stays whole. The digit count is cast to int because an unsigned 3 - 4 would wrap to a huge
// number before `max` could lift it to 0.
std::vector<std::string> numbered(const std::string& prefix, int from, int to, int width, const std::string& ext) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) {
        std::string n = std::to_string(i);
        out.push_back(prefix + "_" + std::string(size_t(std::max<int>(0, width - int(n.size()))), '0') + n + "." + ext);
    }
    return out;
}

// The first pixel's colour of a written frame file, whatever its format.
std::array<uint8_t, 3> first_pixel(const fs::path& file) {
    // Failures are thrown, as gtest's ASSERT macros cannot be used in a function that returns a
    // value; the exception then fails the test that called it. Alpha is left out of the result.
    const Bytes bytes = read_file(file);
    imaging::RgbaImage image;
    if (file.extension() == ".gif") {
        auto decoded = imaging::decode_gif_frame(bytes);
        if (!decoded) throw std::runtime_error(decoded.error());
        image = std::move(*decoded);
    } else {
        auto loaded = imaging::load_image_rgba(bytes, false);
        if (!loaded) throw std::runtime_error(loaded.error());
        image = std::move(loaded->image);
    }
    return {image.pixels[0], image.pixels[1], image.pixels[2]};
}

// The nine reserved characters between the letters are dropped, not replaced, so the letters close
// up.
TEST(GifSplit, SanitizeFileNameRemovesReservedCharactersAndNul) {
    EXPECT_EQ(imaging::sanitize_file_name("a\"b*c/d:e<f>g?h\\i|j"), "abcdefghij");
    // The `s` suffix keeps the part after the NUL; as a plain C string the input would end at `x`
    // and the case would prove nothing.
    EXPECT_EQ(imaging::sanitize_file_name("x\0y"s), "xy");
    // The leading space stays as well: trimming is not done here. The split itself trims, as the
    // prefix cases further down show.
    EXPECT_EQ(imaging::sanitize_file_name(" caf\u00e9\t\x01"), " caf\u00e9\t\x01");  // control characters stay
}

TEST(GifSplit, ExplodedFramesAreOrderedByTheirNumber) {
    // By text `frame.10` and `frame.100` would come before `frame.9`, which would shuffle the
    // output of a longer animation. A name without a number goes to the end.
    const std::vector<fs::path> unpadded = {"/e/frame.10", "/e/frame.9", "/e/frame.100", "/e/frame.0", "/e/zz", "/e/frame.1"};
    EXPECT_EQ(order_exploded_frames(unpadded),
              (std::vector<fs::path>{"/e/frame.0", "/e/frame.1", "/e/frame.9", "/e/frame.10", "/e/frame.100", "/e/zz"}));
    // With leading zeros the number still decides: 0999 is read as 999 and comes just before 1000.
    const std::vector<fs::path> padded = {"/e/frame.1000", "/e/frame.0999", "/e/frame.0000"};
    EXPECT_EQ(order_exploded_frames(padded),
              (std::vector<fs::path>{"/e/frame.0000", "/e/frame.0999", "/e/frame.1000"}));
}

TEST(GifSplit, SplitSettingsDropCompressionAndLoop) {
    // Every compression setting is given a value that must be undone, and the timing and crop
    // settings are given values that must survive. Frames are written as separate images, so lossy
    // encoding or a reduced palette would only spoil them.
    GifEditParams p;
    p.target_bytes = 4096;
    p.lossy = 80;
    p.colors = 64;
    p.loop_mode = GifLoopForever{};
    p.speed = 2;
    p.frame_skip = 2;
    p.crop = GifCropRect{1, 2, 3, 4};
    const GifEditParams s = gif_split_edit_params(p);
    EXPECT_FALSE(s.target_bytes.has_value());
    EXPECT_EQ(s.lossy, 0);
    EXPECT_FALSE(s.colors.has_value());
    EXPECT_EQ(s.loop_mode, GifLoopMode{GifLoopOnce{}});
    // The edit settings start at level 3, so 1 is set on purpose by the split and is not a
    // leftover default.
    EXPECT_EQ(s.optimize_level, 1);
    EXPECT_EQ(s.speed, 2.0);
    EXPECT_EQ(s.frame_skip, 2);
    EXPECT_EQ(s.crop, p.crop);
}

TEST(GifSplit, NamesNumbersAndEditsFollowTheRequest) {
    TempDir dir;
    write_file(dir / "five.gif", make_anim_gif({.width = 8, .height = 6, .frames = 5}));
    write_file(dir / "ten.gif", make_anim_gif({.width = 8, .height = 6, .frames = 10}));
    // A thousand frames is the smallest count that needs a fourth digit. The 2 x 2 size keeps the
    // files tiny.
    write_file(dir / "thousand.gif", make_anim_gif({.width = 2, .height = 2, .frames = 1000}));
    // `expected` lists the complete output folder in sorted order, so a surplus file fails a case
    // just like a missing one.
    struct Case {
        const char* label;
        fs::path input;
        std::string prefix;
        GifEditParams params;
        std::vector<std::string> expected;
    };
    GifEditParams skip;
    skip.frame_skip = 2;
    // The prefix `:/ ` loses its two reserved characters and then its space, leaving nothing, so
    // `frame` is used. `  my:clip? ` becomes `myclip`. With a skip of 2, ten frames become five,
    // and they are numbered 1 to 5 without gaps: numbers follow the frames written, not the
    // source.
    const Case cases[] = {
        {"five frames", dir / "five.gif", "clip", {}, numbered("clip", 1, 5, 3, "png")},
        {"width follows the count", dir / "thousand.gif", "clip", {}, numbered("clip", 1, 1000, 4, "png")},
        {"nothing left of the prefix", dir / "five.gif", ":/ ", {}, numbered("frame", 1, 5, 3, "png")},
        {"prefix trimmed and cleaned", dir / "five.gif", "  my:clip? ", {}, numbered("myclip", 1, 5, 3, "png")},
        {"frame skip before the split", dir / "ten.gif", "clip", skip, numbered("clip", 1, 5, 3, "png")},
    };
    GifManager manager;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own folder, so no file of an earlier one can cause a name collision.
        // The number follows the position in `cases`.
        const fs::path out = dir / ("out" + std::to_string(n++));
        GifSplitFramesRequest request = split_request(c.input, out, c.prefix, GifFrameFormat::Png);
        request.params = c.params;
        auto result = split_gif_frames(request, dir / "work", manager);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(names_in(out), c.expected);
        EXPECT_EQ(result->output_dir, out.string());
        EXPECT_EQ(result->frame_count, c.expected.size());
        EXPECT_EQ(result->first_file, (out / c.expected.front()).string());
        uint64_t total = 0;
        // The total is summed from the files on disk, so it must count the encoded sizes and not
        // the decoded frames.
        for (const auto& name : c.expected) total += fs::file_size(out / name);
        EXPECT_EQ(result->total_bytes, total);
        EXPECT_TRUE(fs::is_empty(dir / "work"));  // staged file and explode folder gone
    }
    // Frame skip 2 keeps frames 0, 2, 4, ...
    const fs::path skipped = dir / "out4";
    // The source has ten frames, each recognisable by its colour. Output 3, at `i` = 2, must
    // therefore show source frame 4.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frame_index_of(first_pixel(skipped / numbered("clip", 1, 5, 3, "png")[size_t(i)]), 10), 2 * i);
    // With every split finished no job is running, so there is nothing to cancel and the call says
    // so.
    EXPECT_FALSE(manager.cancel());
}

TEST(GifSplit, EveryFormatKeepsTheFrameOrderForAnyCount) {
    TempDir dir;
    GifManager manager;
    const std::pair<GifFrameFormat, const char*> formats[] = {
        {GifFrameFormat::Png, "png"}, {GifFrameFormat::Jpg, "jpg"}, {GifFrameFormat::Gif, "gif"}, {GifFrameFormat::Webp, "webp"}};
    // 5 frames use the minimum of three digits; 1001 frames cross into four, where sorting by text
    // without enough zeros would put frames in the wrong place.
    for (const int frames : {5, 1001}) {
        write_file(dir / "in.gif", make_anim_gif({.width = 8, .height = 8, .frames = frames}));
        for (const auto& [format, ext] : formats) {
            SCOPED_TRACE(std::to_string(frames) + " " + ext);
            const fs::path out = dir / (std::string(ext) + std::to_string(frames));
            auto result = split_gif_frames(split_request(dir / "in.gif", out, "f", format), dir / "work", manager);
            ASSERT_TRUE(result.has_value()) << result.error();
            const auto names = numbered("f", 1, frames, frames > 999 ? 4 : 3, ext);
            // This has to stop the test on a mismatch, because the loop below opens the files by
            // these names.
            ASSERT_EQ(names_in(out), names);
            // The colour index is compared modulo 255, so source frame 300 must read as 45. It is
            // taken from the decoded file, which catches swapped frames that correct names would
            // hide.
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ(frame_index_of(first_pixel(out / names[size_t(i)]), 255), i % 255) << names[size_t(i)];
            fs::remove_all(out);
        }
    }
}

// The pixels of a PNG, or else of a GIF (an exploded frame's name ends in its number).
imaging::RgbaImage pixels_of(const fs::path& file) {
    // Whole images are returned, alpha included, so that transparent areas are compared as well.
    const Bytes bytes = read_file(file);
    if (file.extension() != ".png") {
        auto decoded = imaging::decode_gif_frame(bytes);
        if (!decoded) throw std::runtime_error(decoded.error());
        return std::move(*decoded);
    }
    auto loaded = imaging::load_image_rgba(bytes, false);
    if (!loaded) throw std::runtime_error(loaded.error());
    return std::move(loaded->image);
}

// One re-encoder run does the edits and the explode: its frames must be those of the edited GIF
// exploded by a second run, under every kind of edit and for merged clips.
TEST(GifSplit, FramesAreThoseOfTheEditedGifExploded) {
    // Each case is made in two ways: the reference exports an edited GIF and explodes it in a
    // second run, and the split is then compared with it pixel by pixel.
    TempDir dir;
    write_file(dir / "pan.gif", make_panned_gif(coffee(), 64, 48, 8, 3));
    write_file(dir / "more.gif", make_panned_gif(coffee(), 64, 48, 3, 7));
    GifEditParams turned;
    // The crop is off centre and not square, and a quarter turn makes 41 x 30 into 30 x 41. A
    // wrong order of crop, turn and flip therefore shows in the size or the pixels.
    turned.crop = GifCropRect{5, 4, 41, 30};
    turned.rotate_deg = 90;
    turned.flip_h = true;
    GifEditParams timed;
    timed.trim_start = 1;
    timed.trim_end = 6;
    timed.frame_skip = 2;
    timed.playback_order = GifPlaybackOrder::PingPong;
    timed.speed = 2;
    // The same trim, skip and speed in forward order. Only the playback order differs between the
    // two cases, so it alone accounts for one run against two.
    GifEditParams kept = timed;
    kept.playback_order = GifPlaybackOrder::Forward;
    GifEditParams reversed;
    reversed.playback_order = GifPlaybackOrder::Reverse;
    GifEditParams resized;
    resized.resize = GifResizeWidth{40};
    resized.lossy = 80;  // dropped by the split
    // runs: the split's re-encoder runs; frames taken out of order need a staged GIF exploded apart.
    struct Case {
        const char* label;
        std::vector<fs::path> inputs;
        GifEditParams params;
        size_t runs;
    };
    const Case cases[] = {
        {"no edits", {dir / "pan.gif"}, {}, 1},
        {"crop, turn and flip", {dir / "pan.gif"}, turned, 1},
        {"trim, skip and speed", {dir / "pan.gif"}, kept, 1},
        {"ping-pong repeats frames", {dir / "pan.gif"}, timed, 2},
        {"reverse", {dir / "pan.gif"}, reversed, 2},
        {"resize", {dir / "pan.gif"}, resized, 1},
        {"merged clips", {dir / "pan.gif", dir / "more.gif"}, {}, 4},
    };
    GifManager manager;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path ref = dir / ("ref" + std::to_string(n)), out = dir / ("out" + std::to_string(n));
        ++n;
        // The reference uses the split's own reduced settings. With the raw ones the `resize` case
        // would keep its lossy 80, and its pixels could not match.
        auto edited = gif_merge_export(c.inputs, ref, gif_split_edit_params(c.params), false, nullptr, 60);
        ASSERT_TRUE(edited.has_value()) << edited.error();
        write_file(ref / "staged.gif", edited->output.bytes);
        fs::create_directories(ref / "x");
        // `--unoptimize` turns each frame into a full picture; without it a frame might hold only
        // the area that changed. `--explode` writes one file per frame, with the frame number
        // added to the name after `-o`.
        const std::vector<std::string> args{"--no-warnings", "--no-comments", "--no-names", "--no-loopcount",
                                            "--unoptimize", "--explode", (ref / "staged.gif").string(),
                                            "-o", (ref / "x" / "frame").string()};
        ASSERT_TRUE(run_gifsicle(args, nullptr, 60).has_value());
        std::vector<fs::path> expected;
        for (const auto& e : fs::directory_iterator(ref / "x")) expected.push_back(e.path());
        expected = order_exploded_frames(std::move(expected));

        // PNG checks the path through decoding and encoding again, GIF the path where the files
        // are kept as they are.
        for (const GifFrameFormat format : {GifFrameFormat::Png, GifFrameFormat::Gif}) {
            GifSplitFramesRequest request = split_request(c.inputs.front(), out, "p", format);
            // For one clip the list stays empty, so the split has to fall back on `input`. For
            // several, the list must hold them all, the first included.
            if (c.inputs.size() > 1)
                for (const auto& i : c.inputs) request.inputs.push_back(i.string());
            request.params = c.params;
            const fs::path log = dir / "runs.log";
            // The log is emptied before each split, so the count below belongs to this format
            // alone.
            fs::remove(log);
            // The lambda limits the counting override to the split. The reference runs before it
            // and the explode after it must not reach the log.
            auto result = [&] {
                const ScopedEnv counted("MORVANE_GIFSICLE_BIN", counting_gifsicle(dir.path(), log).string());
                return split_gif_frames(request, dir / "work", manager);
            }();
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(count_lines(log), c.runs);
            const std::string ext = format == GifFrameFormat::Png ? "png" : "gif";
            const auto names = numbered("p", 1, int(expected.size()), 3, ext);
            ASSERT_EQ(names_in(out), names);
            for (size_t i = 0; i < names.size(); ++i) {
                // The sizes are compared before the pixels, so a wrong crop or turn is reported as
                // such and not as one long pixel mismatch.
                const imaging::RgbaImage want = pixels_of(expected[i]), got = pixels_of(out / names[i]);
                ASSERT_EQ(got.width, want.width) << names[i];
                ASSERT_EQ(got.height, want.height) << names[i];
                ASSERT_EQ(got.pixels, want.pixels) << names[i];
            }
            if (format == GifFrameFormat::Gif) {  // the re-encoder's own files, written unchanged
                fs::create_directories(ref / "y");
                // Explodes directly with the settings the split uses. Comparing whole files and
                // not pixels shows that the split did not encode the GIF frames a second time.
                ASSERT_TRUE(gif_merge_explode(c.inputs, ref, gif_split_edit_params(c.params), nullptr, 60, ref / "y" / "frame"));
                std::vector<fs::path> exploded;
                for (const auto& e : fs::directory_iterator(ref / "y")) exploded.push_back(e.path());
                exploded = order_exploded_frames(std::move(exploded));
                ASSERT_EQ(exploded.size(), names.size());
                for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_file(out / names[i]), read_file(exploded[i])) << names[i];
            }
            // Both formats write to the same folder, and the next listing must not find the files
            // of this one.
            fs::remove_all(out);
        }
        EXPECT_TRUE(fs::is_empty(dir / "work"));
    }

    // A smaller clip is letterboxed on the first one's canvas: the bars stay transparent, as the
    // merged GIF shows them (a staged GIF exploded apart would paint them black).
    write_file(dir / "small.gif", make_panned_gif(coffee(), 40, 20, 3, 5));
    GifSplitFramesRequest request = split_request(dir / "pan.gif", dir / "boxed", "p", GifFrameFormat::Png);
    request.inputs = {(dir / "pan.gif").string(), (dir / "small.gif").string()};
    ASSERT_TRUE(split_gif_frames(request, dir / "work", manager).has_value());
    // The first clip has 8 frames, so number 9 is the first frame of the smaller clip.
    const imaging::RgbaImage boxed = pixels_of(dir / "boxed" / "p_009.png");
    ASSERT_EQ(boxed.width, 64u);
    // Index 3 is the alpha of the top left pixel. The next index is the alpha at column 32 of row
    // 24, the middle of the 64 x 48 canvas: (24 * 64 + 32) * 4 + 3 = 6275. It has to be opaque, or
    // an entirely empty frame would pass.
    EXPECT_EQ(boxed.pixels[3], 0);                                      // top bar
    EXPECT_EQ(boxed.pixels[(size_t(24) * 64 + 32) * 4 + 3], 255);       // the clip itself
}

TEST(GifSplit, QualityIsClamped) {
    TempDir dir;
    write_file(dir / "pan.gif", make_panned_gif(coffee(), 64, 48, 2, 8));
    GifManager manager;
    // Each quality has its own folder, so every run writes `p_001.jpg` without meeting an existing
    // name. Only the first frame is compared.
    const auto jpeg_at = [&](int quality) {
        GifSplitFramesRequest r = split_request(dir / "pan.gif", dir / ("q" + std::to_string(quality)), "p", GifFrameFormat::Jpg);
        r.quality = uint8_t(quality);
        auto done = split_gif_frames(r, dir / "work", manager);
        if (!done) throw std::runtime_error(done.error());
        return read_file(dir / ("q" + std::to_string(quality)) / "p_001.jpg");
    };
    // Values below 10 act as 10 and values above 100 as 100. Byte equality is a fair test since
    // source and frame are the same.
    EXPECT_EQ(jpeg_at(5), jpeg_at(10));
    EXPECT_EQ(jpeg_at(120), jpeg_at(100));
    // Without this the two checks above would also pass if the quality had no effect at all.
    EXPECT_LT(jpeg_at(10).size(), jpeg_at(100).size());
}

TEST(GifSplit, AnExistingFrameFileIsKeptAndTheNewFrameNumbered) {
    TempDir dir;
    write_file(dir / "in.gif", make_anim_gif({.frames = 2}));
    fs::create_directories(dir / "out");
    // Three bytes that are no valid PNG: the file is protected by its name alone, whatever it
    // contains.
    write_file(dir / "out" / "clip_001.png", {9, 9, 9});
    GifManager manager;
    auto result = split_gif_frames(split_request(dir / "in.gif", dir / "out", "clip", GifFrameFormat::Png),
                                   dir / "work", manager);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_file(dir / "out" / "clip_001.png"), (Bytes{9, 9, 9}));
    // Only the colliding frame gets a suffix; the second keeps its plain number. `clip_001-2.png`
    // is listed first because `-` sorts before `.`.
    EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"clip_001-2.png", "clip_001.png", "clip_002.png"}));
    // The reply must give the name really used, or a caller would open the old file in place of
    // the new frame.
    EXPECT_EQ(result->first_file, (dir / "out" / "clip_001-2.png").string());
    // The colour proves that the renamed file holds source frame 0 and that the collision did not
    // shift the frames.
    EXPECT_EQ(frame_index_of(first_pixel(dir / "out" / "clip_001-2.png"), 2), 0);
}

TEST(GifSplit, FailuresNameTheirCause) {
    TempDir dir;
    write_file(dir / "in.gif", make_anim_gif({.frames = 2}));
    // A plain file stands where a parent folder would be needed, so creating the output folder
    // must fail whatever the user's rights are.
    write_file(dir / "blocker", {1});
    GifManager manager;
    auto blocked = split_gif_frames(split_request(dir / "in.gif", dir / "blocker" / "out", "c", GifFrameFormat::Png),
                                    dir / "work", manager);
    ASSERT_FALSE(blocked.has_value());
    // Only the start of the text is compared, as the reason after the colon comes from the system.
    EXPECT_TRUE(blocked.error().starts_with("cannot create output folder " + (dir / "blocker" / "out").string() + ": "))
        << blocked.error();
    EXPECT_TRUE(fs::is_empty(dir / "work"));
    auto missing = split_gif_frames(split_request(dir / "none.gif", dir / "out", "c", GifFrameFormat::Png), dir / "work",
                                    manager);
    ASSERT_FALSE(missing.has_value());
    // A source that cannot be read must not leave an empty output folder behind.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(GifSplit, CancelMidSplitKeepsTheFramesWritten) {
    TempDir dir;
    // 300 frames encoded as WebP keep the split busy long enough for the cancel to arrive while
    // files are still being written.
    write_file(dir / "in.gif", make_panned_gif(coffee(), 160, 120, 300, 2));
    GifManager manager;
    auto running = std::async(std::launch::async, [&] {
        return split_gif_frames(split_request(dir / "in.gif", dir / "out", "c", GifFrameFormat::Webp), dir / "work",
                                manager);
    });
    // Polls for the first frame file, so the cancel comes after writing has begun. The limit of
    // 20000 rounds, at least 20 seconds, keeps a split that never writes from hanging the test.
    for (int i = 0; i < 20000 && !fs::exists(dir / "out" / "c_001.webp"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // True means a running job was found, which also shows that the split had not finished yet.
    EXPECT_TRUE(manager.cancel());
    auto result = running.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cancelled");
    const auto names = names_in(dir / "out");
    // At least the frame waited for is kept, and fewer than all 300 exist, so the split stopped
    // early and did not just report a cancel at its end. The exact number depends on timing.
    EXPECT_GE(names.size(), 1u);
    EXPECT_LT(names.size(), 300u);
    EXPECT_EQ(names.front(), "c_001.webp");
    // The finished frames stay, but the intermediate files are removed on the cancelled path just
    // as after a success.
    EXPECT_TRUE(fs::is_empty(dir / "work"));
}

}  // namespace
}  // namespace morvane::gif
