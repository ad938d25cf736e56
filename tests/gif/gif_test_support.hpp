// What the GIF tests share: animated GIFs drawn with giflib (every frame one solid colour of its
// own, so a frame can be told from its pixels after a re-encode), their frames decoded back,
// stand-in programs for the re-encoder, and an environment variable set for one scope.
#pragma once

#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"

namespace morvane::gif::testing {

using Bytes = std::vector<uint8_t>;
using morvane::testing::read_file;
using morvane::testing::write_file;

/// The colour of frame i: distinct for every i below 256.
inline std::array<uint8_t, 3> frame_colour(int i) {
    return {uint8_t(i), uint8_t(255 - i), uint8_t((i * 97 + 40) & 0xFF)};
}

struct AnimSpec {
    int width = 16;
    int height = 12;
    int frames = 4;
    std::vector<int> delays = {};  ///< per frame; empty: 10 cs each
    std::optional<uint16_t> loop = std::nullopt;
    bool transparent = false;
    std::optional<std::string> xmp = std::nullopt;  ///< an XMP application extension with this packet
};

namespace detail {
inline int write_cb(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}
struct Reader {
    const Bytes* bytes;
    size_t pos = 0;
};
inline int read_cb(GifFileType* gif, GifByteType* data, int len) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const size_t n = std::min<size_t>(size_t(len), r->bytes->size() - r->pos);
    std::copy_n(r->bytes->data() + r->pos, n, data);
    r->pos += n;
    return int(n);
}
}  // namespace detail

/// An animation whose frame i is filled with palette entry i (frame_colour(i)).
inline Bytes make_anim_gif(const AnimSpec& spec) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, detail::write_cb, &err);
    if (!gif) throw std::runtime_error("GIF open failed");
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) {
        const auto c = frame_colour(i);
        map->Colors[i] = {c[0], c[1], c[2]};
    }
    EGifPutScreenDesc(gif, spec.width, spec.height, 8, 0, map);
    if (spec.loop) {
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        const uint8_t sub[3] = {1, uint8_t(*spec.loop & 0xFF), uint8_t(*spec.loop >> 8)};
        EGifPutExtensionBlock(gif, 3, sub);
        EGifPutExtensionTrailer(gif);
    }
    if (spec.xmp) {
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "XMP DataXMP");
        for (size_t at = 0; at < spec.xmp->size(); at += 255) {
            const size_t n = std::min<size_t>(255, spec.xmp->size() - at);
            EGifPutExtensionBlock(gif, int(n), spec.xmp->data() + at);
        }
        EGifPutExtensionTrailer(gif);
    }
    std::vector<GifByteType> row(size_t(spec.width));
    for (int f = 0; f < spec.frames; ++f) {
        GraphicsControlBlock gcb{};
        gcb.DelayTime = spec.delays.empty() ? 10 : spec.delays[size_t(f)];
        gcb.TransparentColor = spec.transparent ? 255 : NO_TRANSPARENT_COLOR;
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        EGifPutImageDesc(gif, 0, 0, spec.width, spec.height, false, nullptr);
        for (int y = 0; y < spec.height; ++y) {
            std::fill(row.begin(), row.end(), GifByteType(f % 255));
            EGifPutLine(gif, row.data(), spec.width);
        }
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

/// One image of a hand-made GIF as it is stored: its rectangle (which may reach past the screen),
/// colour indexes row by row, graphic control and, when not empty, a local colour table.
struct StoredFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indexes = {};
    int transparent = -1;  ///< the index drawn as nothing, or -1
    int disposal = DISPOSE_DO_NOT;
    int delay = 2;
    std::vector<std::array<uint8_t, 3>> local = {};  ///< 256 entries, or none
    bool interlaced = false;  ///< rows stored in the four interlace passes
};

