// Reads records with giflib's low-level API instead of DGifSlurp, which would decode and hold every
// frame of the animation.
#include "imaging/codecs/gif_codec.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "imaging/codecs/decode_limits.hpp"

namespace morvane::imaging::codecs {
namespace {

// Decodes GIFs from a byte span through giflib, which pulls its input from an Input cursor by way
// of on_read. gif_decode_first_frame walks the records up to the first image and paints it on an
// RGBA canvas, while GifImageReader keeps the giflib handle and the cursor between calls of next
// and hands out each image as palette indexes. giflib reads strictly forward, so both paths must
// consume a record to its end before asking for the next record type. Both also hold on to the
// latest graphic control until an image descriptor arrives, since the control precedes the image
// it applies to.
struct Input {
    std::span<const uint8_t> bytes;
    size_t pos = 0;
};

// Returns fewer bytes than asked once the data runs out: with 10 bytes left and len 16 it copies
// 10 and returns 10, and giflib reports the short read as an error. pos never passes the size, so
// the subtraction cannot wrap.
int on_read(GifFileType* gif, GifByteType* out, int len) {
    auto* in = static_cast<Input*>(gif->UserData);
    const size_t take = std::min<size_t>(size_t(std::max(len, 0)), in->bytes.size() - in->pos);
    std::memcpy(out, in->bytes.data() + in->pos, take);
    in->pos += take;
    return int(take);
}

// Lets unique_ptr release giflib's handle on every return path. The close error is dropped because
// a deleter has no way to report it.
struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};

// GifErrorString returns null for a code it does not know, and building a std::string from null is
// undefined.
std::string error_text(int code) {
    const char* s = GifErrorString(code);
    return s ? s : "unknown GIF error";
}

std::unexpected<std::string> fail(int code) { return std::unexpected(error_text(code)); }

}  // namespace

std::expected<RgbaImage, std::string> gif_decode_first_frame(std::span<const uint8_t> bytes) {
    // Declared before the handle so that it is destroyed after it: giflib keeps this address as
    // UserData.
    Input in{bytes};
    int err = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&in, on_read, &err));
    if (!gif) return std::unexpected(error_text(err));
    GifFileType* g = gif.get();
    // Line samples are 0 to 255, so -1 matches no pixel when the file sets no transparent index.
    int transparent = -1;
    while (true) {
        GifRecordType type;
        if (DGifGetRecordType(g, &type) == GIF_ERROR) return std::unexpected(error_text(g->Error));
        if (type == TERMINATE_RECORD_TYPE) return std::unexpected(std::string("no image in file"));
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return std::unexpected(error_text(g->Error));
            // ext[0] is the sub-block's length and the payload follows it; the length is checked
            // before four payload bytes are parsed.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            // The sub-blocks must be drained until giflib yields null, or the next record type
            // would be read from the middle of this extension.
            while (ext) {
                if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return std::unexpected(error_text(g->Error));
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(g) == GIF_ERROR) return std::unexpected(error_text(g->Error));
        const GifImageDesc& d = g->Image;
        if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0)
            return std::unexpected(std::string("invalid image descriptor"));
        // The image's own table takes precedence over the global one.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
        if (!map) return std::unexpected(std::string("no colour map"));
        // The canvas grows to hold a frame that overruns the screen: screen width 100, left 90 and
        // width 20 give 110. The row writes below rely on this to stay in bounds.
        const uint32_t canvas_w = uint32_t(std::max(g->SWidth, d.Left + d.Width));
        const uint32_t canvas_h = uint32_t(std::max(g->SHeight, d.Top + d.Height));
        // Counts the canvas plus the one-row index buffer, and is checked before either is
        // allocated.
        const uint64_t needed = RgbaImage::byte_size(canvas_w, canvas_h) + uint64_t(d.Width);
        if (needed > kDecoderAllocationLimit) return std::unexpected(memory_limit_message(needed));
        // The zero fill gives alpha 0 to whatever the frame does not cover or skips as
        // transparent.
        RgbaImage image{canvas_w, canvas_h, std::vector<uint8_t>(RgbaImage::byte_size(canvas_w, canvas_h), 0)};
        std::vector<GifPixelType> line(size_t(d.Width));
        // Interlaced images arrive in four passes; map each line to its row.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        // Row numbers in stored order. An interlaced height of 10 gives 0, 8, then 4, then 2, 6,
        // then 1, 3, 5, 7, 9.
        std::vector<int> rows;
        if (d.Interlace) {
            for (int pass = 0; pass < 4; ++pass)
                for (int r = kStart[pass]; r < d.Height; r += kStep[pass]) rows.push_back(r);
        } else {
            for (int r = 0; r < d.Height; ++r) rows.push_back(r);
        }
        for (int row : rows) {
            if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return std::unexpected(error_text(g->Error));
            uint8_t* dst = image.pixels.data() + (uint64_t(d.Top + row) * canvas_w + uint32_t(d.Left)) * 4;
            for (int x = 0; x < d.Width; ++x, dst += 4) {
                const int idx = line[size_t(x)];
                // An index past the end of the table is left transparent too, which keeps the
                // lookup inside Colors.
                if (idx == transparent || idx >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[idx];
                dst[0] = c.Red, dst[1] = c.Green, dst[2] = c.Blue, dst[3] = 255;
            }
        }
        return image;
    }
}

