// Merging reads and checks every input (frame limit, size budget) before the first re-encoder
// run, so a request that cannot be done costs no child process.
#include "gif/gif_engine.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "gif/gif_compose.hpp"
#include "gif/gifsicle_runner.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/source_file.hpp"

namespace morvane::gif {

// Turns one or several GIFs into a single edited GIF or into one file per frame, with gifsicle
// doing the encoding in child processes. Both ways start in prepare_gif_pass, which readies the
// work folder, reads or merges the inputs, plans the frames, checks the budgets and composes
// frames where needed. The resulting context then feeds one run, a bounded search for a target
// size, or an explode run. Temporary files belong to a TempFiles object in the calling function,
// so they last until its runs are over.
const std::array<uint8_t, 43> kTransparentAnchorGif = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x09, 0x02, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

namespace {

constexpr uint8_t kFirstTargetQuality = 80;
// Each attempt is a full gifsicle run, so this bounds the cost; the search may stop before it has
// narrowed the range to one quality.
constexpr int kTargetAttempts = 5;

// Sticks at the largest value instead of wrapping, so summed durations and sizes cannot turn
// small.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint16_t round_u16(double v) { return uint16_t(std::lround(v)); }

// Deletes what the engine made, whatever the outcome.
class TempFiles {
public:
    TempFiles() = default;
    // A copy would delete the same files when it died, while the original still needed them.
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;
    ~TempFiles() {
        for (const auto& p : paths_) remove(p);
    }
    // Takes a path before the file exists, so a run that fails halfway still has its partial
    // output removed.
    std::filesystem::path add(std::filesystem::path p) {
        paths_.push_back(p);
        return p;
    }
    // Errors are ignored: a file may never have been written, or may have been removed early and
    // come round again in the destructor.
    static void remove(const std::filesystem::path& p) {
        std::error_code ignored;
        std::filesystem::remove(p, ignored);
    }

private:
    std::vector<std::filesystem::path> paths_;
};

struct MergeInput {
    std::filesystem::path path;
    GifInfo info;
    uint32_t width = 0, height = 0;  // fitted size on the canvas
    // Offset that centres the fitted clip on the canvas.
    uint32_t x = 0, y = 0;
};

struct Prepared {
    std::filesystem::path input;
    GifInfo source;
    // Added because plan indexes count from the first real frame: a merged file has the anchor at
    // 0, so its real frames start at 1.
    uint64_t frame_offset = 0;
};

// Works in two passes over the inputs. The first reads facts only, fits each clip to the canvas
// and checks limits; the second unpacks each clip with its own gifsicle run, and a last run joins
// them behind the anchor. The returned facts describe the merged frames without the anchor, which
// is why the offset is 1.
std::expected<Prepared, std::string> merge_inputs(std::span<const std::filesystem::path> inputs,
                                                  const std::filesystem::path& work, const imaging::CancelFlag& cancel,
                                                  uint32_t timeout_s, TempFiles& temps, bool& colours_reduced) {
    std::vector<MergeInput> clips;
    GifInfo merged;
    uint64_t total_ms = 0, size = 0;
    uint16_t colors = 0;
    bool transparency = false;
    for (const auto& path : inputs) {
        if (imaging::cancel_requested(cancel)) return std::unexpected(std::string("cancelled"));
        // The mapping ends with this iteration; only the parsed facts are kept, and a clip that
        // needs composing is mapped again later.
        auto mapped = map_gif_file(path);
        if (!mapped) return std::unexpected(mapped.error());
        auto info = parse_gif_blocks(mapped->bytes());
        if (!info) return std::unexpected(info.error());
        merged.delays.insert(merged.delays.end(), info->delays.begin(), info->delays.end());
        if (merged.delays.size() > kMaxMergedGifFrames)
            return std::unexpected(std::string("merged GIF exceeds maximum frame limit (4000 frames)"));
        total_ms = saturating_add(total_ms, info->total_ms);
        size = saturating_add(size, info->size);
        colors = std::max(colors, info->colors);
        // Moves the facts out of info, so everything read from it directly has to come before this
        // line.
        MergeInput clip{path, std::move(*info)};
        // The first input sets the canvas size and the loop behaviour for the whole merge.
        if (clips.empty()) {
            merged.width = clip.info.width;
            merged.height = clip.info.height;
            merged.has_loop = clip.info.has_loop;
            merged.loop_count = clip.info.loop_count;
        }
        const uint32_t W0 = merged.width, H0 = merged.height, w = clip.info.width, h = clip.info.height;
        if (w != W0 || h != H0) {
            // The smaller ratio fits the whole clip without distortion: a 400x100 clip on a
            // 200x200 canvas gets 0.5, becomes 200x50 and sits at 0,75.
            const double s = std::min(double(W0) / double(w), double(H0) / double(h));
            // Rounding could give a very thin clip a side of 0 or push a side past the canvas, so
            // both sides are held between 1 and the canvas size.
            clip.width = std::min<uint32_t>(std::max<uint32_t>(uint32_t(std::lround(w * s)), 1), W0);
            clip.height = std::min<uint32_t>(std::max<uint32_t>(uint32_t(std::lround(h * s)), 1), H0);
            clip.x = (W0 - clip.width) / 2;
            clip.y = (H0 - clip.height) / 2;
            transparency = true;
        } else {
            clip.width = w;
            clip.height = h;
            transparency = clip.info.has_transparency;
        }
        // Frames may reach past the logical screen, so the larger of screen and canvas counts as
        // the source size.
        const uint64_t src_px = uint64_t(std::max(clip.info.canvas_width, w)) * std::max(clip.info.canvas_height, h);
        const uint64_t fit_px = uint64_t(clip.width) * clip.height;
        const bool larger_fit = fit_px > src_px;
        // The clip's run holds frames at source size and at fitted size, so the budget is checked
        // against whichever has more pixels.
        if (auto ok = check_gif_frame_budget(clip.info.frame_count, larger_fit ? clip.width : std::max(clip.info.canvas_width, w),
                                             larger_fit ? clip.height : std::max(clip.info.canvas_height, h));
            !ok)
            return std::unexpected(ok.error());
        clips.push_back(std::move(clip));
    }
    // The joined file is checked as well, since clips that pass one by one can exceed the budget
    // together; the 1 is the anchor frame.
    if (auto ok = check_gif_frame_budget(merged.delays.size() + 1, merged.width, merged.height); !ok)
        return std::unexpected(ok.error());

    std::vector<std::string> merge_args{"--no-warnings", "--no-comments", "--no-names", "--merge", "--logical-screen",
                                        std::to_string(merged.width) + "x" + std::to_string(merged.height)};
    const std::filesystem::path anchor = temps.add(temp_gif_path(work, "gif-merge-anchor"));
    // Collected apart because the clips must follow the anchor on the command line.
    std::vector<std::string> clip_args;
    for (const MergeInput& clip : clips) {
        // Every merged frame restores to background, so a clip whose frames lean on the frames
        // before them is composed first.
        std::filesystem::path input = clip.path;
        std::optional<std::filesystem::path> composed;
        // Passing true treats the frames as chosen, so any clip that is not self-contained is
        // composed, as is one reaching past its screen.
        if (gif_needs_composing(clip.info, true)) {
            if (imaging::cancel_requested(cancel)) return std::unexpected(std::string("cancelled"));
            auto mapped = map_gif_file(clip.path);
            if (!mapped) return std::unexpected(mapped.error());
            composed = temps.add(temp_gif_path(work, "gif-merge-composed"));
            auto made = write_composed_gif(mapped->bytes(), clip.info, *composed, cancel);
            if (!made) return std::unexpected(made.error());
            colours_reduced |= made->colours_reduced;
            input = *composed;
        }
        const std::filesystem::path out = temps.add(temp_gif_path(work, "gif-merge-clip"));
        std::vector<std::string> args{"--no-warnings", "--no-comments", "--no-names", "--unoptimize"};
        // A clip already at its target size skips the resampling.
        if (clip.width != clip.info.width || clip.height != clip.info.height)
            args.insert(args.end(), {"--resize", std::to_string(clip.width) + "x" + std::to_string(clip.height),
                                     "--resize-method=lanczos3"});
        args.insert(args.end(), {gifsicle_path_arg(input), "-o", gifsicle_path_arg(out)});
        auto ran = run_gifsicle(args, cancel, timeout_s);
        // Removed as soon as the run ends, even a failed one, so composed copies do not pile up on
        // disk while the other clips are processed.
        if (composed) TempFiles::remove(*composed);
        if (!ran) return std::unexpected(ran.error());
        // gifsicle applies these options to the input named after them, so each clip's disposal
        // and position must come before its own path.
        clip_args.insert(clip_args.end(), {"--disposal=background", "--position",
                                           std::to_string(clip.x) + "," + std::to_string(clip.y), gifsicle_path_arg(out)});
    }
    if (auto ok = write_gif_work_file(anchor, kTransparentAnchorGif); !ok)
        return std::unexpected("cannot write transparent anchor GIF: " + ok.error());
    // The anchor goes first and so becomes frame 0 of the merged file.
    merge_args.push_back(gifsicle_path_arg(anchor));
    merge_args.insert(merge_args.end(), clip_args.begin(), clip_args.end());
    const std::filesystem::path merged_path = temps.add(temp_gif_path(work, "gif-merged"));
    merge_args.insert(merge_args.end(), {"-o", gifsicle_path_arg(merged_path)});
    if (auto ran = run_gifsicle(merge_args, cancel, timeout_s); !ran) return std::unexpected(ran.error());

    merged.frame_count = merged.delays.size();
    merged.total_ms = total_ms;
    // Rounded to one decimal: 7 frames in 900 ms give 7.8. A total of 0 ms would divide by zero,
    // so it reports 0.
    merged.avg_fps = total_ms == 0 ? 0.0 : std::round(double(merged.frame_count) * 1000.0 / double(total_ms) * 10.0) / 10.0;
    merged.size = size;
    merged.colors = std::max<uint16_t>(colors, 2);
    merged.has_transparency = transparency;
    // self_contained_frames stays true: every merged frame restores to background, and each
    // clip's frames were composed where they needed it.
    merged.canvas_width = merged.width;
    merged.canvas_height = merged.height;
    return Prepared{merged_path, std::move(merged), 1};
}

// Creates one private folder per process, on first use. The outcome is kept either way: after a
// failure each later call returns the same error text and an empty path, without another attempt.
std::filesystem::path& process_private_root(std::string& error) {
    static std::once_flag once;
    static std::filesystem::path root;
    static std::string failure;
    std::call_once(once, [] {
        std::error_code ec;
        std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        // mkdtemp needs the six trailing X characters and overwrites them in place, so the pattern
        // must be a writable string.
        std::string pattern = (tmp / "morvane-XXXXXX").native();
        if (::mkdtemp(pattern.data()))
            root = pattern;
        else
            failure = std::strerror(errno);
    });
    error = failure;
    return root;
}

}  // namespace

std::expected<void, std::string> write_gif_work_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(std::string(std::strerror(errno)));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so a full disk shows up in the check below and not after success
    // has been returned.
    out.close();
    if (!out) return std::unexpected(std::string("write failed"));
    return {};
}

