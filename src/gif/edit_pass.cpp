// Geometry is worked out once (crop pulled inside the source, rotation snapped to quarter turns,
// a vertical flip as a horizontal flip and a half turn) and serves both the arguments and the
// planned output size of the budget check.
#include "gif/edit_pass.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "gif/gifsicle_runner.hpp"
#include "imaging/source_file.hpp"

namespace morvane::gif {
namespace {

// Plans one gifsicle run over a GIF, checks its pixel budget, builds its command line and carries
// it out. Geometry reduces crop, turn and flip to one normal form, which both the planned size and
// the arguments start from, so the budget is checked against the picture that will be asked for.
// The frame plan becomes runs of delay and frame-range arguments, shortened when they grow too
// long. The run writes to a temporary file, which is read back, parsed and removed whether or not
// the pass succeeds.
struct Geometry {
    bool crop = false;
    uint64_t x = 0, y = 0, w = 0, h = 0;  // effective crop (or the whole source)
    uint32_t rotation = 0;                // 0, 90, 180, 270 after the flip rule
    bool flip_h = false;
};

// Limits the crop to the source and brings the turn to 0, 90, 180 or 270. A source with a zero
// side skips the crop, since W - 1 would wrap.
Geometry geometry_of(const GifInfo& source, const GifEditParams& p) {
    Geometry g;
    const uint64_t W = source.width, H = source.height;
    g.w = W;
    g.h = H;
    if (p.crop && W > 0 && H > 0) {
        // The corner stays at most one pixel short of the edge, so the size limits below always
        // have room for 1: in a source 100 wide, x 150 and width 50 become x 99 and width 1.
        g.x = std::min<uint64_t>(p.crop->x, W - 1);
        g.y = std::min<uint64_t>(p.crop->y, H - 1);
        g.w = std::clamp<uint64_t>(p.crop->width, 1, W - g.x);
        g.h = std::clamp<uint64_t>(p.crop->height, 1, H - g.y);
        // A crop that covers the whole source counts as none, so by itself it does not force the
        // frames to be unpacked.
        g.crop = !(g.x == 0 && g.y == 0 && g.w == W && g.h == H);
    }
    uint32_t r = p.rotate_deg % 360;
    // Rounds to the nearest quarter turn, halves upwards: 130 gives 90, 135 gives 180, and 330
    // gives 360, which the last remainder brings back to 0.
    if (r % 90 != 0) r = ((r + 45) / 90 * 90) % 360;
    g.flip_h = p.flip_h;
    if (p.flip_v) {
        // Toggled rather than set, because flipping both ways cancels the mirror and leaves just
        // the half turn.
        g.flip_h = !g.flip_h;
        r = (r + 180) % 360;
    }
    g.rotation = r;
    return g;
}

// Used for the planned size and for the arguments alike, so both see the same limited value.
uint32_t side(uint32_t v) { return std::clamp<uint32_t>(v, 1, kMaxGifSide); }

bool resizes(const GifResizeSpec& r) { return !std::holds_alternative<GifResizeNone>(r); }

// Rounds to nearest but never to 0: a side of 3 scaled by 0.1 stays 1.
uint64_t round_scaled(uint64_t v, double s) { return std::max<uint64_t>(1, uint64_t(std::llround(double(v) * s))); }

// Adds one character per argument for the separator on a joined command line.
size_t args_chars(const std::vector<std::string>& args) {
    size_t n = 0;
    for (const auto& a : args) n += a.size() + 1;
    return n;
}

// Packs neighbouring entries with equal delay and frame numbers rising or falling by one into a
// single range. Frames 0, 1, 2 at delay 10 become -d 10 #0-2, and 2, 1, 0 become #2-0.
std::vector<std::string> selection_runs(std::span<const FrameDelay> entries) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < entries.size()) {
        size_t j = i + 1;
        int dir = 0;
        while (j < entries.size() && entries[j].delay_cs == entries[i].delay_cs) {
            const auto prev = entries[j - 1].frame, cur = entries[j].frame;
            // A repeated frame or a jump gives step 0 and ends the run. The prev > 0 test guards
            // the subtraction at frame 0.
            const int step = cur == prev + 1 ? 1 : (prev > 0 && cur == prev - 1 ? -1 : 0);
            // The first step fixes the direction, so 3, 4, 3 splits into #3-4 and #3.
            if (step == 0 || (dir != 0 && step != dir)) break;
            dir = step;
            ++j;
        }
        out.emplace_back("-d");
        out.push_back(std::to_string(entries[i].delay_cs));
        if (j - i == 1)
            out.push_back("#" + std::to_string(entries[i].frame));
        else
            out.push_back("#" + std::to_string(entries[i].frame) + "-" + std::to_string(entries[j - 1].frame));
        i = j;
    }
    return out;
}

}  // namespace

