// The screen is kept as one 32-bit value per pixel (0 where nothing is drawn, else opaque RGB), so
// drawing is a table look-up per pixel and a composed frame's colour table is found with a small
// hash of the values it holds. A GIF image holds at most 256 colours, and a composed frame can show
// more (each frame of an optimised GIF may bring a table of its own): such a frame keeps its most
// used colours exactly and draws the rest with the nearest of them.
#include "gif/gif_compose.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "imaging/codecs/gif_codec.hpp"

namespace morvane::gif {
namespace {

using imaging::codecs::GifImageRecord;

// A composed screen as one GIF image covers it: a colour table (RGB triples), the index drawn as
// nothing (or -1) and an index per pixel.
struct ScreenImage {
    std::vector<uint8_t> palette;
    int transparent = -1;
    std::vector<uint8_t> indexes;
};

constexpr uint32_t kClear = 0;          // nothing drawn: transparent
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kNoColour = 1;       // never a pixel value (alpha is 0 or 0xFF)

uint32_t pack(uint8_t r, uint8_t g, uint8_t b) { return kOpaque | r | uint32_t(g) << 8 | uint32_t(b) << 16; }
uint8_t red(uint32_t c) { return uint8_t(c); }
uint8_t green(uint32_t c) { return uint8_t(c >> 8); }
uint8_t blue(uint32_t c) { return uint8_t(c >> 16); }

// The colour table and indexes of one composed screen.
class FrameColours {
public:
    // Exact when the screen shows at most 256 values (nothing drawn counting as one); false, with
    // `out` half filled, when it shows more.
    bool exact(std::span<const uint32_t> screen, ScreenImage& out) {
        keys_.fill(0);
        slots_.fill(-1);
        out.palette.clear();
        out.transparent = -1;
        int count = 0;
        uint32_t last = kNoColour;
        uint8_t last_index = 0;
        for (size_t i = 0; i < screen.size(); ++i) {
            const uint32_t c = screen[i];
            if (c != last) {
                size_t h = (c * 2654435761u) >> (32 - kHashBits);
                while (slots_[h] >= 0 && keys_[h] != c) h = (h + 1) & (kHashSize - 1);
                if (slots_[h] < 0) {
                    if (count == 256) return false;
                    keys_[h] = c;
                    slots_[h] = int16_t(count);
                    if (c == kClear) out.transparent = count;
                    out.palette.insert(out.palette.end(), {red(c), green(c), blue(c)});
                    ++count;
                }
                last = c;
                last_index = uint8_t(slots_[h]);
            }
            out.indexes[i] = last_index;
        }
        return true;
    }

