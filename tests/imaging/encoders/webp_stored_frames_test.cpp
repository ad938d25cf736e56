// Animated WebP frames as stored: the reader hands out each frame's rectangle alone with its place
// and drawing, the writer stores such frames back as they come, each encoded at its own size.
#include <gtest/gtest.h>

#include "imaging/codecs/webp_codec.hpp"
#include "imaging/encoders/webp_animation_writer.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using codecs::WebpStoredFrame;
using codecs::WebpStoredFrameReader;
using testing::AnimationSubFrame;
using testing::Bytes;

// Drains a reader opened on the file and returns the frames in the order next() gives them. It
// uses EXPECT because gtest's ASSERT macros need a void function. A failed open is recorded and
// yields an empty list, so callers assert the size before they index.
std::vector<WebpStoredFrame> read_all(const Bytes& file) {
    auto reader = WebpStoredFrameReader::open(file);
    EXPECT_TRUE(reader.has_value()) << reader.error();
    std::vector<WebpStoredFrame> frames;
    // The reader's state does not change inside the loop; the break below is what ends it.
    while (reader) {
        auto frame = reader->next();
        EXPECT_TRUE(frame.has_value()) << frame.error();
        // Two different endings meet here: no value in the outer result is a read error, already
        // recorded above, while an empty inner optional is the normal end of the frames.
        if (!frame || !*frame) break;
        frames.push_back(std::move(**frame));
    }
    return frames;
}

TEST(WebpStoredFrames, ReadAsStoredAndWrittenBackAsGiven) {
    // The offsets are even because WebP stores them halved. The rectangles stay inside the 40x30
    // canvas: the last one, 1x1 at (38, 28), ends at (39, 29). Its zero duration has to survive as
    // zero.
    const std::vector<AnimationSubFrame> source = {
        {testing::test_pattern(40, 30, true), 0, 0, 70, false, true},
        {testing::test_pattern(9, 5, true), 12, 6, 30, true, true},
        {testing::test_pattern(1, 1), 38, 28, 0, false, false},
    };
    const Bytes file = testing::make_animated_webp_of_rectangles(40, 30, source, 4);

    auto reader = WebpStoredFrameReader::open(file);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(reader->info().canvas_width, 40u);
    EXPECT_EQ(reader->info().frame_count, 3u);
    EXPECT_EQ(reader->info().loop_count, 4u);
    // The 9x5 and 1x1 frames are smaller than the canvas, which is enough to make this false.
    EXPECT_FALSE(reader->every_frame_fills_canvas());
    const std::vector<WebpStoredFrame> frames = read_all(file);
    // Must stop the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(frames.size(), source.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frames[i].image, source[i].image);  // lossless: exactly the rectangle
        EXPECT_EQ(frames[i].x, source[i].x);
        EXPECT_EQ(frames[i].y, source[i].y);
        EXPECT_EQ(frames[i].duration_ms, source[i].duration_ms);
        EXPECT_EQ(frames[i].dispose_to_background, source[i].dispose_to_background);
        EXPECT_EQ(frames[i].blend, source[i].blend);
    }

    // The four bytes of the background colour all differ, so a swapped or lost channel would show
    // in the check at the end.
    auto writer = encoders::WebpStoredFrameWriter::create(40, 30, 4, 0x80402010u, 90);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    for (const WebpStoredFrame& frame : frames) ASSERT_TRUE(writer->add_frame(frame).has_value());
    auto written = writer->finish();
    ASSERT_TRUE(written.has_value()) << written.error();
    // Reading back gives the comparison below the stored rectangles again, not composed canvases.
    const std::vector<WebpStoredFrame> again = read_all(*written);
    ASSERT_EQ(again.size(), frames.size());
    for (size_t i = 0; i < again.size(); ++i) {
        SCOPED_TRACE("written frame " + std::to_string(i));
        // The frames compared against were shown above to equal the source exactly, so the
        // tolerance covers just the writer's one lossy encode.
        EXPECT_TRUE(testing::images_match(frames[i].image, again[i].image, {60, 0.1, 255}));  // lossy
        EXPECT_EQ(again[i].x, frames[i].x);
        EXPECT_EQ(again[i].y, frames[i].y);
        EXPECT_EQ(again[i].duration_ms, frames[i].duration_ms);
        EXPECT_EQ(again[i].dispose_to_background, frames[i].dispose_to_background);
        EXPECT_EQ(again[i].blend, frames[i].blend);
    }
    // Loop count, background and canvas size belong to the file rather than to a frame, so
    // read_all() does not return them and a second reader is opened.
    auto rewritten = WebpStoredFrameReader::open(*written);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->info().loop_count, 4u);
    EXPECT_EQ(rewritten->info().background, 0x80402010u);
    EXPECT_EQ(rewritten->info().canvas_height, 30u);
}

TEST(WebpStoredFrames, FullCanvasFramesAndStillsAreToldApart) {
    // Both frames are 8x6 at (0, 0), the size of the canvas. One has alpha and one does not, which
    // must make no difference to the answer.
    const std::vector<AnimationSubFrame> full = {{testing::test_pattern(8, 6), 0, 0, 50, false, true},
                                                 {testing::test_pattern(8, 6, true), 0, 0, 50, false, true}};
    auto reader = WebpStoredFrameReader::open(testing::make_animated_webp_of_rectangles(8, 6, full));
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_TRUE(reader->every_frame_fills_canvas());
    // A still image is refused at open rather than presented as an animation of one frame.
    EXPECT_FALSE(WebpStoredFrameReader::open(testing::make_webp(testing::test_pattern(8, 6))).has_value());
}

}  // namespace
}  // namespace morvane::imaging