// Maps one quality number to a lossy level and a colour limit, in bands that are linear inside and
// meet closely at their edges. Lossy falls from 180 at quality 10 to 0 at 100, while colours rise
// from 32 until the limit disappears at 86. Quality 55, for example, gives lossy 150 - 50 * 10 /
// 20 = 125 and 64 + 64 * 10 / 20 = 96 colours.
std::pair<uint16_t, std::optional<uint16_t>> gif_lossy_for_quality(uint8_t quality) {
    // Held as a double so that the divisions below keep their fractions.
    const double q = std::clamp<int>(quality, 10, 100);
    const auto colours = [](double c) -> std::optional<uint16_t> { return uint16_t(std::clamp<long>(std::lround(c), 16, 256)); };
    if (q >= 90) return {round_u16(25 - 2.5 * (q - 90)), std::nullopt};
    if (q >= 86) return {round_u16(60 - 3.5 * (q - 80)), std::nullopt};
    if (q >= 80) return {round_u16(60 - 3.5 * (q - 80)), colours(192 + 64 * (q - 80) / 6)};
    if (q >= 65) return {round_u16(100 - 40 * (q - 65) / 15), colours(128 + 64 * (q - 65) / 15)};
    if (q >= 45) return {round_u16(150 - 50 * (q - 45) / 20), colours(64 + 64 * (q - 45) / 20)};
    return {round_u16(180 - 30 * (q - 10) / 35), colours(32 + 32 * (q - 10) / 35)};
}