    // 255 or 256 entries (one kept for nothing drawn when the screen has such pixels): the most
    // used colours exactly, every other colour drawn with its nearest entry. A screen of very many
    // colours is counted at 5 bits a channel instead, so the count stays small.
    void reduced(std::span<const uint32_t> screen, ScreenImage& out) {
        const bool clear = std::ranges::find(screen, kClear) != screen.end();
        uint32_t mask = 0xFFFFFFFFu;
        std::unordered_map<uint32_t, uint64_t> counts;
        for (const uint32_t c : screen) {
            if (c == kClear) continue;
            ++counts[c & mask];
            if (counts.size() > kMaxCounted && mask == 0xFFFFFFFFu) {
                mask = 0xFFF8F8F8u;
                std::unordered_map<uint32_t, uint64_t> coarse;
                for (const auto& [colour, n] : counts) coarse[colour & mask] += n;
                counts = std::move(coarse);
            }
        }
        std::vector<std::pair<uint32_t, uint64_t>> used(counts.begin(), counts.end());
        const size_t keep = std::min(used.size(), size_t(clear ? 255 : 256));
        std::partial_sort(used.begin(), used.begin() + ptrdiff_t(keep), used.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        used.resize(keep);
        out.palette.clear();
        for (const auto& [c, n] : used) out.palette.insert(out.palette.end(), {red(c), green(c), blue(c)});
        out.transparent = -1;
        if (clear) {
            out.transparent = int(used.size());
            out.palette.insert(out.palette.end(), {0, 0, 0});
        }
        std::unordered_map<uint32_t, uint8_t> index_of;
        for (size_t k = 0; k < used.size(); ++k) index_of.emplace(used[k].first, uint8_t(k));
        const auto nearest = [&](uint32_t c) {
            size_t best = 0;
            int best_d = std::numeric_limits<int>::max();
            for (size_t k = 0; k < used.size(); ++k) {
                const int dr = red(c) - red(used[k].first), dg = green(c) - green(used[k].first),
                          db = blue(c) - blue(used[k].first);
                const int d = dr * dr + dg * dg + db * db;
                if (d < best_d) best_d = d, best = k;
            }
            return uint8_t(best);
        };
        uint32_t last = kNoColour;
        uint8_t last_index = 0;
        for (size_t i = 0; i < screen.size(); ++i) {
            const uint32_t c = screen[i];
            if (c != last) {
                last = c;
                if (c == kClear) {
                    last_index = uint8_t(out.transparent);
                } else {
                    const auto [at, added] = index_of.try_emplace(c, 0);
                    if (added) at->second = nearest(c);
                    last_index = at->second;
                }
            }
            out.indexes[i] = last_index;
        }
    }

private:
    static constexpr size_t kMaxCounted = 1 << 16;
    static constexpr int kHashBits = 10;
    static constexpr size_t kHashSize = size_t(1) << kHashBits;  // four times the most entries kept
    std::array<uint32_t, kHashSize> keys_{};
    std::array<int16_t, kHashSize> slots_{};
};


struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes the composed GIF. Its images are coded without compression (a clear code before the
// dictionary would need wider codes, so every code is a pixel): the file is only read back by the
// re-encoder, and this costs a few nanoseconds a pixel where compressing costs ten times that.
class WholeFrameWriter {
public:
    // With `has_loop`, the loop extension of `loop_count` (0: for ever) before the first image.
    static std::expected<WholeFrameWriter, std::string> create(const std::filesystem::path& path, uint32_t width,
                                                               uint32_t height, bool has_loop, uint16_t loop_count) {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
        if (!file) return std::unexpected(std::string(std::strerror(errno)));
        WholeFrameWriter w(std::move(file), width, height);
        std::vector<uint8_t>& b = w.bytes_;
        b.assign({'G', 'I', 'F', '8', '9', 'a'});
        w.le16(width);
        w.le16(height);
        b.insert(b.end(), {0x70, 0, 0});  // no global table, 8-bit colour resolution
        if (has_loop) {
            b.insert(b.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1});
            w.le16(loop_count);
            b.push_back(0);
        }
        if (auto ok = w.flush(); !ok) return std::unexpected(ok.error());
        return w;
    }

    // One image covering the screen that restores to background, with its own table.
    std::expected<void, std::string> put(const ScreenImage& image, uint16_t delay_cs) {
        const size_t colours = image.palette.size() / 3;
        int bits = 1;
        while ((size_t(1) << bits) < colours) ++bits;
        std::vector<uint8_t>& b = bytes_;
        const bool clear = image.transparent >= 0;
        b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(2 << 2 | (clear ? 1 : 0))});
        le16(delay_cs);
        b.insert(b.end(), {uint8_t(clear ? image.transparent : 0), 0, 0x2C, 0, 0, 0, 0});
        le16(width_);
        le16(height_);
        b.push_back(uint8_t(0x80 | (bits - 1)));
        b.insert(b.end(), image.palette.begin(), image.palette.end());
        b.insert(b.end(), 3 * ((size_t(1) << bits) - colours), 0);

        const int min_code = std::max(2, bits);
        const uint32_t clear_code = 1u << min_code, end_code = clear_code + 1, width = uint32_t(min_code) + 1;
        // Each code after the first adds a dictionary entry, and decoders widen the codes once
        // 2^min_code - 2 entries follow a clear: a clear comes one literal earlier than that, so a
        // decoder that widens a code early reads the same.
        const uint32_t run = clear_code - 3;
        b.push_back(uint8_t(min_code));
        // Codes are packed into a 64-bit word and stored four bytes at a time.
        const uint64_t codes = image.indexes.size() + image.indexes.size() / run + 3;
        data_.resize(size_t(codes * width / 8 + 16));
        uint8_t* to = data_.data();
        uint64_t acc = 0;
        uint32_t held = 0;
        const auto emit = [&](uint32_t code) {
            acc |= uint64_t(code) << held;
            held += width;
            if (held >= 32) {
                to[0] = uint8_t(acc), to[1] = uint8_t(acc >> 8), to[2] = uint8_t(acc >> 16), to[3] = uint8_t(acc >> 24);
                to += 4;
                acc >>= 32;
                held -= 32;
            }
        };
        uint32_t in_run = run;
        for (const uint8_t index : image.indexes) {
            if (in_run == run) {
                emit(clear_code);
                in_run = 0;
            }
            emit(index);
            ++in_run;
        }
        emit(end_code);
        for (; held > 0; held = held > 8 ? held - 8 : 0, acc >>= 8) *to++ = uint8_t(acc);
        data_.resize(size_t(to - data_.data()));
        for (size_t at = 0; at < data_.size(); at += 255) {
            const size_t n = std::min<size_t>(255, data_.size() - at);
            b.push_back(uint8_t(n));
            b.insert(b.end(), data_.begin() + ptrdiff_t(at), data_.begin() + ptrdiff_t(at + n));
        }
        b.push_back(0);
        return flush();
    }

