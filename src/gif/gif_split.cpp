// Frames are decoded and encoded a few at a time on several threads but written one by one in
// frame order, so names are handed out in order and memory does not grow with the frame count.
#include "gif/gif_split.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "gif/gif_engine.hpp"
#include "gif/gifsicle_runner.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/source_file.hpp"

namespace morvane::gif {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kSplitMaxThreads = 8;

// Deletes the staged GIF and the explode folder whatever the outcome.
struct SplitScratch {
    std::optional<fs::path> staged, explode_dir;
    SplitScratch() = default;
    SplitScratch(const SplitScratch&) = delete;
    SplitScratch& operator=(const SplitScratch&) = delete;
    ~SplitScratch() {
        std::error_code ignored;
        if (explode_dir) fs::remove_all(*explode_dir, ignored);
        if (staged) fs::remove(*staged, ignored);
    }
};

std::optional<uint64_t> number_after_last_dot(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return std::nullopt;
    uint64_t n = 0;
    const char* first = name.data() + dot + 1;
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || end != last) return std::nullopt;
    return n;
}

std::string_view frame_extension(GifFrameFormat format) {
    switch (format) {
        case GifFrameFormat::Jpg: return "jpg";
        case GifFrameFormat::Gif: return "gif";
        case GifFrameFormat::Webp: return "webp";
        case GifFrameFormat::Png: break;
    }
    return "png";
}

size_t decimal_digits(uint64_t n) {
    size_t digits = 1;
    for (; n >= 10; n /= 10) ++digits;
    return digits;
}

std::string padded(uint64_t n, size_t width) {
    std::string s = std::to_string(n);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

// One exploded frame read and, unless the format is gif, decoded and encoded without metadata.
std::expected<Bytes, std::string> encode_frame(const fs::path& file, uint64_t number, GifFrameFormat format,
                                               uint8_t quality) {
    auto opened = imaging::open_user_file(file);
    auto bytes = opened ? imaging::read_opened_file(*opened) : std::unexpected(opened.error());
    if (!bytes) return std::unexpected("cannot read exploded frame #" + std::to_string(number) + ": " + bytes.error());
    if (format == GifFrameFormat::Gif) return std::move(*bytes);
    auto pixels = imaging::decode_gif_frame(*bytes);
    if (!pixels)
        return std::unexpected("cannot decode exploded frame #" + std::to_string(number) + ": " + pixels.error());
    switch (format) {
        case GifFrameFormat::Jpg: return imaging::encode_jpeg(imaging::flatten_onto_white(*pixels), quality);
        case GifFrameFormat::Webp: return imaging::encode_webp(*pixels, quality);
        default: return imaging::encode_png(*pixels);
    }
}

}  // namespace

GifEditParams gif_split_edit_params(const GifEditParams& params) {
    GifEditParams p = params;
    p.target_bytes.reset();
    p.lossy = 0;
    p.colors.reset();
    p.loop_mode = GifLoopOnce{};
    p.optimize_level = 1;
    return p;
}