/// A GIF of these images on a `width` × `height` screen whose global table is frame_colour(i).
inline Bytes make_stored_gif(int width, int height, const std::vector<StoredFrame>& frames,
                             std::optional<uint16_t> loop = std::nullopt) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, detail::write_cb, &err);
    if (!gif) throw std::runtime_error("GIF open failed");
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) {
        const auto c = frame_colour(i);
        map->Colors[i] = {c[0], c[1], c[2]};
    }
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    if (loop) {
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        const uint8_t sub[3] = {1, uint8_t(*loop & 0xFF), uint8_t(*loop >> 8)};
        EGifPutExtensionBlock(gif, 3, sub);
        EGifPutExtensionTrailer(gif);
    }
    for (const StoredFrame& f : frames) {
        GraphicsControlBlock gcb{};
        gcb.DelayTime = f.delay;
        gcb.TransparentColor = f.transparent < 0 ? NO_TRANSPARENT_COLOR : f.transparent;
        gcb.DisposalMode = f.disposal;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        ColorMapObject* local = nullptr;
        if (!f.local.empty()) {
            local = GifMakeMapObject(256, nullptr);
            for (size_t i = 0; i < 256; ++i) local->Colors[i] = {f.local[i][0], f.local[i][1], f.local[i][2]};
        }
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local);
        std::vector<int> rows;
        for (int pass = 0; pass < (f.interlaced ? 4 : 1); ++pass) {
            static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int y = f.interlaced ? kStart[pass] : 0; y < f.height; y += f.interlaced ? kStep[pass] : 1) rows.push_back(y);
        }
        std::vector<GifByteType> row(size_t(f.width));
        for (const int y : rows) {
            std::copy_n(f.indexes.begin() + ptrdiff_t(y) * f.width, f.width, row.begin());
            EGifPutLine(gif, row.data(), f.width);
        }
        if (local) GifFreeMapObject(local);
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

/// Every frame of a GIF as a viewer shows it, worked out here with giflib alone (apart from the
/// code under test): the logical screen, each image clipped to it, its transparent index drawing
/// nothing, then its disposal ("background" clears its rectangle, "previous" puts back what was
/// under it). Pixels where nothing is drawn are 0, 0, 0, 0.
inline std::vector<imaging::RgbaImage> composed_frames(const Bytes& bytes) {
    detail::Reader reader{&bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, detail::read_cb, &err);
    if (!gif) throw std::runtime_error("DGifOpen failed");
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &err);
        throw std::runtime_error("DGifSlurp failed");
    }
    const int W = gif->SWidth, H = gif->SHeight;
    imaging::RgbaImage canvas{uint32_t(W), uint32_t(H), std::vector<uint8_t>(size_t(W) * size_t(H) * 4, 0)};
    std::vector<imaging::RgbaImage> out;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& img = gif->SavedImages[i];
        const GifImageDesc& d = img.ImageDesc;
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        const imaging::RgbaImage before = canvas;
        const int x0 = std::min(d.Left, W), y0 = std::min(d.Top, H);
        const int x1 = std::min(d.Left + d.Width, W), y1 = std::min(d.Top + d.Height, H);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int idx = img.RasterBits[size_t(y - d.Top) * size_t(d.Width) + size_t(x - d.Left)];
                if (idx == gcb.TransparentColor || !map || idx >= map->ColorCount) continue;
                uint8_t* p = &canvas.pixels[(size_t(y) * size_t(W) + size_t(x)) * 4];
                p[0] = map->Colors[idx].Red, p[1] = map->Colors[idx].Green, p[2] = map->Colors[idx].Blue, p[3] = 255;
            }
        out.push_back(canvas);
        if (gcb.DisposalMode == DISPOSE_BACKGROUND && x1 > x0) {
            for (int y = y0; y < y1; ++y)
                std::fill_n(canvas.pixels.begin() + ptrdiff_t((size_t(y) * size_t(W) + size_t(x0)) * 4), (x1 - x0) * 4, 0);
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
    }
    DGifCloseFile(gif, &err);
    return out;
}