    std::expected<void, std::string> finish() {
        bytes_.push_back(0x3B);
        if (auto ok = flush(); !ok) return ok;
        if (std::fclose(file_.release()) != 0) return std::unexpected(std::string(std::strerror(errno)));
        return {};
    }

private:
    WholeFrameWriter(std::unique_ptr<std::FILE, FileCloser> file, uint32_t width, uint32_t height)
        : file_(std::move(file)), width_(width), height_(height) {}

    void le16(uint32_t v) { bytes_.insert(bytes_.end(), {uint8_t(v), uint8_t(v >> 8)}); }

    std::expected<void, std::string> flush() {
        if (!bytes_.empty() && std::fwrite(bytes_.data(), 1, bytes_.size(), file_.get()) != bytes_.size())
            return std::unexpected(std::string(std::strerror(errno)));
        bytes_.clear();
        return {};
    }

    std::unique_ptr<std::FILE, FileCloser> file_;
    uint32_t width_, height_;
    std::vector<uint8_t> bytes_, data_;
};

// Finds each composed screen's colour table and codes it on a thread of its own while the next
// frame is decoded and drawn (the two halves cost about the same). A screen is handed over in one
// buffer, so memory holds one screen more than drawing alone. Without a thread, screens are coded
// as they are handed over.
class ScreenCoder {
public:
    ScreenCoder(WholeFrameWriter& writer, size_t pixels) : writer_(writer) {
        for (Slot& slot : slots_) slot.screen.resize(pixels);
        free_ = {0};
        image_.indexes.resize(pixels);
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ScreenCoder(const ScreenCoder&) = delete;
    ScreenCoder& operator=(const ScreenCoder&) = delete;
    ~ScreenCoder() { stop(true); }

    // A copy of `screen` to be written with this delay; the coder's failure, if it had one.
    std::expected<void, std::string> push(std::span<const uint32_t> screen, uint16_t delay_cs) {
        if (!worker_.joinable()) {
            std::copy(screen.begin(), screen.end(), slots_[0].screen.begin());
            slots_[0].delay_cs = delay_cs;
            return code(slots_[0]);
        }
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return !free_.empty() || failure_; });
        if (failure_) return std::unexpected(*failure_);
        const int k = free_.back();
        free_.pop_back();
        lock.unlock();
        std::copy(screen.begin(), screen.end(), slots_[k].screen.begin());
        slots_[k].delay_cs = delay_cs;
        lock.lock();
        full_.push_back(k);
        lock.unlock();
        ready_.notify_one();
        return {};
    }

    // Waits until every screen handed over is written; whether any was reduced to 256 colours.
    std::expected<bool, std::string> finish() {
        stop(false);
        if (failure_) return std::unexpected(*failure_);
        return reduced_;
    }

private:
    struct Slot {
        std::vector<uint32_t> screen;
        uint16_t delay_cs = 0;
    };