std::vector<fs::path> order_exploded_frames(std::vector<fs::path> files) {
    struct Keyed {
        std::optional<uint64_t> number;
        std::string name;
        fs::path path;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(files.size());
    for (fs::path& f : files) {
        std::string name = f.filename().native();
        keyed.push_back({number_after_last_dot(name), std::move(name), std::move(f)});
    }
    std::ranges::sort(keyed, [](const Keyed& a, const Keyed& b) {
        const uint64_t na = a.number.value_or(std::numeric_limits<uint64_t>::max());
        const uint64_t nb = b.number.value_or(std::numeric_limits<uint64_t>::max());
        if (a.number.has_value() != b.number.has_value()) return a.number.has_value();
        if (na != nb) return na < nb;
        return a.name < b.name;
    });
    std::vector<fs::path> out;
    out.reserve(keyed.size());
    for (Keyed& k : keyed) out.push_back(std::move(k.path));
    return out;
}

std::expected<GifSplitResult, std::string> split_gif_frames(const GifSplitFramesRequest& request,
                                                            const fs::path& work_dir, GifManager& manager) {
    const imaging::Stopwatch clock;
    const std::vector<fs::path> inputs = gif_job_inputs(request.input, request.inputs);
    const GifJobGuard job = manager.begin_job();
    const auto cancelled = [] { return std::unexpected(std::string("cancelled")); };

    auto engine = gif_merge_export(inputs, work_dir, gif_split_edit_params(request.params), false, job.flag(),
                                   kGifExportTimeoutS);
    if (!engine) return std::unexpected(engine.error());
    if (job.cancelled()) return cancelled();

    SplitScratch scratch;
    scratch.staged = temp_gif_path(work_dir, "gif-split-src");
    if (auto ok = write_gif_work_file(*scratch.staged, engine->output.bytes); !ok)
        return std::unexpected("cannot stage split source GIF: " + ok.error());
    engine->output.bytes = {};

    const fs::path explode_dir = temp_gif_path(work_dir, "explode").replace_extension();
    std::error_code ec;
    fs::create_directories(explode_dir, ec);
    if (ec) return std::unexpected("cannot create explode work dir: " + ec.message());
    scratch.explode_dir = explode_dir;

    const std::vector<std::string> args{"--no-warnings", "--no-comments",          "--no-names",
                                        "--no-loopcount", "--unoptimize",          "--explode",
                                        gifsicle_path_arg(*scratch.staged), "-o", gifsicle_path_arg(explode_dir / "frame")};
    if (auto ran = run_gifsicle(args, job.flag(), kGifExportTimeoutS); !ran) return std::unexpected(ran.error());

    std::vector<fs::path> listed;
    fs::directory_iterator it(explode_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::regular) listed.push_back(it->path());
    }
    if (ec) return std::unexpected("cannot read exploded frames: " + ec.message());
    const std::vector<fs::path> frames = order_exploded_frames(std::move(listed));
    if (frames.empty()) return std::unexpected(std::string("gifsicle --explode produced no frame files"));

    const fs::path out_dir(request.output_dir);
    fs::create_directories(out_dir, ec);
    if (ec) return std::unexpected("cannot create output folder " + request.output_dir + ": " + ec.message());

    std::string prefix(imaging::trim_white_space(imaging::sanitize_file_name(request.prefix)));
    if (prefix.empty()) prefix = "frame";
    const std::string_view extension = frame_extension(request.format);
    const size_t width = std::max<size_t>(3, decimal_digits(frames.size()));
    const uint8_t quality = std::clamp<uint8_t>(request.quality, 10, 100);

    GifSplitResult result;
    result.output_dir = request.output_dir;
    result.frame_count = frames.size();
    // Encoding dominates a split (a 480x270 PNG costs far more than its share of the re-encoder's
    // runs), so frames use more workers than a memory-bound pass would; the batch stays small.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kSplitMaxThreads);
    const size_t batch = threads * 2;
    std::vector<std::expected<Bytes, std::string>> encoded;
    for (size_t start = 0; start < frames.size(); start += batch) {
        if (job.cancelled()) return cancelled();
        const size_t count = std::min(batch, frames.size() - start);
        encoded.assign(count, std::unexpected(std::string("cancelled")));
        imaging::run_in_parts(count, threads, 1, [&](size_t b, size_t e) {
            for (size_t k = b; k < e && !job.cancelled(); ++k)
                encoded[k] = encode_frame(frames[start + k], start + k + 1, request.format, quality);
        });
        for (size_t k = 0; k < count; ++k) {
            if (job.cancelled()) return cancelled();
            if (!encoded[k]) return std::unexpected(std::move(encoded[k].error()));
            const uint64_t number = start + k + 1;
            const fs::path name = out_dir / (prefix + "_" + padded(number, width) + "." + std::string(extension));
            auto written = imaging::unique_output_path(name, *encoded[k], false);
            if (!written) return std::unexpected(written.error());
            const uint64_t size = encoded[k]->size();
            result.total_bytes = result.total_bytes > std::numeric_limits<uint64_t>::max() - size
                                     ? std::numeric_limits<uint64_t>::max()
                                     : result.total_bytes + size;
            if (result.first_file.empty()) result.first_file = imaging::lossy_utf8(written->native());
            encoded[k] = Bytes{};
        }
    }
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

}  // namespace morvane::gif
