// Frames are decoded and encoded on several threads but written one by one in frame order, so
// names are handed out in order and memory does not grow with the frame count.
#include "gif/gif_split.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "gif/gif_engine.hpp"
#include "gif/gifsicle_runner.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/source_file.hpp"

namespace morvane::gif {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Encoding dominates a split (a 480x270 PNG at zlib level 6 costs more than its share of the
// re-encoder's run), and frames are independent, so they get more workers than a memory-bound pass.
constexpr size_t kSplitMaxThreads = 12;

// Deletes the explode folder whatever the outcome.
struct SplitScratch {
    std::optional<fs::path> explode_dir;
    SplitScratch() = default;
    SplitScratch(const SplitScratch&) = delete;
    SplitScratch& operator=(const SplitScratch&) = delete;
    ~SplitScratch() {
        std::error_code ignored;
        if (explode_dir) fs::remove_all(*explode_dir, ignored);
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

using Encoded = std::expected<Bytes, std::string>;

// Workers encode frames in order of their numbers while the caller takes them one by one in frame
// order; a worker stays at most two frames per worker ahead of the last frame taken, so memory does
// not grow with the frame count and the writer never waits for a whole batch to finish.
class FramePipeline {
public:
    FramePipeline(size_t count, size_t threads, const GifJobGuard& job, std::function<Encoded(size_t)> encode)
        : slots_(count), window_(std::max<size_t>(1, threads) * 2), job_(job), encode_(std::move(encode)) {
        for (size_t t = 0; t < std::min(threads, count); ++t) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer workers; with none, take() encodes itself
            }
        }
    }
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;
    ~FramePipeline() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        for (std::thread& w : workers_) w.join();
    }

    Encoded take(size_t k) {
        if (workers_.empty()) return encode_(k);
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slots_[k].has_value(); });
        Encoded out = std::move(*slots_[k]);
        slots_[k].reset();
        taken_ = k + 1;
        lock.unlock();
        room_.notify_all();
        return out;
    }

private:
    void work() {
        for (;;) {
            size_t k = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stop_ || next_ >= slots_.size() || next_ < taken_ + window_; });
                if (stop_ || next_ >= slots_.size()) return;
                k = next_++;
            }
            Encoded out = job_.cancelled() ? Encoded(std::unexpected(std::string("cancelled"))) : encode_(k);
            {
                const std::lock_guard lock(mutex_);
                slots_[k] = std::move(out);
            }
            ready_.notify_all();
        }
    }

    std::vector<std::optional<Encoded>> slots_;
    const size_t window_;
    const GifJobGuard& job_;
    std::function<Encoded(size_t)> encode_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    size_t next_ = 0, taken_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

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
    // Refused before any frame is made: an empty folder would otherwise reach the folder creation
    // only after the whole explode, with a bare "Invalid argument".
    if (imaging::trim_white_space(request.output_dir).empty())
        return std::unexpected(std::string("select an output folder first"));

    // The edited frames come straight from the engine: one re-encoder run where the frame order
    // allows, the same frames as exploding a staged edited GIF at half the child-process time.
    if (auto ok = prepare_gif_work_dir(work_dir); !ok) return std::unexpected(ok.error());
    SplitScratch scratch;
    const fs::path explode_dir = temp_gif_path(work_dir, "explode").replace_extension();
    std::error_code ec;
    fs::create_directories(explode_dir, ec);
    if (ec) return std::unexpected("cannot create explode work dir: " + ec.message());
    scratch.explode_dir = explode_dir;
    if (auto ran = gif_merge_explode(inputs, work_dir, gif_split_edit_params(request.params), job.flag(),
                                     kGifExportTimeoutS, explode_dir / "frame");
        !ran)
        return std::unexpected(ran.error());
    if (job.cancelled()) return cancelled();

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
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kSplitMaxThreads);
    FramePipeline pipeline(frames.size(), threads, job, [&](size_t k) {
        return encode_frame(frames[k], k + 1, request.format, quality);
    });
    for (size_t k = 0; k < frames.size(); ++k) {
        if (job.cancelled()) return cancelled();
        auto encoded = pipeline.take(k);
        if (job.cancelled()) return cancelled();
        if (!encoded) return std::unexpected(std::move(encoded.error()));
        const fs::path name = out_dir / (prefix + "_" + padded(k + 1, width) + "." + std::string(extension));
        auto written = imaging::unique_output_path(name, *encoded, false);
        if (!written) return std::unexpected(written.error());
        const uint64_t size = encoded->size();
        result.total_bytes = result.total_bytes > std::numeric_limits<uint64_t>::max() - size
                                 ? std::numeric_limits<uint64_t>::max()
                                 : result.total_bytes + size;
        if (result.first_file.empty()) result.first_file = imaging::lossy_utf8(written->native());
    }
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

}  // namespace morvane::gif