    std::expected<void, std::string> code(const Slot& slot) {
        if (!colours_.exact(slot.screen, image_)) {
            colours_.reduced(slot.screen, image_);
            reduced_ = true;
        }
        return writer_.put(image_, slot.delay_cs);
    }

    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !full_.empty() || stopping_; });
            if (full_.empty() || abandon_) return;
            const int k = full_.front();
            full_.erase(full_.begin());
            lock.unlock();
            auto coded = code(slots_[k]);
            lock.lock();
            free_.push_back(k);
            if (!coded) failure_ = std::move(coded.error());
            lock.unlock();
            room_.notify_one();
            if (!coded) return;
        }
    }

    // Ends the worker: after the screens handed over, or at once when `abandon` is set.
    void stop(bool abandon) {
        if (!worker_.joinable()) return;
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            abandon_ = abandon;
        }
        ready_.notify_one();
        worker_.join();
    }

    WholeFrameWriter& writer_;
    FrameColours colours_;
    ScreenImage image_;
    std::array<Slot, 1> slots_;
    std::vector<int> free_, full_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    bool stopping_ = false, abandon_ = false, reduced_ = false;
    std::optional<std::string> failure_;
    std::thread worker_;
};

}  // namespace

bool keeps_every_frame_in_order(const GifFramePlan& plan, uint64_t frame_count) {
    if (!plan.active) return true;
    if (plan.entries.size() != frame_count) return false;
    for (size_t i = 0; i < plan.entries.size(); ++i)
        if (plan.entries[i].frame != i) return false;
    return true;
}

bool gif_needs_composing(const GifInfo& info, bool frames_chosen) {
    if (info.canvas_width > info.width || info.canvas_height > info.height) return true;
    return frames_chosen && !info.self_contained_frames;
}

std::expected<ComposedGif, std::string> write_composed_gif(std::span<const uint8_t> source, const GifInfo& info,
                                                           const std::filesystem::path& out,
                                                           const imaging::CancelFlag& cancel) {
    auto reader = imaging::codecs::GifImageReader::open(source);
    if (!reader) return std::unexpected("cannot compose GIF frame #1: " + reader.error());
    const uint32_t W = info.width, H = info.height;
    auto writer = WholeFrameWriter::create(out, W, H, info.has_loop, info.loop_count);
    if (!writer) return std::unexpected("cannot write composed GIF: " + writer.error());

    std::vector<uint32_t> screen(size_t(W) * H, kClear), under;
    GifImageRecord image;
    ScreenCoder coder(*writer, screen.size());
    std::array<uint32_t, 256> lookup{};
    for (uint64_t number = 1;; ++number) {
        if (imaging::cancel_requested(cancel)) return std::unexpected(std::string("cancelled"));
        auto more = reader->next(image);
        if (!more) return std::unexpected("cannot compose GIF frame #" + std::to_string(number) + ": " + more.error());
        if (!*more) {
            // The block walker counted the frames that the plan's indexes refer to.
            if (number - 1 < info.frame_count)
                return std::unexpected("cannot compose GIF frame #" + std::to_string(number) + ": the file ends early");
            break;
        }
        // The part of the image on the screen; an image may reach past it, or lie wholly outside.
        const uint32_t x0 = std::min(image.left, W), y0 = std::min(image.top, H);
        const uint32_t x1 = uint32_t(std::min<uint64_t>(uint64_t(image.left) + image.width, W));
        const uint32_t y1 = uint32_t(std::min<uint64_t>(uint64_t(image.top) + image.height, H));
        if (image.disposal == 3) under = screen;

        const size_t entries = std::min<size_t>(image.palette.size() / 3, 256);
        for (size_t i = 0; i < entries; ++i)
            lookup[i] = pack(image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]);
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* in = image.indexes.data() + uint64_t(y - image.top) * image.width + (x0 - image.left);
            uint32_t* to = screen.data() + uint64_t(y) * W + x0;
            for (uint32_t x = 0; x < x1 - x0; ++x) {
                const uint8_t index = in[x];
                // Indexes past the table draw nothing, as viewers leave them.
                if (int(index) == image.transparent || index >= entries) continue;
                to[x] = lookup[index];
            }
        }

        if (auto put = coder.push(screen, image.delay_cs); !put)
            return std::unexpected("cannot write composed GIF: " + put.error());

        if (image.disposal == 2) {
            for (uint32_t y = y0; y < y1; ++y)
                std::fill_n(screen.begin() + ptrdiff_t(uint64_t(y) * W + x0), x1 - x0, kClear);
        } else if (image.disposal == 3) {
            screen.swap(under);
        }
    }
    auto coded = coder.finish();
    if (!coded) return std::unexpected("cannot write composed GIF: " + coded.error());
    if (auto done = writer->finish(); !done) return std::unexpected("cannot write composed GIF: " + done.error());
    return ComposedGif{*coded};
}

}  // namespace morvane::gif
