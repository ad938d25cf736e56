// GIFs whose frames lean on the frames before them (optimised, sub-rectangles, transparent frames,
// frames reaching past the screen): whatever frames the edits choose, reorder or drop, each output
// frame is the source's composed frame, on the source's logical screen. Outputs are composed by
// giflib alone in the test support; the expected frames are the sources composed the same way.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "gif/frame_plan.hpp"
#include "gif/gif_compose.hpp"
#include "gif/gif_engine.hpp"
#include "gif/gif_manager.hpp"
#include "gif/gif_parser.hpp"
#include "gif/gif_preview.hpp"
#include "gif/gif_split.hpp"
#include "gif/gifsicle_runner.hpp"
#include "gif_test_support.hpp"
#include "imaging/colour_strings.hpp"
#include "support/image_compare.hpp"
#include "support/temp_dir.hpp"

namespace morvane::gif {
namespace {

namespace fs = std::filesystem;
using morvane::testing::TempDir;
using namespace testing;

constexpr int kW = 40, kH = 30, kFrames = 10;

// Colour of pixel (x, y) of fully coded frame k, as a number below 300: a still background of 200
// colours and a square that moves and takes ten colours of its own in every frame. Each frame
// shows 210 colours, all frames 300: no one table holds them, so every frame has its own.
int coded_colour(int k, int x, int y) {
    const int sx = 3 * k, sy = 2 * k;
    if (x >= sx && x < sx + 6 && y >= sy && y < sy + 6) return 200 + 10 * k + (x + y) % 10;
    return (x * 7 + y * 13) % 200;
}

std::array<uint8_t, 3> colour_rgb(int c) { return {uint8_t(c), uint8_t(c < 256 ? 50 : 200), uint8_t(c * 37)}; }

// Frame k's table: the background's colours at 0..199, its square's at 200..209, 255 left for
// transparency.
uint8_t local_index(int k, int c) { return uint8_t(c < 200 ? c : c - 10 * k); }

StoredFrame coded_frame(int k) {
    StoredFrame f{.width = kW, .height = kH};
    f.local.assign(256, {0, 0, 0});
    for (int c = 0; c < 200; ++c) f.local[size_t(c)] = colour_rgb(c);
    for (int c = 200 + 10 * k; c < 210 + 10 * k; ++c) f.local[local_index(k, c)] = colour_rgb(c);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) f.indexes.push_back(local_index(k, coded_colour(k, x, y)));
    return f;
}

Bytes fully_coded() {
    std::vector<StoredFrame> frames;
    for (int k = 0; k < kFrames; ++k) frames.push_back(coded_frame(k));
    return make_stored_gif(kW, kH, frames);
}

// The fully coded animation as gifsicle -O3 stores it: frames cropped to what changed, unchanged
// pixels transparent, local tables.
Bytes gifsicle_optimised(const fs::path& dir) {
    write_file(dir / "coded.gif", fully_coded());
    const std::vector<std::string> args{"--no-warnings", "-O3", (dir / "coded.gif").string(), "-o",
                                        (dir / "o3.gif").string()};
    if (auto ran = run_gifsicle(args, nullptr, 60); !ran) throw std::runtime_error(ran.error());
    return read_file(dir / "o3.gif");
}

// The same frames as ImageMagick's transparency optimisation writes them: every frame whole with
// its own table, the pixels the frame before already shows stored transparent (a form gifsicle
// cannot unoptimise).
Bytes local_tables_transparent() {
    std::vector<StoredFrame> frames;
    for (int k = 0; k < kFrames; ++k) {
        StoredFrame f = coded_frame(k);
        if (k > 0) {
            f.transparent = 255;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    if (coded_colour(k - 1, x, y) == coded_colour(k, x, y)) f.indexes[size_t(y * kW + x)] = 255;
        }
        frames.push_back(std::move(f));
    }
    return make_stored_gif(kW, kH, frames);
}

StoredFrame filled(int left, int top, int width, int height, uint8_t index, int disposal = DISPOSE_DO_NOT) {
    return StoredFrame{.left = left,
                       .top = top,
                       .width = width,
                       .height = height,
                       .indexes = std::vector<uint8_t>(size_t(width) * size_t(height), index),
                       .disposal = disposal};
}

// A full first frame, then small rectangles that stay, are cleared or are taken back, one of them
// interlaced with rows of two colours; played three times.
Bytes sub_rectangles() {
    std::vector<StoredFrame> frames{filled(0, 0, 24, 18, 7)};
    const int disposals[] = {DISPOSE_DO_NOT, DISPOSE_BACKGROUND, DISPOSE_PREVIOUS};
    for (int k = 1; k < kFrames; ++k)
        frames.push_back(filled((2 * k) % 19, k % 14, 5, 4, uint8_t(30 + k), disposals[k % 3]));
    StoredFrame& rows = frames[4];
    rows.height = 9;
    rows.interlaced = true;
    rows.indexes.clear();
    for (int y = 0; y < rows.height; ++y) rows.indexes.insert(rows.indexes.end(), size_t(rows.width), uint8_t(y % 3 ? 90 : 91));
    return make_stored_gif(24, 18, frames, 3);
}

// An opaque first frame under wholly and partly transparent ones, these with local tables (the
// global colours) as ImageMagick writes them.
Bytes transparent_over_opaque() {
    std::vector<StoredFrame> frames{filled(0, 0, 16, 12, 3)};
    for (int k = 1; k < kFrames; ++k) {
        StoredFrame f = filled(0, 0, 16, 12, 250);
        f.transparent = 250;
        for (int j = 0; j < 256; ++j) f.local.push_back(frame_colour(j));
        if (k % 2 == 0)  // a square of its own in the middle; odd frames are wholly transparent
            for (int y = 4; y < 8; ++y)
                for (int x = 5; x < 11; ++x) f.indexes[size_t(y) * 16 + size_t(x)] = uint8_t(40 + k);
        frames.push_back(std::move(f));
    }
    return make_stored_gif(16, 12, frames);
}

// A 12 × 12 screen with frames that reach past its right and bottom edges.
Bytes partly_off_screen() {
    std::vector<StoredFrame> frames{filled(0, 0, 12, 12, 5), filled(8, 8, 10, 10, 60)};
    for (int k = 2; k < kFrames; ++k)
        frames.push_back(filled(k, 12 - k, 6, 6, uint8_t(60 + k), k % 2 ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT));
    return make_stored_gif(12, 12, frames);
}

struct Source {
    const char* label;
    std::vector<fs::path> inputs;
    std::vector<imaging::RgbaImage> composed;  ///< every input's frames composed, in order
    std::vector<uint16_t> delays = {};
    uint32_t width = 0, height = 0;
};

std::vector<Source> sources(const fs::path& dir) {
    // The optimised forms of the fully coded animation are expected to show its frames; the
    // others, their own frames composed.
    const Bytes coded = fully_coded();
    const std::tuple<const char*, Bytes, const Bytes*> made[] = {
        {"gifsicle -O3", gifsicle_optimised(dir), &coded},
        {"local tables, unchanged pixels transparent", local_tables_transparent(), &coded},
        {"sub-rectangles with every disposal", sub_rectangles(), nullptr},
        {"transparent frames over an opaque one", transparent_over_opaque(), nullptr},
        {"frames partly off the screen", partly_off_screen(), nullptr},
    };
    std::vector<Source> out;
    for (const auto& [label, bytes, shows] : made) {
        const fs::path path = dir / ("source" + std::to_string(out.size()) + ".gif");
        write_file(path, bytes);
        Source s{label, {path}, composed_frames(shows ? *shows : bytes)};
        const GifInfo info = parse_gif_blocks(bytes).value();
        s.delays = info.delays;
        s.width = info.width;
        s.height = info.height;
        out.push_back(std::move(s));
    }
    // The first two merged: each clip keeps its own composed frames.
    Source merged{"two optimised clips merged", {out[0].inputs[0], out[1].inputs[0]}, out[0].composed};
    merged.composed.insert(merged.composed.end(), out[1].composed.begin(), out[1].composed.end());
    merged.delays = out[0].delays;
    merged.delays.insert(merged.delays.end(), out[1].delays.begin(), out[1].delays.end());
    merged.width = kW;
    merged.height = kH;
    out.push_back(std::move(merged));
    return out;
}

struct Edit {
    const char* label;
    GifEditParams params;
};

std::vector<Edit> edits() {
    std::vector<Edit> out{{"no edit", {}}};
    GifEditParams p;
    p.playback_order = GifPlaybackOrder::Reverse;
    out.push_back({"reverse", p});
    p = {};
    p.trim_start = 3;
    p.trim_end = 7;
    out.push_back({"trim", p});
    p = {};
    p.speed = 2;  // 2 cs frames at 1 cs each: every second frame kept
    out.push_back({"speed 2", p});
    p = {};
    p.max_fps = 20;  // 5 cs at least: every third frame kept
    out.push_back({"frame cap", p});
    return out;
}

struct Shown {
    imaging::RgbaImage frame;
    uint32_t delay_cs = 0;
};

// The source frames the edits keep, in the output's order, with the delays the plan gives them.
std::vector<Shown> expected_frames(const Source& s, const GifEditParams& params) {
    std::vector<Shown> out;
    for (const FrameDelay& e : build_gif_frame_plan(s.delays, params).entries)
        out.push_back({s.composed[e.frame], e.delay_cs});
    return out;
}

// What a viewer shows over time: an optimiser may fold a frame that changes nothing into the one
// before it, adding its delay.
std::vector<Shown> folded(const std::vector<Shown>& frames) {
    std::vector<Shown> out;
    for (const Shown& f : frames) {
        if (!out.empty() && out.back().frame == f.frame)
            out.back().delay_cs += f.delay_cs;
        else
            out.push_back(f);
    }
    return out;
}

void expect_animation(const std::vector<Shown>& want, const Bytes& gif, uint32_t width, uint32_t height) {
    int w = 0, h = 0;
    const std::vector<DecodedFrame> stored = decode_frames(gif, &w, &h);
    EXPECT_EQ(uint32_t(w), width);
    EXPECT_EQ(uint32_t(h), height);
    const std::vector<imaging::RgbaImage> composed = composed_frames(gif);
    std::vector<Shown> got;
    for (size_t i = 0; i < composed.size(); ++i) got.push_back({composed[i], uint32_t(stored[i].delay)});
    const std::vector<Shown> a = folded(want), b = folded(got);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(morvane::testing::images_match(a[i].frame, b[i].frame)) << "frame " << i;
        EXPECT_EQ(b[i].delay_cs, a[i].delay_cs) << "frame " << i;
    }
}

