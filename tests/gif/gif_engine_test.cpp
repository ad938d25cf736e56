// The engine with Debian's gifsicle: edits checked by decoding the output with giflib, merging,
// the frame limit and budget refused before any run, the target search, and what is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gif/gif_engine.hpp"
#include "gif_test_support.hpp"
#include "support/temp_dir.hpp"

namespace morvane::gif {
namespace {

namespace fs = std::filesystem;
using morvane::testing::TempDir;
using namespace testing;

// The two lists run in parallel, one entry per decoded output frame, so order and timing can be
// compared separately.
struct Seen {
    std::vector<int> frames;  // source frame of each output frame, by its colour
    std::vector<int> delays;
};

// The source frame is recovered from the colour, which is why the number of source frames has to
// be passed: it tells frame_index_of which colours to expect.
Seen seen_in(const Bytes& bytes, int source_frames) {
    Seen s;
    for (const auto& f : decode_frames(bytes)) {
        s.frames.push_back(frame_index_of(f.colour, source_frames));
        s.delays.push_back(f.delay);
    }
    return s;
}

// Every test goes through the merge entry point, even with a single input. The default cancel flag
// is empty, so those runs have nothing that could cancel them.
std::expected<GifEngineResult, std::string> run_engine(const std::vector<fs::path>& inputs, const fs::path& work,
                                                       const GifEditParams& params,
                                                       const imaging::CancelFlag& cancel = {}) {
    return gif_merge_export(inputs, work, params, false, cancel, 60);
}

bool folder_empty(const fs::path& dir) { return fs::is_empty(dir); }

// Every run of the re-encoder logged with its arguments, then the real program.
class LoggedGifsicle {
public:
    // The script writes its arguments with "$*" as one line per run, then hands them on unchanged
    // with "$@". The real program's path is put into the script before env_ redirects the lookup,
    // so the wrapper does not end up calling itself.
    explicit LoggedGifsicle(const TempDir& dir)
        : log_(dir / "runs.log"),
          program_(write_script(dir / "logged-gifsicle", "echo \"$*\" >> '" + log_.string() + "'\nexec '" +
                                                             real_gifsicle().string() + "' \"$@\"\n")),
          env_("MORVANE_GIFSICLE_BIN", program_.string()) {}
    // The log appears with the first run, so no file means zero runs. It is only appended to, so
    // the count adds up over all engine calls made while this object lives.
    size_t runs() const { return fs::exists(log_) ? count_lines(log_) : 0; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    // Declaration order matters, since members are initialised in it: the script needs the log's
    // path and the environment variable needs the script's path.
    fs::path log_;
    fs::path program_;
    ScopedEnv env_;
};

TEST(GifEngine, TimingAndOrderEditsReachTheOutput) {
    ASSERT_FALSE(real_gifsicle().empty()) << "gifsicle is not installed (scripts/setup)";
    TempDir dir;
    write_file(dir / "in.gif", make_anim_gif({.width = 16, .height = 12, .frames = 6, .delays = {10, 10, 10, 10, 10, 10}}));
    struct Case {
        const char* name;
        std::function<void(GifEditParams&)> edit;
        // Ping-pong over frames 0 to 3 gives 0, 1, 2, 3, 2, 1: neither end is shown twice, so the
        // loop runs on evenly from 1 to 0.
        std::vector<int> frames;
        // Delays are in hundredths of a second. At speed 4 a delay of 10 becomes 2.5, and the
        // frame ends 2.5, 5, 7.5 and 10 round to 3, 5, 8 and 10, which gives 3, 2, 3, 2. The total
        // stays at 10 where rounding each frame alone would drift.
        std::vector<int> delays;
        uint64_t dropped = 0;
    };
    // Dropped frames hand their time on. Skip 2 keeps 0, 2 and 4 at 20 each, and 5 fps needs at
    // least 20 per frame, so pairs of 10 join and the later frame of each pair stays. Speed works
    // after the skip: 20 / 4 = 5 exactly, with no rounding to carry.
    const Case cases[] = {
        {"nothing", [](GifEditParams&) {}, {0, 1, 2, 3, 4, 5}, {10, 10, 10, 10, 10, 10}},
        {"trim", [](GifEditParams& p) { p.trim_start = 1, p.trim_end = 3; }, {1, 2, 3}, {10, 10, 10}},
        {"reverse", [](GifEditParams& p) { p.playback_order = GifPlaybackOrder::Reverse; }, {5, 4, 3, 2, 1, 0},
         {10, 10, 10, 10, 10, 10}},
        {"ping-pong", [](GifEditParams& p) { p.trim_end = 3, p.playback_order = GifPlaybackOrder::PingPong; },
         {0, 1, 2, 3, 2, 1}, {10, 10, 10, 10, 10, 10}},
        {"speed 2", [](GifEditParams& p) { p.speed = 2; }, {0, 1, 2, 3, 4, 5}, {5, 5, 5, 5, 5, 5}},
        {"skip 2", [](GifEditParams& p) { p.frame_skip = 2; }, {0, 2, 4}, {20, 20, 20}},
        {"max 5 fps", [](GifEditParams& p) { p.max_fps = 5; }, {1, 3, 5}, {20, 20, 20}},
        {"speed 4 carries the rounding on", [](GifEditParams& p) { p.speed = 4, p.trim_end = 3; }, {0, 1, 2, 3},
         {3, 2, 3, 2}},
        {"speed 4 after skip 2 of 10 cs", [](GifEditParams& p) { p.speed = 4, p.frame_skip = 2; }, {0, 2, 4},
         {5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifEditParams params;
        c.edit(params);
        auto result = run_engine({dir / "in.gif"}, dir / "work", params);
        ASSERT_TRUE(result.has_value()) << result.error();
        const Seen seen = seen_in(result->output.bytes, 6);
        EXPECT_EQ(seen.frames, c.frames);
        EXPECT_EQ(seen.delays, c.delays);
        EXPECT_EQ(result->dropped_for_min_delay, c.dropped);
        EXPECT_EQ(result->output.info.frame_count, c.frames.size());
        // The source facts describe the input before the edits, so they stay at 6 frames even when
        // a trim or a skip shortens the output.
        EXPECT_EQ(result->source.frame_count, 6u);
        EXPECT_TRUE(folder_empty(dir / "work"));
    }
}

TEST(GifEngine, GeometryEditsReachTheOutput) {
    TempDir dir;
    // The sides differ so that a swapped width and height would show in the results.
    write_file(dir / "in.gif", make_anim_gif({.width = 40, .height = 20, .frames = 2}));
    struct Case {
        const char* name;
        std::function<void(GifEditParams&)> edit;
        int width, height;
    };
    // From 40x20, a quarter turn swaps the sides, width 20 halves both, and a longest edge of 10
    // scales by a quarter to 10x5. The exact size ignores the ratio and gives 7x9.
    const Case cases[] = {
        {"crop", [](GifEditParams& p) { p.crop = GifCropRect{5, 2, 10, 8}; }, 10, 8},
        {"quarter turn", [](GifEditParams& p) { p.rotate_deg = 90; }, 20, 40},
        {"width", [](GifEditParams& p) { p.resize = GifResizeWidth{20}; }, 20, 10},
        {"max edge", [](GifEditParams& p) { p.resize = GifResizeMaxEdge{10}; }, 10, 5},
        {"exact", [](GifEditParams& p) { p.resize = GifResizeExact{7, 9}; }, 7, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifEditParams params;
        c.edit(params);
        auto result = run_engine({dir / "in.gif"}, dir / "work", params);
        ASSERT_TRUE(result.has_value()) << result.error();
        int w = 0, h = 0;
        // The two pointers receive the size of the logical screen, which a single frame need not
        // fill.
        decode_frames(result->output.bytes, &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(result->output.info.width, uint32_t(c.width));
    }
}

TEST(GifEngine, MergesASmallerClipFittedAndCentredBehindTheAnchor) {
    TempDir dir;
    const LoggedGifsicle gifsicle(dir);
    // The first clip sets the 400x300 screen, and the second differs in size and delay so that
    // fitting and timing can both be seen in the logged arguments.
    write_file(dir / "a.gif", make_anim_gif({.width = 400, .height = 300, .frames = 2, .loop = 0}));
    write_file(dir / "b.gif", make_anim_gif({.width = 200, .height = 200, .frames = 3, .delays = {4, 4, 4}}));
    auto result = run_engine({dir / "a.gif", dir / "b.gif"}, dir / "work", GifEditParams{});
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto runs = gifsicle.lines();
    ASSERT_EQ(runs.size(), 4u);  // two clips, the merge, the edit pass
    EXPECT_EQ(runs[0].find("--resize"), std::string::npos);
    // A 200x200 clip fits a 400x300 screen at the smaller of 400/200 = 2 and 300/200 = 1.5, so it
    // becomes 300x300. The width left over is 100, half of it on each side, hence the position
    // 50,0 in the merge.
    EXPECT_NE(runs[1].find("--resize 300x300 --resize-method=lanczos3"), std::string::npos) << runs[1];
    EXPECT_NE(runs[2].find("--merge --logical-screen 400x300"), std::string::npos) << runs[2];
    EXPECT_NE(runs[2].find("--disposal=background --position 0,0"), std::string::npos);
    EXPECT_NE(runs[2].find("--disposal=background --position 50,0"), std::string::npos);
    // Frame numbers start at 0 and the anchor holds that one, so the clips take #1-2 and #3-5.
    // Each keeps its own delay after the merge.
    EXPECT_NE(runs[3].find(" -d 10 #1-2 -d 4 #3-5 "), std::string::npos) << runs[3];

    int w = 0, h = 0;
    const auto frames = decode_frames(result->output.bytes, &w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    ASSERT_EQ(frames.size(), 5u);  // the anchor is not among them
    // The second clip's frames lie inside its fitted place, the first of them filling it.
    EXPECT_EQ(frame_index_of(frames[2].colour, 3), 0);
    EXPECT_EQ((std::array<int, 4>{frames[2].left, frames[2].top, frames[2].width, frames[2].height}),
              (std::array<int, 4>{50, 0, 300, 300}));
    // Later frames may be stored as just the area that changed, so only their bounds are checked:
    // from 50 to 50 + 300 = 350.
    for (size_t i = 3; i < frames.size(); ++i) {
        EXPECT_GE(frames[i].left, 50);
        EXPECT_LE(frames[i].left + frames[i].width, 350);
    }
    EXPECT_EQ(result->source.frame_count, 5u);
    // Two frames of 10 and three of 4 make 32 hundredths, or 320 ms. Five frames in that time are
    // 15.625 a second, expected below with one decimal as 15.6.
    EXPECT_EQ(result->source.total_ms, 320u);
    EXPECT_TRUE(result->source.has_transparency);  // the fitted clip leaves bars
    EXPECT_TRUE(result->source.has_loop);
    EXPECT_DOUBLE_EQ(result->source.avg_fps, 15.6);
    EXPECT_TRUE(folder_empty(dir / "work"));
}

TEST(GifEngine, RefusesBeforeAnyRunWhatItCannotDo) {
    TempDir dir;
    const LoggedGifsicle gifsicle(dir);
    // Each of these files is within the limit of 2000 frames per file, so only the sum 2000 + 2000
    // + 1 = 4001 can break the merged limit of 4000.
    write_file(dir / "2000.gif", make_anim_gif({.width = 2, .height = 2, .frames = 2000}));
    write_file(dir / "1.gif", make_anim_gif({.width = 2, .height = 2, .frames = 1}));
    write_file(dir / "300.gif", make_anim_gif({.width = 8, .height = 8, .frames = 300}));
    GifEditParams huge;
    // One frame of 4000x4000 is 16 million pixels, and 300 of them make 4.8 billion. The source
    // frames are only 8x8, so the budget has to be worked out from the edited size.
    huge.resize = GifResizeExact{4000, 4000};
    GifEditParams plain;
    struct Case {
        const char* name;
        std::vector<fs::path> inputs;
        GifEditParams params;
        std::string error;
    };
    const Case cases[] = {
        {"4001 merged frames", {dir / "2000.gif", dir / "2000.gif", dir / "1.gif"}, plain,
         "merged GIF exceeds maximum frame limit (4000 frames)"},
        {"2 gigapixels of frames", {dir / "300.gif"}, huge,
         "GIF frame data (300 frames of 4000x4000) exceeds the 2-gigapixel safety limit"},
        {"no input", {}, plain, "no input GIF provided"},
        {"missing input", {dir / "none.gif"}, plain,
         "cannot read " + (dir / "none.gif").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_engine(c.inputs, dir / "work", c.params);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        // The log is shared by all cases, so a run started by an earlier case would fail the later
        // ones as well.
        EXPECT_EQ(gifsicle.runs(), 0u);
    }
}

TEST(GifEngine, TargetSearchMeetsTheBudgetInFivePassesOrReturnsTheSmallest) {
    TempDir dir;
    const LoggedGifsicle gifsicle(dir);
    write_file(dir / "in.gif", make_panned_gif(coffee(), 120, 90, 8, 9));
    GifEditParams params;
    params.lossy = 7;

    params.target_bytes = 0;  // no target: one pass at the given settings
    auto none = run_engine({dir / "in.gif"}, dir / "work", params);
    ASSERT_TRUE(none.has_value()) << none.error();
    // The counts in this test are running totals: 1 after this call, 1 + 5 = 6 after the
    // unreachable target, and at most 6 + 5 = 11 after the last.
    EXPECT_EQ(gifsicle.runs(), 1u);
    EXPECT_EQ(none->effective_lossy, 7);
    EXPECT_TRUE(none->warnings.empty());

    params.target_bytes = 1;  // unreachable
    auto smallest = run_engine({dir / "in.gif"}, dir / "work", params);
    ASSERT_TRUE(smallest.has_value()) << smallest.error();
    EXPECT_EQ(gifsicle.runs(), 6u);
    EXPECT_EQ(smallest->warnings, std::vector<std::string>{"could not reach target size; returning smallest result"});
    // Qualities 80, 44, 26, 17 and 13 were tried; the smallest output need not be the last.
    const std::vector<uint16_t> tried{60, 151, 166, 174, 177};
    EXPECT_NE(std::find(tried.begin(), tried.end(), smallest->effective_lossy), tried.end()) << smallest->effective_lossy;

    // The budget is derived from the measured smallest output, so it can be reached whatever sizes
    // the installed gifsicle produces.
    params.target_bytes = smallest->output.bytes.size() * 2;  // reachable somewhere in between
    auto fit = run_engine({dir / "in.gif"}, dir / "work", params);
    ASSERT_TRUE(fit.has_value()) << fit.error();
    EXPECT_LE(gifsicle.runs(), 11u);
    EXPECT_LE(fit->output.bytes.size(), *params.target_bytes);
    EXPECT_TRUE(fit->warnings.empty());
    // A result larger than the smallest shows that the search used the room in the budget and did
    // not simply return the hardest compression.
    EXPECT_GT(fit->output.bytes.size(), smallest->output.bytes.size());
    EXPECT_TRUE(folder_empty(dir / "work"));
}

TEST(GifEngine, TheOutputCarriesNoXmp) {
    TempDir dir;
    const std::string xmp = "<x:xmpmeta><exif:GPSLatitude>48,51.5N</exif:GPSLatitude></x:xmpmeta>";
    write_file(dir / "in.gif", make_anim_gif({.frames = 2, .xmp = xmp}));
    const Bytes source = read_file(dir / "in.gif");
    // Makes sure the packet really is in the input in one piece; otherwise the searches in the
    // output would succeed without proving anything.
    ASSERT_NE(std::search(source.begin(), source.end(), xmp.begin(), xmp.end()), source.end());
    auto result = run_engine({dir / "in.gif"}, dir / "work", GifEditParams{});
    ASSERT_TRUE(result.has_value()) << result.error();
    const Bytes& out = result->output.bytes;
    // Two traces are looked for: a piece of the packet's text and the label of its application
    // block, which would give away a block that stayed after its content was changed.
    const std::string gps = "GPS", app = "XMP Data";
    EXPECT_EQ(std::search(out.begin(), out.end(), gps.begin(), gps.end()), out.end());
    EXPECT_EQ(std::search(out.begin(), out.end(), app.begin(), app.end()), out.end());
}

TEST(GifEngine, WorkFoldersArePrivate) {
    TempDir dir;
    ASSERT_TRUE(prepare_gif_work_dir(dir / "a" / "gif-tmp").has_value());
    // The mask leaves out the special bits such as setgid, which a folder may inherit, so only the
    // owner, group and other permissions are compared.
    EXPECT_EQ(fs::status(dir / "a" / "gif-tmp").permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directory(dir / "open");
    // An existing folder open to everyone is accepted, but its permissions are narrowed to the
    // owner's.
    fs::permissions(dir / "open", fs::perms::all);
    ASSERT_TRUE(prepare_gif_work_dir(dir / "open").has_value());
    EXPECT_EQ(fs::status(dir / "open").permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directory(dir / "elsewhere");
    // The link leads to a real folder and is still refused, so the check has to look at the link
    // itself and not follow it.
    fs::create_directory_symlink(dir / "elsewhere", dir / "planted");
    EXPECT_EQ(prepare_gif_work_dir(dir / "planted").error(), "cannot create GIF work directory: not a directory");

    EXPECT_EQ(gif_work_dir(dir.path(), "gif-tmp").value(), dir / "gif-tmp");
    // When the base folder is an error, the call does not pass the error on but falls back to a
    // folder of its own, whose parent is open to the owner alone.
    auto fallback = gif_work_dir(std::unexpected(std::string("no HOME")), "gif-tmp");
    ASSERT_TRUE(fallback.has_value()) << fallback.error();
    EXPECT_EQ(fallback->filename(), "gif-tmp");
    EXPECT_EQ(fs::status(fallback->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fallback->parent_path().filename().string().starts_with("morvane-"));
    EXPECT_EQ(gif_work_dir(std::unexpected(std::string()), "gif-tmp").value(), *fallback);  // one per process
}

}  // namespace
}  // namespace morvane::gif