// Only names the folder; prepare_gif_work_dir creates it. Without a cache folder its error is
// dropped and the process's private folder serves as the parent.
std::expected<std::filesystem::path, std::string> gif_work_dir(
    const std::expected<std::filesystem::path, std::string>& cache_dir, std::string_view name) {
    if (cache_dir) return *cache_dir / name;
    std::string error;
    const std::filesystem::path& root = process_private_root(error);
    if (root.empty()) return std::unexpected("cannot create GIF work directory: " + error);
    return root / name;
}

std::expected<void, std::string> prepare_gif_work_dir(const std::filesystem::path& dir) {
    const auto fail = [](std::string cause) { return std::unexpected("cannot create GIF work directory: " + cause); };
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail(ec.message());
    // An existing folder is accepted here and judged by the checks that follow.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path is refused as not being a
    // directory, even when it points to one.
    if (::lstat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail("not a directory");
    if (st.st_uid != ::geteuid()) return fail("owned by another user");
    // An earlier folder with other permissions is narrowed to its owner. The ownership test comes
    // first, so a folder of another user is refused, not altered.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail(std::strerror(errno));
    return {};
}

namespace {

// The inputs read (merged when several), planned and checked against the budgets: the context of
// the one edit pass. A single input is composed first when the pass would choose among frames
// that lean on one another, or `split` is set (the splitter takes every frame alone). Work files
// go to `temps`, which must outlive the pass.
std::expected<GifPassContext, std::string> prepare_gif_pass(std::span<const std::filesystem::path> inputs,
                                                            const std::filesystem::path& work_dir,
                                                            const GifEditParams& params, bool single_thread,
                                                            const imaging::CancelFlag& cancel, uint32_t timeout_s,
                                                            bool split, TempFiles& temps, bool& colours_reduced) {
    if (inputs.empty()) return std::unexpected(std::string("no input GIF provided"));
    if (auto ok = prepare_gif_work_dir(work_dir); !ok) return std::unexpected(ok.error());

    Prepared prepared;
    // Keeps the single input mapped past the parse, because whether it must be composed is known
    // only once the plan exists.
    std::optional<MappedGif> single;
    if (inputs.size() == 1) {
        auto mapped = map_gif_file(inputs.front());
        if (!mapped) return std::unexpected(mapped.error());
        auto info = parse_gif_blocks(mapped->bytes());
        if (!info) return std::unexpected(info.error());
        prepared = Prepared{inputs.front(), std::move(*info), 0};
        single = std::move(*mapped);
    } else {
        auto merged = merge_inputs(inputs, work_dir, cancel, timeout_s, temps, colours_reduced);
        if (!merged) return std::unexpected(merged.error());
        prepared = std::move(*merged);
    }

    GifPassContext ctx;
    ctx.timeout_s = timeout_s;
    ctx.input_arg = gifsicle_path_arg(prepared.input);
    ctx.work_dir = work_dir;
    ctx.params = params;
    // Has to precede the move of prepared.source into the context, which takes the delays with it.
    ctx.plan = build_gif_frame_plan(prepared.source.delays, params);
    ctx.frame_offset = prepared.frame_offset;
    ctx.cancel = cancel;
    ctx.single_thread = single_thread;
    ctx.source = std::move(prepared.source);
    // Checked before composing, so work over the budget fails without writing a full-size
    // temporary GIF.
    if (auto ok = check_gif_pass_budget(ctx); !ok) return std::unexpected(ok.error());

    const bool frames_chosen = split || !keeps_every_frame_in_order(ctx.plan, ctx.source.frame_count);
    // Merged inputs skip this, as merge_inputs has already composed the clips that needed it.
    if (single && gif_needs_composing(ctx.source, frames_chosen)) {
        const std::filesystem::path composed = temps.add(temp_gif_path(work_dir, "gif-composed"));
        auto made = write_composed_gif(single->bytes(), ctx.source, composed, cancel);
        if (!made) return std::unexpected(made.error());
        colours_reduced |= made->colours_reduced;
        ctx.input_arg = gifsicle_path_arg(composed);
        // The context now points at the composed file, so its facts must follow: no frame passes
        // the screen and each stands alone. The size stays that of the original input, which is
        // what the result reports.
        ctx.source.canvas_width = ctx.source.width;
        ctx.source.canvas_height = ctx.source.height;
        ctx.source.self_contained_frames = true;
    }
    return ctx;
}

}  // namespace

// Without a target size, runs the pass once with the requested lossy level and colours. With one,
// those two settings are ignored: each attempt derives its own pair from a quality, and the best
// fitting output wins.
std::expected<GifEngineResult, std::string> gif_merge_export(std::span<const std::filesystem::path> inputs,
                                                             const std::filesystem::path& work_dir,
                                                             const GifEditParams& params, bool single_thread,
                                                             const imaging::CancelFlag& cancel, uint32_t timeout_s) {
    // Declared before the context and the runs, so it is destroyed after them and the input stays
    // on disk throughout.
    TempFiles temps;
    bool colours_reduced = false;
    auto prepared = prepare_gif_pass(inputs, work_dir, params, single_thread, cancel, timeout_s, false, temps,
                                     colours_reduced);
    if (!prepared) return std::unexpected(prepared.error());
    GifPassContext& ctx = *prepared;

    GifEngineResult result;
    result.dropped_for_min_delay = ctx.plan.dropped;
    if (colours_reduced) result.warnings.emplace_back(kComposedColoursReducedWarning);
    // A target of 0 counts as no target.
    if (!params.target_bytes || *params.target_bytes == 0) {
        const uint16_t lossy = std::min<uint16_t>(params.lossy, 200);
        std::optional<uint16_t> colors;
        if (params.colors) colors = std::clamp<uint16_t>(*params.colors, 2, 256);
        auto out = run_gifsicle_pass(ctx, lossy, colors);
        if (!out) return std::unexpected(out.error());
        result.output = std::move(*out);
        result.effective_lossy = lossy;
        result.effective_colors = colors;
    } else {
        const uint64_t target = *params.target_bytes;
        // One output can be both the smallest and the best fit: share it rather than copy it.
        struct Kept {
            std::shared_ptr<GifPassOutput> out;
            int quality = 0;
            uint16_t lossy = 0;
            std::optional<uint16_t> colors;
        };
        // The highest quality that fits, and the smallest output so far as the fallback when none
        // fits.
        std::optional<Kept> best, smallest;
        // Inclusive bounds of the qualities still worth trying.
        int lo = 10, hi = 100;
        for (int attempt = 0; attempt < kTargetAttempts; ++attempt) {
            // Bisects after the first guess, taking a higher quality to mean a larger file. If
            // only qualities up to 70 fit, the tries are 80, 44, 62, 71 and 66, and the output for
            // 66 is returned.
            const int q = attempt == 0 ? kFirstTargetQuality : (lo + hi) / 2;
            const auto [lossy, colors] = gif_lossy_for_quality(uint8_t(q));
            auto out = run_gifsicle_pass(ctx, lossy, colors);
            // A failed or cancelled run ends the whole search, even when an earlier attempt
            // already fitted.
            if (!out) return std::unexpected(out.error());
            const Kept kept{std::make_shared<GifPassOutput>(std::move(*out)), q, lossy, colors};
            const uint64_t len = kept.out->bytes.size();
            if (!smallest || len < smallest->out->bytes.size()) smallest = kept;
            if (len > target) {
                // No lower quality is left to try.
                if (q <= lo) break;
                hi = q - 1;
            } else {
                if (!(best && best->quality > q)) best = kept;
                if (q >= hi) break;
                lo = q + 1;
            }
        }
        const std::optional<Kept>& chosen = best ? best : smallest;
        if (!chosen) return std::unexpected(std::string("target size search produced no output"));
        // The caller still gets the smallest output, with a warning that the target was missed.
        if (!best) result.warnings.emplace_back(kTargetUnreachableWarning);
        // Empties the output that best and smallest may share, so neither may be read for its
        // bytes after this.
        result.output = std::move(*chosen->out);
        result.effective_lossy = chosen->lossy;
        result.effective_colors = chosen->colors;
    }
    // Moved only now, because every pass above reads the source facts through the context.
    result.source = std::move(ctx.source);
    return result;
}

// Writes each planned frame to its own file, named from the prefix. It prepares with split set, so
// frames that lean on earlier ones are composed even when the plan keeps them all in order.
std::expected<void, std::string> gif_merge_explode(std::span<const std::filesystem::path> inputs,
                                                   const std::filesystem::path& work_dir, const GifEditParams& params,
                                                   const imaging::CancelFlag& cancel, uint32_t timeout_s,
                                                   const std::filesystem::path& output_prefix) {
    TempFiles temps;
    bool colours_reduced = false;  // the frame files carry no warnings
    auto ctx = prepare_gif_pass(inputs, work_dir, params, false, cancel, timeout_s, true, temps, colours_reduced);
    if (!ctx) return std::unexpected(ctx.error());
    std::optional<uint16_t> colors;
    if (params.colors) colors = std::clamp<uint16_t>(*params.colors, 2, 256);
    const uint16_t lossy = std::min<uint16_t>(params.lossy, 200);
    // gifsicle names exploded files by their frame number in its input, so one run keeps the
    // order only while the plan takes frames in rising order, each once. Reversed or repeated
    // frames are written to an edited GIF first and exploded by a second run.
    const auto& entries = ctx->plan.entries;
    // Looks for a neighbour that does not rise. Frames 0 2 5 pass; the ping-pong order 0 1 2 1
    // fails at the last step, and an empty or one-entry plan passes.
    const bool rising = std::ranges::adjacent_find(entries, [](const FrameDelay& a, const FrameDelay& b) {
                            return b.frame <= a.frame;
                        }) == entries.end();
    if (rising) {
        ctx->explode = true;
        const auto args = gifsicle_pass_args(*ctx, lossy, colors, gifsicle_path_arg(output_prefix));
        if (auto ran = run_gifsicle(args, cancel, timeout_s); !ran) return std::unexpected(ran.error());
        return {};
    }
    // Whole frames in the staged GIF too: the explode run may fail to unoptimise frames with
    // colour tables of their own, and would then write the optimiser's partial frames.
    ctx->whole_frames = true;
    const std::filesystem::path staged = temps.add(temp_gif_path(work_dir, "gif-split-src"));
    if (auto ran = run_gifsicle(gifsicle_pass_args(*ctx, lossy, colors, gifsicle_path_arg(staged)), cancel, timeout_s); !ran)
        return std::unexpected(ran.error());
    // Names no lossy level, colours or frame selection: the staged file already carries those
    // edits, and this run only splits it.
    const std::vector<std::string> explode{"--no-warnings", "--no-comments", "--no-names", "--no-loopcount", "--unoptimize",
                                           "--explode", gifsicle_path_arg(staged), "-o", gifsicle_path_arg(output_prefix)};
    if (auto ran = run_gifsicle(explode, cancel, timeout_s); !ran) return std::unexpected(ran.error());
    return {};
}

// A non-empty list takes precedence, and the single path is then ignored.
std::vector<std::filesystem::path> gif_job_inputs(const std::string& input, std::span<const std::string> inputs) {
    if (inputs.empty()) return {std::filesystem::path(input)};
    return {inputs.begin(), inputs.end()};
}

std::expected<GifExportResult, std::string> export_gif_file(const GifExportRequest& request,
                                                            const std::filesystem::path& work_dir, GifManager& manager) {
    const imaging::Stopwatch clock;
    const std::vector<std::filesystem::path> inputs = gif_job_inputs(request.input, request.inputs);
    const std::filesystem::path output(request.output);
    // Each input is compared, not just the first, and before the job starts, so a clash costs no
    // encoding.
    for (const auto& input : inputs)
        if (imaging::same_file_path(input, output))
            return std::unexpected(std::string("refusing to overwrite a source GIF"));

    // Held until the function returns, so the job's cancel flag covers both the encoding and the
    // check before writing.
    const GifJobGuard job = manager.begin_job();
    auto engine = gif_merge_export(inputs, work_dir, request.params, false, job.flag(), kGifExportTimeoutS);
    if (!engine) return std::unexpected(engine.error());
    // A cancel can arrive after the last run has finished; without this check the file would still
    // be written.
    if (job.cancelled()) return std::unexpected(std::string("cancelled"));
    auto written = imaging::unique_output_path(output, engine->output.bytes, request.overwrite);
    if (!written) return std::unexpected(written.error());

    // Reports the path that was really written, which need not be the requested one.
    return gif_export_result(request.input, *written, std::move(*engine), clock.elapsed_ms());
}

// Size, frame count and duration come from walking the finished bytes, not from the plan, so they
// describe what was really encoded.
GifExportResult gif_export_result(std::string input, const std::filesystem::path& output, GifEngineResult engine,
                                  uint64_t elapsed_ms) {
    GifExportResult r;
    r.input = std::move(input);
    r.output = imaging::lossy_utf8(output.native());
    // For a merge this is the sum of all input sizes.
    r.bytes_in = engine.source.size;
    r.bytes_out = engine.output.bytes.size();
    r.width = engine.output.info.width;
    r.height = engine.output.info.height;
    r.frame_count = engine.output.info.frame_count;
    r.duration_ms = engine.output.info.total_ms;
    r.effective_lossy = engine.effective_lossy;
    r.effective_colors = engine.effective_colors;
    r.dropped_for_min_delay = engine.dropped_for_min_delay;
    r.warnings = std::move(engine.warnings);
    r.elapsed_ms = elapsed_ms;
    return r;
}

}  // namespace morvane::gif
