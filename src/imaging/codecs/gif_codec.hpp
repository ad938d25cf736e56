// giflib calls: the first frame of a GIF as RGBA; the images of an animation read one at a time
// as they are stored.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging::codecs {

/// The first frame drawn at its offset on a transparent canvas of the logical screen size (the
/// frame's own size when the screen is smaller); transparent index to alpha 0. Only the first
/// image is read, so a long animation costs no more than one frame.
std::expected<RgbaImage, std::string> gif_decode_first_frame(std::span<const uint8_t> bytes);

/// One image of a GIF as stored: its rectangle on the logical screen (which it may overrun), its
/// graphic control and its colour indexes.
struct GifImageRecord {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    uint8_t disposal = 0;  ///< 0 or 1 leave it, 2 restore to background, 3 restore what was there
    uint16_t delay_cs = 0;
    int transparent = -1;  ///< the index that draws nothing, or -1
    /// RGB triples of the table the image uses (its own, else the global one); empty when the
    /// file has neither.
    std::vector<uint8_t> palette;
    std::vector<uint8_t> indexes;  ///< width × height, rows top to bottom (interlaced rows in place)
};

/// Reads the images of a GIF one at a time, so memory holds one image, not the animation.
/// Extensions other than graphic control are skipped.
class GifImageReader {
public:
    static std::expected<GifImageReader, std::string> open(std::span<const uint8_t> bytes);
    GifImageReader(GifImageReader&&) noexcept;
    GifImageReader& operator=(GifImageReader&&) noexcept;
    ~GifImageReader();

    uint32_t screen_width() const;
    uint32_t screen_height() const;
    /// The next image into `out` (its buffers reused); false once the file holds no more.
    std::expected<bool, std::string> next(GifImageRecord& out);

private:
    struct State;
    explicit GifImageReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace morvane::imaging::codecs