TEST(GifComposedFrames, TheFixturesLeanOnEarlierFrames) {
    TempDir dir;
    const std::vector<Source> all = sources(dir.path());
    // gifsicle crops its frames, stores unchanged pixels as transparent and keeps local tables;
    // both optimised forms show the fully coded frames.
    const Bytes o3 = read_file(all[0].inputs[0]);
    EXPECT_TRUE(std::ranges::any_of(decode_frames(o3), [](const DecodedFrame& f) { return f.width < kW; }));
    EXPECT_TRUE(parse_gif_blocks(o3).value().has_transparency);
    EXPECT_EQ(composed_frames(o3), all[0].composed);
    EXPECT_EQ(composed_frames(read_file(all[1].inputs[0])), all[1].composed);
    // A transparent frame shows the frame before it.
    EXPECT_EQ(all[3].composed[1], all[3].composed[0]);
}

TEST(GifComposedFrames, ExportAndPreviewKeepEveryChosenFrameWhole) {
    TempDir dir;
    const std::vector<Source> all = sources(dir.path());
    GifManager manager;
    int n = 0;
    for (const Source& s : all) {
        for (const Edit& e : edits()) {
            SCOPED_TRACE(std::string(s.label) + ", " + e.label);
            const std::vector<Shown> want = expected_frames(s, e.params);
            GifExportRequest request;
            request.input = s.inputs[0].string();
            if (s.inputs.size() > 1)
                for (const auto& i : s.inputs) request.inputs.push_back(i.string());
            request.output = (dir / ("out" + std::to_string(n++) + ".gif")).string();
            request.params = e.params;
            auto exported = export_gif_file(request, dir / "work", manager);
            ASSERT_TRUE(exported.has_value()) << exported.error();
            EXPECT_EQ(exported->width, s.width);
            EXPECT_EQ(exported->height, s.height);
            expect_animation(want, read_file(exported->output), s.width, s.height);
            const GifInfo source = parse_gif_blocks(read_file(s.inputs[0])).value();
            const GifInfo output = parse_gif_blocks(read_file(exported->output)).value();
            EXPECT_EQ(output.has_loop, source.has_loop);
            EXPECT_EQ(output.loop_count, source.loop_count);
            EXPECT_TRUE(exported->warnings.empty());

            auto preview = render_gif_preview(request.input, request.inputs, e.params, dir / "gif-preview", manager);
            ASSERT_TRUE(preview.has_value()) << preview.error();
            expect_animation(want, read_file(preview->output), s.width, s.height);
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "work"));
}