/// A `w` × `h` window panned `step` pixels right per frame over `image`, on a 3-3-2 colour cube:
/// photographic detail, so lossy levels and colour limits change the size.
inline Bytes make_panned_gif(const imaging::RgbaImage& image, int w, int h, int frames, int step, int delay = 6) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, detail::write_cb, &err);
    if (!gif) throw std::runtime_error("GIF open failed");
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = {GifByteType((i >> 5) * 255 / 7), GifByteType(((i >> 2) & 7) * 255 / 7),
                          GifByteType((i & 3) * 255 / 3)};
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    std::vector<GifByteType> row(static_cast<size_t>(w));
    for (int f = 0; f < frames; ++f) {
        GraphicsControlBlock gcb{};
        gcb.DelayTime = delay;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint32_t sx = uint32_t(x + f * step) % image.width, sy = uint32_t(y) % image.height;
                const uint8_t* p = &image.pixels[(uint64_t{sy} * image.width + sx) * 4];
                row[size_t(x)] = GifByteType((p[0] >> 5) << 5 | (p[1] >> 5) << 2 | (p[2] >> 6));
            }
            EGifPutLine(gif, row.data(), w);
        }
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

/// coffee.png as RGBA.
inline imaging::RgbaImage coffee() {
    auto loaded = imaging::load_image_rgba(read_file(morvane::testing::fixture_path("coffee.png")), false);
    if (!loaded) throw std::runtime_error(loaded.error());
    return std::move(loaded->image);
}

struct DecodedFrame {
    int left = 0, top = 0, width = 0, height = 0;
    int delay = 0;
    std::array<uint8_t, 3> colour{};  ///< of the frame's first pixel
};

/// Every frame of a GIF as giflib reads it; throws when giflib refuses it.
inline std::vector<DecodedFrame> decode_frames(const Bytes& bytes, int* screen_w = nullptr, int* screen_h = nullptr) {
    detail::Reader reader{&bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, detail::read_cb, &err);
    if (!gif) throw std::runtime_error("DGifOpen failed");
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &err);
        throw std::runtime_error("DGifSlurp failed");
    }
    if (screen_w) *screen_w = gif->SWidth;
    if (screen_h) *screen_h = gif->SHeight;
    std::vector<DecodedFrame> frames;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& img = gif->SavedImages[i];
        DecodedFrame f;
        f.left = img.ImageDesc.Left;
        f.top = img.ImageDesc.Top;
        f.width = img.ImageDesc.Width;
        f.height = img.ImageDesc.Height;
        GraphicsControlBlock gcb{};
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) f.delay = gcb.DelayTime;
        const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        if (map && img.RasterBits && f.width > 0 && f.height > 0) {
            const GifColorType c = map->Colors[img.RasterBits[0]];
            f.colour = {c.Red, c.Green, c.Blue};
        }
        frames.push_back(f);
    }
    DGifCloseFile(gif, &err);
    return frames;
}

/// The index i whose frame_colour is nearest to `c` (re-encoding may shift colours a little).
inline int frame_index_of(const std::array<uint8_t, 3>& c, int frames) {
    int best = -1, best_d = 1 << 30;
    for (int i = 0; i < frames; ++i) {
        const auto f = frame_colour(i);
        const int d = std::abs(f[0] - c[0]) + std::abs(f[1] - c[1]) + std::abs(f[2] - c[2]);
        if (d < best_d) best_d = d, best = i;
    }
    return best;
}

/// Sets (or, with none, unsets) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

/// An executable shell script at `path` with this body (after the #! line).
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

/// The real gifsicle on PATH (installed by scripts/setup).
inline std::filesystem::path real_gifsicle() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::filesystem::path p = std::filesystem::path(dir) / "gifsicle";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

/// A stand-in that appends one line per run to `log` and then runs the real program.
inline std::filesystem::path counting_gifsicle(const std::filesystem::path& dir, const std::filesystem::path& log) {
    return write_script(dir / "counting-gifsicle",
                        "echo run >> '" + log.string() + "'\nexec '" + real_gifsicle().string() + "' \"$@\"\n");
}

/// A stand-in that touches `dir`/started, waits 5 s and then runs the real program, so a job can be
/// caught while it runs.
inline std::filesystem::path slow_gifsicle(const std::filesystem::path& dir) {
    return write_script(dir / "slow-gifsicle", "touch '" + (dir / "started").string() + "'\nsleep 5\nexec '" +
                                                   real_gifsicle().string() + "' \"$@\"\n");
}

/// Waits up to 5 s for `file` to appear.
inline void wait_for_file(const std::filesystem::path& file) {
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

inline size_t count_lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

}  // namespace morvane::gif::testing
