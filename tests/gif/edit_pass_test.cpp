// The edit pass's argument vectors, the frame-selection runs and their fallback, the lossy table
// and the frame-data budget: pure functions, no child process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gif/edit_pass.hpp"
#include "gif/gif_engine.hpp"
#include "gif/gifsicle_runner.hpp"

namespace morvane::gif {
namespace {

using Args = std::vector<std::string>;

// Starts every case from the same source: 100 x 50, three frames of 5 cs each. The callback
// changes only the parameters, so a row states just what differs from the defaults.
GifPassContext context(const std::function<void(GifEditParams&)>& edit, uint64_t frame_offset = 0) {
    GifPassContext ctx;
    ctx.input_arg = "in.gif";
    ctx.source.width = 100;
    ctx.source.height = 50;
    ctx.source.canvas_width = 100;
    ctx.source.canvas_height = 50;
    ctx.source.frame_count = 3;
    ctx.source.delays = {5, 5, 5};
    edit(ctx.params);
    ctx.frame_offset = frame_offset;
    // Must come after edit(), because the plan is computed from the parameters at this point. A
    // later change to ctx.params or ctx.source would leave the plan as it was.
    ctx.plan = build_gif_frame_plan(ctx.source.delays, ctx.params);
    return ctx;
}

Args args_of(const GifPassContext& ctx, uint16_t lossy = 0, std::optional<uint16_t> colors = std::nullopt) {
    return gifsicle_pass_args(ctx, lossy, colors, "out.gif");
}

// These four options open every expected vector, whatever the edit.
const Args kHead{"--no-warnings", "--no-comments", "--no-names", "--no-extensions"};

// Takes only the part that differs, so a row reads as the options its edit causes.
Args with_head(Args tail) {
    Args all = kHead;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// Order is part of the contract: transforms, loop option, optimisation level, lossy and colours,
// input, frame selection, output. gifsicle applies a frame selection to the input named before it,
// so the selection must follow "in.gif".
TEST(GifEditPass, BuildsTheArgumentVector) {
    struct Case {
        const char* name;
        GifPassContext ctx;
        uint16_t lossy;
        std::optional<uint16_t> colors;
        // The full vector after the shared head, so an extra, missing or misplaced argument fails
        // the row.
        Args want;
    };
    // Some rows worked out. A turn after a mirror equals the opposite turn before it, hence 90
    // with flip_h becomes --rotate-270. The crop {500, 10, 0, 999} is pulled to x 99 with width 1,
    // and its height is cut to 50 - 10 = 40. GIF loop counts store repeats, so three plays become
    // --loopcount=2. A frame offset of 1 shifts frames 0 to 2 to "#1-3" and forces a selection
    // even when nothing was edited.
    const Case cases[] = {
        {"nothing to do", context([](GifEditParams&) {}), 0, std::nullopt,
         with_head({"--same-loopcount", "-O3", "in.gif", "-o", "out.gif"})},
        {"single thread, lossy capped, colours clamped",
         [] {
             // Level 0 is raised to -O1. In the same row lossy 250 is capped at 200, and one
             // colour becomes two.
             auto c = context([](GifEditParams& p) { p.optimize_level = 0; });
             // single_thread belongs to the context and not to the parameters, so the edit
             // callback cannot reach it; it is set on the finished context instead.
             c.single_thread = true;
             return c;
         }(),
         250, uint16_t{1},
         with_head({"--threads=1", "--same-loopcount", "-O1", "--lossy=200", "--colors", "2", "--color-method=diversity",
                    "in.gif", "-o", "out.gif"})},
        {"flipH with 90 turns the other way", context([](GifEditParams& p) { p.flip_h = true, p.rotate_deg = 90; }), 0,
         std::nullopt,
         with_head({"--unoptimize", "--flip-horizontal", "--rotate-270", "--same-loopcount", "-O3", "in.gif", "-o",
                    "out.gif"})},
        {"both flips are a half turn", context([](GifEditParams& p) { p.flip_h = true, p.flip_v = true; }), 0, std::nullopt,
         with_head({"--unoptimize", "--rotate-180", "--same-loopcount", "-O3", "in.gif", "-o", "out.gif"})},
        {"44 degrees is no turn", context([](GifEditParams& p) { p.rotate_deg = 44; }), 0, std::nullopt,
         with_head({"--same-loopcount", "-O3", "in.gif", "-o", "out.gif"})},
        {"45 degrees is a quarter turn", context([](GifEditParams& p) { p.rotate_deg = 45; }), 0, std::nullopt,
         with_head({"--unoptimize", "--rotate-90", "--same-loopcount", "-O3", "in.gif", "-o", "out.gif"})},
        {"315 degrees is none", context([](GifEditParams& p) { p.rotate_deg = 315; }), 0, std::nullopt,
         with_head({"--same-loopcount", "-O3", "in.gif", "-o", "out.gif"})},
        {"crop of the whole source adds nothing",
         context([](GifEditParams& p) { p.crop = GifCropRect{0, 0, 100, 50}; }), 0, std::nullopt,
         with_head({"--same-loopcount", "-O3", "in.gif", "-o", "out.gif"})},
        {"crop beyond the width is pulled back",
         context([](GifEditParams& p) { p.crop = GifCropRect{500, 10, 0, 999}; }), 0, std::nullopt,
         with_head({"--unoptimize", "--crop", "99,10+1x40", "--same-loopcount", "-O3", "in.gif", "-o", "out.gif"})},
        {"resize width clamped", context([](GifEditParams& p) { p.resize = GifResizeWidth{9000}; }), 0, std::nullopt,
         with_head({"--unoptimize", "--resize-width", "8192", "--resize-method=lanczos3", "--same-loopcount", "-O3",
                    "in.gif", "-o", "out.gif"})},
        {"resize height 0 counts as 1", context([](GifEditParams& p) { p.resize = GifResizeHeight{0}; }), 0, std::nullopt,
         with_head({"--unoptimize", "--resize-height", "1", "--resize-method=lanczos3", "--same-loopcount", "-O3",
                    "in.gif", "-o", "out.gif"})},
        {"max edge", context([](GifEditParams& p) { p.resize = GifResizeMaxEdge{64}; }), 0, std::nullopt,
         with_head({"--unoptimize", "--resize-fit", "64x64", "--resize-method=lanczos3", "--same-loopcount", "-O3",
                    "in.gif", "-o", "out.gif"})},
        {"exact", context([](GifEditParams& p) { p.resize = GifResizeExact{30, 20}; }), 0, std::nullopt,
         with_head({"--unoptimize", "--resize", "30x20", "--resize-method=lanczos3", "--same-loopcount", "-O3", "in.gif",
                    "-o", "out.gif"})},
        {"loop forever", context([](GifEditParams& p) { p.loop_mode = GifLoopForever{}; }), 0, std::nullopt,
         with_head({"--loopcount=forever", "-O3", "in.gif", "-o", "out.gif"})},
        {"loop once", context([](GifEditParams& p) { p.loop_mode = GifLoopOnce{}; }), 0, std::nullopt,
         with_head({"--no-loopcount", "-O3", "in.gif", "-o", "out.gif"})},
        {"count 1 plays once", context([](GifEditParams& p) { p.loop_mode = GifLoopCount{1}; }), 0, std::nullopt,
         with_head({"--no-loopcount", "-O3", "in.gif", "-o", "out.gif"})},
        {"count 0 plays once", context([](GifEditParams& p) { p.loop_mode = GifLoopCount{0}; }), 0, std::nullopt,
         with_head({"--no-loopcount", "-O3", "in.gif", "-o", "out.gif"})},
        {"count 3 repeats twice", context([](GifEditParams& p) { p.loop_mode = GifLoopCount{3}; }), 0, std::nullopt,
         with_head({"--loopcount=2", "-O3", "in.gif", "-o", "out.gif"})},
        {"an active plan selects its frames", context([](GifEditParams& p) { p.playback_order = GifPlaybackOrder::Reverse; }),
         0, std::nullopt,
         with_head({"--unoptimize", "--same-loopcount", "-O3", "in.gif", "-d", "5", "#2-0", "-o", "out.gif"})},
        {"a merged input skips the anchor", context([](GifEditParams&) {}, 1), 0, std::nullopt,
         with_head({"--unoptimize", "--same-loopcount", "-O3", "in.gif", "-d", "5", "#1-3", "-o", "out.gif"})},
        {"explode: whole frames, not optimised",
         [] {
             // Exploding drops the -O option altogether, while the loop option is still written.
             auto c = context([](GifEditParams& p) { p.loop_mode = GifLoopOnce{}; });
             c.explode = true;
             return c;
         }(),
         0, std::nullopt, with_head({"--unoptimize", "--no-loopcount", "--explode", "in.gif", "-o", "out.gif"})},
    };
    for (const Case& c : cases) {
        // Puts the row's name into the failure message, since the comparison itself prints only
        // the two vectors.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(args_of(c.ctx, c.lossy, c.colors), c.want);
    }
}

TEST(GifEditPass, PathsStartingWithAnOptionOrSelectionCharacterGetDotSlash) {
    // gifsicle would read a leading "-" as an option and a leading "#" as a frame selection. "./"
    // names the same file without that first character.
    EXPECT_EQ(gifsicle_path_arg("-o.gif"), "./-o.gif");
    EXPECT_EQ(gifsicle_path_arg("#1.gif"), "./#1.gif");
    // Only the first character of the whole path counts, so a "-" after a slash needs no prefix.
    EXPECT_EQ(gifsicle_path_arg("/tmp/-x.gif"), "/tmp/-x.gif");
    EXPECT_EQ(gifsicle_path_arg("caf\xc3\xa9.gif"), "caf\xc3\xa9.gif");  // bytes as they are
}

TEST(GifEditPass, FrameSelectionsCollapseRunsAndRoundDelaysPastTheLimit) {
    // Holds a rising run at 5 cs and a falling one at 8 cs. Frame 2 appears in both, as it may
    // when playback goes forth and back.
    const std::vector<FrameDelay> entries{{0, 5}, {1, 5}, {2, 5}, {3, 8}, {2, 8}};
    EXPECT_EQ(frame_selection_args(entries), (Args{"-d", "5", "#0-2", "-d", "8", "#3-2"}));
    // A run of one frame is written without a range.
    EXPECT_EQ(frame_selection_args(std::vector<FrameDelay>{{4, 3}}), (Args{"-d", "3", "#4"}));
    // The step from 0 to 2 is more than one frame, so the run ends there despite the equal delay;
    // 2, 1, 0 then forms a falling run.
    EXPECT_EQ(frame_selection_args(std::vector<FrameDelay>{{0, 3}, {2, 3}, {1, 3}, {0, 3}}),
              (Args{"-d", "3", "#0", "-d", "3", "#2-0"}));
    // Alternating 3 and 4 cs: one run per frame; rounded up to even, all become 4 and one run.
    const std::vector<FrameDelay> alternating{{0, 3}, {1, 4}, {2, 3}, {3, 4}};
    // Four runs of three arguments each, "-d", the delay and the selection, make 12, and a limit
    // of 1000 leaves them alone.
    EXPECT_EQ(frame_selection_args(alternating, 1000).size(), 12u);
    EXPECT_EQ(frame_selection_args(alternating, 10), (Args{"-d", "4", "#0-3"}));
    // A limit of 0 forces the rounding. 65535 would round up to 65536, which no longer fits 16
    // bits, so it goes to 65534 instead. The delays still differ afterwards, so two runs remain:
    // the limit triggers rounding but does not refuse the list.
    EXPECT_EQ(frame_selection_args(std::vector<FrameDelay>{{0, 65535}, {1, 1}}, 0),
              (Args{"-d", "65534", "#0", "-d", "2", "#1"}));
}

TEST(GifEditPass, LossyForQualityFollowsTheTable) {
    struct Case {
        // An int, so that SCOPED_TRACE prints a number; a uint8_t would be streamed as a
        // character.
        int quality;
        uint16_t lossy;
        // Empty means that the palette is not reduced, which the rows expect from quality 86
        // upwards.
        std::optional<uint16_t> colors;
    };
    // The rows between the round values fit a straight line, rounded to the nearest integer.
    // Quality 79 lies 14/15 of the way from 65 to 80: 100 - 40 * 14/15 = 62.7 gives lossy 63, and
    // 128 + 64 * 14/15 = 187.7 gives 188 colours. Qualities up to 10 share one result, and 255
    // counts as 100.
    const Case cases[] = {{0, 180, 32},   {10, 180, 32},        {45, 150, 64},        {60, 113, 112},
                          {65, 100, 128}, {79, 63, 188},        {80, 60, 192},        {85, 43, 245},
                          {86, 39, {}},   {90, 25, std::nullopt}, {95, 13, std::nullopt}, {100, 0, std::nullopt},
                          {255, 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        const auto [lossy, colors] = gif_lossy_for_quality(uint8_t(c.quality));
        EXPECT_EQ(lossy, c.lossy);
        EXPECT_EQ(colors, c.colors);
    }
}

TEST(GifEditPass, BudgetRefusesOutputsBeyondTheLimitsAndTooMuchFrameData) {
    struct Case {
        const char* name;
        std::function<void(GifEditParams&)> edit;
        // Written straight into the source, so a row can claim 2000 frames without listing their
        // delays.
        uint64_t frames;
        std::string error;  // empty: accepted
    };
    // Three limits are met here: side length, pixels per frame and pixels over all frames. Height
    // 8192 on a 2:1 source gives 16384 x 8192, which breaks the first two, and the side length is
    // the one reported. 4000 x 2000 is 8 million pixels, so 250 frames make 2,000,000,000 and
    // pass, while 2000 frames make 16 billion and are refused.
    const Case cases[] = {
        {"plain", [](GifEditParams&) {}, 2000, ""},
        {"exact 8192 x 8192 is over 16 MP", [](GifEditParams& p) { p.resize = GifResizeExact{8192, 8192}; }, 1,
         "GIF frame pixel count (8192x8192) exceeds the 16 MP safety limit"},
        {"width 8192 keeps the 2:1 aspect", [](GifEditParams& p) { p.resize = GifResizeWidth{8192}; }, 1,
         "GIF frame pixel count (8192x4096) exceeds the 16 MP safety limit"},
        {"height 8192 makes the width too large", [](GifEditParams& p) { p.resize = GifResizeHeight{8192}; }, 1,
         "GIF dimensions 16384x8192 exceed the 8192px safety limit"},
        {"2000 frames of 4000 x 2000", [](GifEditParams& p) { p.resize = GifResizeExact{4000, 2000}; }, 2000,
         "GIF frame data (2000 frames of 4000x2000) exceeds the 2-gigapixel safety limit"},
        {"250 frames of 4000 x 2000 pass", [](GifEditParams& p) { p.resize = GifResizeExact{4000, 2000}; }, 250, ""},
        {"a turned crop", [](GifEditParams& p) { p.crop = GifCropRect{0, 0, 10, 40}, p.rotate_deg = 90; }, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifPassContext ctx = context(c.edit);
        // Only the count changes; the delays and the plan still describe three frames. The refusal
        // that names 2000 frames therefore depends on this field.
        ctx.source.frame_count = c.frames;
        const auto ok = check_gif_pass_budget(ctx);
        if (c.error.empty())
            EXPECT_TRUE(ok.has_value()) << ok.error();
        else
            EXPECT_EQ(ok.error(), c.error);
    }
    // The same 100 x 50 source, used below to check the planned size directly, without the budget
    // around it.
    GifInfo source = context([](GifEditParams&) {}).source;
    GifEditParams turned;
    // The crop is taken before the turn: 10 x 40 is cut out first, and the quarter turn swaps its
    // sides to 40 x 10.
    turned.crop = GifCropRect{0, 0, 10, 40};
    turned.rotate_deg = 90;
    const GifSize size = planned_gif_output_size(source, turned);
    EXPECT_EQ(size.width, 40u);
    EXPECT_EQ(size.height, 10u);
    GifEditParams fit;
    // A maximum edge only shrinks: 200 leaves the 100 x 50 source alone, whereas the fixed widths
    // above do enlarge it.
    fit.resize = GifResizeMaxEdge{200};
    EXPECT_EQ(planned_gif_output_size(source, fit).width, 100u);  // already fits
    // The longer side goes from 100 to 20, a factor of 0.2, so the height becomes 50 * 0.2 = 10.
    fit.resize = GifResizeMaxEdge{20};
    EXPECT_EQ(planned_gif_output_size(source, fit).height, 10u);
}

}  // namespace
}  // namespace morvane::gif