// A GIF image holds 256 colours at most; a frame that shows more once composed (each frame bringing
// a table of its own, as ImageMagick writes them) keeps its most used colours and draws the rest
// with the nearest, and the reply says so.
TEST(GifComposedFrames, AFrameOfMoreThan256ColoursIsReducedWithAWarning) {
    TempDir dir;
    // 48 × 16: frame 0 shows 256 colours, each three times; frame 1 paints 64 pixels of the right
    // third with 64 colours of its own, each one green step from one of frame 0's (it shows 320),
    // and moves 16 of frame 0's colours into its bottom row.
    const auto colour = [](int j, int step) {
        return std::array<uint8_t, 3>{uint8_t(j), uint8_t(100 + step), uint8_t(255 - j)};
    };
    std::vector<StoredFrame> frames{StoredFrame{.width = 48, .height = 16, .delay = 10},
                                    StoredFrame{.width = 48, .height = 16, .transparent = 255, .delay = 10}};
    for (int j = 0; j < 256; ++j) frames[0].local.push_back(colour(j, 0));
    for (int j = 0; j < 256; ++j) frames[1].local.push_back(colour(j, j >= 64 && j < 80 ? 0 : 1));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x) {
            const uint8_t c = uint8_t(y * 16 + x % 16);
            frames[0].indexes.push_back(c);
            frames[1].indexes.push_back(x >= 32 && y < 4 ? c : y == 15 && x < 16 ? uint8_t(64 + x) : 255);
        }
    const Bytes source = make_stored_gif(48, 16, frames);
    write_file(dir / "many.gif", source);
    const std::vector<imaging::RgbaImage> want = composed_frames(source);

    GifManager manager;
    GifExportRequest request;
    request.input = (dir / "many.gif").string();
    request.output = (dir / "out.gif").string();
    request.params.playback_order = GifPlaybackOrder::Reverse;
    auto exported = export_gif_file(request, dir / "work", manager);
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(exported->warnings, std::vector<std::string>{std::string(kComposedColoursReducedWarning)});
    const std::vector<imaging::RgbaImage> got = composed_frames(read_file(dir / "out.gif"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(morvane::testing::images_match(want[1], got[0], {.threshold = 1, .allowed_share = 0, .hard_limit = 1}));
    EXPECT_TRUE(morvane::testing::images_match(want[0], got[1]));

    // Composed within 256 colours: nothing reduced, nothing said.
    request.input = (dir / "few.gif").string();
    write_file(request.input, local_tables_transparent());
    auto plain = export_gif_file(request, dir / "work", manager);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_TRUE(plain->warnings.empty());
}

// A written frame decoded; what a transparent pixel's colour channels hold does not matter.
imaging::RgbaImage load(const fs::path& file) {
    auto loaded = imaging::load_image_rgba(read_file(file), false);
    if (!loaded) throw std::runtime_error(loaded.error());
    imaging::RgbaImage image = std::move(loaded->image);
    for (size_t i = 0; i < image.pixels.size(); i += 4)
        if (image.pixels[i + 3] == 0) std::fill_n(image.pixels.begin() + ptrdiff_t(i), 3, 0);
    return image;
}

imaging::RgbaImage on_white(const imaging::RgbaImage& image) {
    const imaging::RgbImage rgb = imaging::flatten_onto_white(image);
    imaging::RgbaImage out{image.width, image.height, {}};
    for (size_t i = 0; i < rgb.pixels.size(); i += 3)
        out.pixels.insert(out.pixels.end(), {rgb.pixels[i], rgb.pixels[i + 1], rgb.pixels[i + 2], 255});
    return out;
}

TEST(GifComposedFrames, SplitWritesEveryFrameComposedOnTheScreen) {
    TempDir dir;
    const std::vector<Source> all = sources(dir.path());
    GifManager manager;
    // Lossy formats: near the expected frame (the stripes' sharp colour edges cost JPEG most); a
    // hole would differ over most of a frame.
    const morvane::testing::CompareLimits lossy{.threshold = 48, .allowed_share = 0.15, .hard_limit = 255};
    int n = 0;
    for (const Source& s : all) {
        for (const Edit& e : edits()) {
            const std::vector<Shown> want = expected_frames(s, e.params);
            for (const auto& [format, ext] : {std::pair{GifFrameFormat::Png, "png"}, std::pair{GifFrameFormat::Gif, "gif"},
                                              std::pair{GifFrameFormat::Jpg, "jpg"}, std::pair{GifFrameFormat::Webp, "webp"}}) {
                if ((format == GifFrameFormat::Jpg || format == GifFrameFormat::Webp) && std::string(e.label) != "reverse")
                    continue;  // the lossy encoders once per source are enough
                SCOPED_TRACE(std::string(s.label) + ", " + e.label + ", " + ext);
                GifSplitFramesRequest request;
                request.input = s.inputs[0].string();
                if (s.inputs.size() > 1)
                    for (const auto& i : s.inputs) request.inputs.push_back(i.string());
                request.output_dir = (dir / ("split" + std::to_string(n++))).string();
                request.prefix = "f";
                request.format = format;
                request.quality = 100;
                request.params = e.params;
                auto split = split_gif_frames(request, dir / "work", manager);
                ASSERT_TRUE(split.has_value()) << split.error();
                ASSERT_EQ(split->frame_count, want.size());
                for (size_t i = 0; i < want.size(); ++i) {
                    const std::string number = std::to_string(i + 1);
                    const fs::path file =
                        fs::path(request.output_dir) / ("f_" + std::string(3 - number.size(), '0') + number + "." + ext);
                    if (format == GifFrameFormat::Gif) {
                        const std::vector<imaging::RgbaImage> one = composed_frames(read_file(file));
                        ASSERT_EQ(one.size(), 1u) << file;
                        EXPECT_TRUE(morvane::testing::images_match(want[i].frame, one[0])) << file;
                    } else if (format == GifFrameFormat::Png) {
                        EXPECT_TRUE(morvane::testing::images_match(want[i].frame, load(file))) << file;
                    } else if (format == GifFrameFormat::Jpg) {
                        EXPECT_TRUE(morvane::testing::images_match(on_white(want[i].frame), load(file), lossy)) << file;
                    } else {
                        EXPECT_TRUE(morvane::testing::images_match(want[i].frame, load(file), lossy)) << file;
                    }
                }
            }
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "work"));
}

}  // namespace
}  // namespace morvane::gif