GifSize planned_gif_output_size(const GifInfo& source, const GifEditParams& params) {
    const Geometry g = geometry_of(source, params);
    uint64_t w = g.w, h = g.h;
    // Swapped before resizing, because the requested sides refer to the turned picture.
    if (g.rotation == 90 || g.rotation == 270) std::swap(w, h);
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, GifResizeWidth>) {
                const uint64_t m = side(r.width);
                // The other side follows in proportion: 400 x 300 at width 200 becomes 200 x 150.
                // h is computed first, while w still holds the old width.
                h = round_scaled(h, double(m) / double(w));
                w = m;
            } else if constexpr (std::is_same_v<R, GifResizeHeight>) {
                const uint64_t m = side(r.height);
                w = round_scaled(w, double(m) / double(h));
                h = m;
            } else if constexpr (std::is_same_v<R, GifResizeMaxEdge>) {
                const uint64_t m = side(r.max_edge);
                // Only shrinks: 1000 x 400 with an edge of 500 becomes 500 x 200, and a picture
                // that already fits is left alone.
                if (w > m || h > m) {
                    const double s = std::min(double(m) / double(w), double(m) / double(h));
                    w = std::min(m, round_scaled(w, s));
                    h = std::min(m, round_scaled(h, s));
                }
            } else if constexpr (std::is_same_v<R, GifResizeExact>) {
                w = side(r.width);
                h = side(r.height);
            }
        },
        params.resize);
    return {w, h};
}

std::expected<void, std::string> check_gif_frame_budget(uint64_t frames, uint64_t w, uint64_t h) {
    // Sides are at most 8192 and frames a few thousand: no product here can overflow 64 bits.
    if (frames * w * h > kMaxGifFrameDataPixels)
        return std::unexpected("GIF frame data (" + std::to_string(frames) + " frames of " + std::to_string(w) + "x" +
                               std::to_string(h) + ") exceeds the 2-gigapixel safety limit");
    return {};
}

std::expected<void, std::string> check_gif_pass_budget(const GifPassContext& ctx) {
    const GifSize out = planned_gif_output_size(ctx.source, ctx.params);
    if (auto ok = check_gif_frame_size(out.width, out.height); !ok) return ok;
    // A plan may repeat frames and so hold more entries than the source has frames; the larger
    // count is charged.
    const uint64_t frames = std::max<uint64_t>(ctx.source.frame_count + ctx.frame_offset, ctx.plan.entries.size());
    const uint64_t src_w = std::max(ctx.source.canvas_width, ctx.source.width);
    const uint64_t src_h = std::max(ctx.source.canvas_height, ctx.source.height);
    // The larger of the two areas is charged, so shrinking does not make a huge source cheap: 300
    // frames of 1000 x 1000 count as 300 million pixels even when the output is 100 x 100.
    if (out.width * out.height > src_w * src_h) return check_gif_frame_budget(frames, out.width, out.height);
    return check_gif_frame_budget(frames, src_w, src_h);
}