// Lives on the heap so that moving a GifImageReader leaves the address of in, which giflib holds,
// unchanged. in precedes gif so that it outlives the handle.
struct GifImageReader::State {
    Input in;
    std::unique_ptr<GifFileType, GifCloser> gif;
    uint64_t images = 0;
};

GifImageReader::GifImageReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is complete, because unique_ptr
// needs the full type to delete it.
GifImageReader::GifImageReader(GifImageReader&&) noexcept = default;
GifImageReader& GifImageReader::operator=(GifImageReader&&) noexcept = default;
GifImageReader::~GifImageReader() = default;

// Only the span is stored, so the caller's bytes must outlive the reader. DGifOpen already reads
// the screen descriptor, which is why the screen size is available before the first next.
std::expected<GifImageReader, std::string> GifImageReader::open(std::span<const uint8_t> bytes) {
    auto state = std::make_unique<State>();
    state->in.bytes = bytes;
    int err = 0;
    state->gif.reset(DGifOpen(&state->in, on_read, &err));
    if (!state->gif) return fail(err);
    return GifImageReader(std::move(state));
}

uint32_t GifImageReader::screen_width() const { return uint32_t(std::max(state_->gif->SWidth, 0)); }
uint32_t GifImageReader::screen_height() const { return uint32_t(std::max(state_->gif->SHeight, 0)); }

std::expected<bool, std::string> GifImageReader::next(GifImageRecord& out) {
    GifFileType* g = state_->gif.get();
    Input& in = state_->in;
    // Starts fresh on each call, so an image without a graphic control does not inherit the
    // previous image's delay, disposal or transparency.
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    for (;;) {
        // Stray zero bytes between blocks are tolerated, as the block walker tolerates them; giflib
        // reads exactly what it asks for, so they can be stepped over here.
        while (in.pos < in.bytes.size() && in.bytes[in.pos] == 0) ++in.pos;
        // Data that stops between blocks without a trailer counts as a normal end.
        if (in.pos >= in.bytes.size()) return false;
        GifRecordType type;
        if (DGifGetRecordType(g, &type) == GIF_ERROR) {
            // Anything else after an image ends the animation, as it does for the block walker.
            if (g->Error == D_GIF_ERR_WRONG_RECORD && state_->images > 0) return false;
            return fail(g->Error);
        }
        if (type == TERMINATE_RECORD_TYPE) return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return fail(g->Error);
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) DGifExtensionToGCB(ext[0], ext + 1, &gcb);
            while (ext)
                if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return fail(g->Error);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(g) == GIF_ERROR) return fail(g->Error);
        const GifImageDesc& d = g->Image;
        // Unlike the first-frame decode, zero sides are accepted here; such an image yields a
        // record with no indexes.
        if (d.Width < 0 || d.Height < 0 || d.Left < 0 || d.Top < 0)
            return std::unexpected(std::string("invalid image descriptor"));
        const uint64_t pixels = uint64_t(d.Width) * uint64_t(d.Height);
        // One byte per index: 30000 x 20000 needs 600000000, above the cap of 536870912, and is
        // refused before the resize.
        if (pixels > kDecoderAllocationLimit) return std::unexpected(memory_limit_message(pixels));
        out.left = uint32_t(d.Left);
        out.top = uint32_t(d.Top);
        out.width = uint32_t(d.Width);
        out.height = uint32_t(d.Height);
        // Clamped before narrowing, so the casts cannot wrap.
        out.disposal = uint8_t(std::clamp(gcb.DisposalMode, 0, 7));
        out.delay_cs = uint16_t(std::clamp(gcb.DelayTime, 0, 0xFFFF));
        out.transparent = gcb.TransparentColor;
        // Cleared because out is reused; without a local or global table it stays empty, and the
        // image is still returned.
        out.palette.clear();
        if (const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap)
            for (int i = 0; i < map->ColorCount; ++i)
                out.palette.insert(out.palette.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        out.indexes.resize(pixels);
        if (pixels == 0) {
            // No rows to read: the image's data blocks are skipped.
            int code_size = 0;
            GifByteType* block = nullptr;
            // Walks the compressed blocks undecoded until null, leaving the cursor at the next
            // record.
            if (DGifGetCode(g, &code_size, &block) == GIF_ERROR) return fail(g->Error);
            while (block)
                if (DGifGetCodeNext(g, &block) == GIF_ERROR) return fail(g->Error);
        } else {
            static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            // Decodes straight into the row's final place, so interlaced images need no reordering
            // afterwards.
            const auto read_row = [&](int row) {
                return DGifGetLine(g, out.indexes.data() + uint64_t(row) * uint64_t(d.Width), d.Width) != GIF_ERROR;
            };
            if (d.Interlace) {
                for (int pass = 0; pass < 4; ++pass)
                    for (int r = kStart[pass]; r < d.Height; r += kStep[pass])
                        if (!read_row(r)) return fail(g->Error);
            } else {
                for (int r = 0; r < d.Height; ++r)
                    if (!read_row(r)) return fail(g->Error);
            }
        }
        // Counted only after a complete read; from then on an unknown record type ends the
        // animation instead of failing.
        ++state_->images;
        return true;
    }
}

}  // namespace morvane::imaging::codecs