// Delays are kept exactly while the arguments fit the limit. Beyond it they are made even, so that
// neighbours such as 7 and 8 become equal and can share a range.
std::vector<std::string> frame_selection_args(std::span<const FrameDelay> entries, size_t limit) {
    std::vector<std::string> args = selection_runs(entries);
    if (args_chars(args) <= limit) return args;
    std::vector<FrameDelay> even(entries.begin(), entries.end());
    // Rounds odd delays up: 7 becomes 8, and 8 stays. The clamp lifts 0 to 2 and brings 65535,
    // which would round to 65536, back within 16 bits.
    for (auto& e : even) e.delay_cs = uint16_t(std::clamp<uint32_t>((e.delay_cs + 1u) & ~1u, 2, 65'534));
    return selection_runs(even);
}

// The order of the arguments matters to gifsicle: frame selections apply to the input named before
// them, and each delay to the selections after it.
std::vector<std::string> gifsicle_pass_args(const GifPassContext& ctx, uint16_t lossy,
                                            std::optional<uint16_t> colors, const std::string& output_arg) {
    const GifEditParams& p = ctx.params;
    // No extensions: gifsicle would otherwise carry XMP (GPS included) over to the output.
    std::vector<std::string> args{"--no-warnings", "--no-comments", "--no-names", "--no-extensions"};
    if (ctx.single_thread) args.emplace_back("--threads=1");
    Geometry g = geometry_of(ctx.source, p);
    // Optimised frames may store just the changed pixels, so they are made whole before being
    // cropped, turned, resized or picked out of sequence.
    if (ctx.explode || ctx.whole_frames || resizes(p.resize) || ctx.frame_offset == 1 || g.crop || ctx.plan.active ||
        g.rotation != 0 || g.flip_h) {
        args.emplace_back("--unoptimize");
        if (g.crop)
            args.insert(args.end(), {"--crop", std::to_string(g.x) + "," + std::to_string(g.y) + "+" +
                                                   std::to_string(g.w) + "x" + std::to_string(g.h)});
        if (g.flip_h) {
            args.emplace_back("--flip-horizontal");
            // The geometry means turn first, then mirror. Mirroring first gives the same picture
            // if the turn is reversed, so 90 becomes 270, 270 becomes 90 and 180 stays.
            if (g.rotation != 0) g.rotation = 360 - g.rotation;
        }
        if (g.rotation == 90) args.emplace_back("--rotate-90");
        if (g.rotation == 180) args.emplace_back("--rotate-180");
        if (g.rotation == 270) args.emplace_back("--rotate-270");
    }
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, GifResizeWidth>) {
                args.insert(args.end(), {"--resize-width", std::to_string(side(r.width))});
            } else if constexpr (std::is_same_v<R, GifResizeHeight>) {
                args.insert(args.end(), {"--resize-height", std::to_string(side(r.height))});
            } else if constexpr (std::is_same_v<R, GifResizeMaxEdge>) {
                const std::string m = std::to_string(side(r.max_edge));
                args.insert(args.end(), {"--resize-fit", m + "x" + m});
            } else if constexpr (std::is_same_v<R, GifResizeExact>) {
                args.insert(args.end(), {"--resize", std::to_string(side(r.width)) + "x" + std::to_string(side(r.height))});
            }
            if constexpr (!std::is_same_v<R, GifResizeNone>) args.emplace_back("--resize-method=lanczos3");
        },
        p.resize);
    std::visit(
        [&](const auto& loop) {
            using L = std::decay_t<decltype(loop)>;
            if constexpr (std::is_same_v<L, GifLoopKeep>) args.emplace_back("--same-loopcount");
            if constexpr (std::is_same_v<L, GifLoopForever>) args.emplace_back("--loopcount=forever");
            if constexpr (std::is_same_v<L, GifLoopOnce>) args.emplace_back("--no-loopcount");
            if constexpr (std::is_same_v<L, GifLoopCount>) {
                // The count given to gifsicle is of repeats after the first showing, so 3 plays
                // become --loopcount=2 and a single play needs no loop at all.
                if (loop.times > 1)
                    args.push_back("--loopcount=" + std::to_string(loop.times - 1));
                else
                    args.emplace_back("--no-loopcount");
            }
        },
        p.loop_mode);
    // Exploded or whole frames are written without -O, which could reduce them to partial frames
    // again.
    if (ctx.explode)
        args.emplace_back("--explode");
    else if (!ctx.whole_frames)
        args.push_back("-O" + std::to_string(std::clamp<int>(p.optimize_level, 1, 3)));
    if (lossy > 0) args.push_back("--lossy=" + std::to_string(std::min<uint16_t>(lossy, 200)));
    if (colors) {
        args.insert(args.end(), {"--colors", std::to_string(std::clamp<uint16_t>(*colors, 2, 256))});
        args.emplace_back("--color-method=diversity");
    }
    args.push_back(ctx.input_arg);
    if (ctx.frame_offset == 1 || ctx.plan.active) {
        std::vector<FrameDelay> entries = ctx.plan.entries;
        // Shifts a copy of the entries, leaving the plan in the context as it was for another
        // pass.
        for (auto& e : entries) e.frame += ctx.frame_offset;
        auto frames = frame_selection_args(entries);
        args.insert(args.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
    }
    args.emplace_back("-o");
    args.push_back(output_arg);
    return args;
}

std::expected<GifPassOutput, std::string> run_gifsicle_pass(const GifPassContext& ctx, uint16_t lossy,
                                                            std::optional<uint16_t> colors) {
    const std::filesystem::path out = temp_gif_path(ctx.work_dir, "gif-out");
    // Removes the temporary file on each way out, early error returns included. It holds a
    // reference to the path, so it must be declared after it; being declared before the opened
    // file, it is destroyed after that one.
    struct Remove {
        const std::filesystem::path& path;
        ~Remove() {
            std::error_code ignored;
            // The error_code form does not throw on a failed removal, for instance when gifsicle
            // never created the file.
            std::filesystem::remove(path, ignored);
        }
    } remove_after{out};
    const std::vector<std::string> args = gifsicle_pass_args(ctx, lossy, colors, gifsicle_path_arg(out));
    if (auto ran = run_gifsicle(args, ctx.cancel, ctx.timeout_s); !ran) return std::unexpected(ran.error());
    auto opened = imaging::open_user_file(out);
    if (!opened) return std::unexpected("failed to read gifsicle output: " + opened.error());
    auto bytes = imaging::read_opened_file(*opened);
    if (!bytes) return std::unexpected("failed to read gifsicle output: " + bytes.error());
    if (bytes->empty()) return std::unexpected(std::string("gifsicle produced an empty file"));
    // Parsed before the bytes are moved into the result, so output that does not parse as a GIF is
    // an error here and not for the caller.
    auto info = parse_gif_blocks(*bytes);
    if (!info) return std::unexpected(info.error());
    return GifPassOutput{std::move(*bytes), std::move(*info)};
}

}  // namespace morvane::gif
