#include "imaging/codecs/png_fast_rows.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/helpers/huge_pages.hpp"

namespace morvane::imaging::codecs {
namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

#if defined(__SSE2__)
// A pixel's bytes are read straight into a register: assembling them in memory first (a 3-byte
// copy into a zeroed word) stalls every pixel on a failed store-to-load forward. A 3-byte pixel
// is read as 4 bytes where the row goes on, the extra lane being ignored.
template <unsigned bpp>
inline __m128i load_pixel(const uint8_t* p, bool word_fits) {
    uint32_t v;
    if (bpp == 4 || word_fits) std::memcpy(&v, p, 4);
    else v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
}
template <unsigned bpp>
inline void store_pixel(uint8_t* p, __m128i v) {
    const auto packed = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    if constexpr (bpp == 4) {
        std::memcpy(p, &packed, 4);
    } else {
        const auto low = uint16_t(packed);
        std::memcpy(p, &low, 2);
        p[2] = uint8_t(packed >> 16);
    }
}
inline __m128i abs16(__m128i v) {
    const __m128i negative = _mm_srai_epi16(v, 15);
    return _mm_sub_epi16(_mm_xor_si128(v, negative), negative);
}
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// One pixel's channels side by side in 16-bit lanes; the predictor chooses per channel with
// masks, as the scalar rule does: a when pa is the smallest distance, else b when pb is, else c.
template <unsigned bpp>
void paeth_row(uint8_t* row, const uint8_t* previous, size_t length) {
    const __m128i mask = _mm_set1_epi16(0xFF);
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    size_t i = 0;
    for (; i + bpp <= length; i += bpp) {
        const bool word_fits = i + 4 <= length;
        const __m128i b = load_pixel<bpp>(previous + i, word_fits);
        const __m128i x = load_pixel<bpp>(row + i, word_fits);
        const __m128i pa = abs16(_mm_sub_epi16(b, c));
        const __m128i pb = abs16(_mm_sub_epi16(a, c));
        const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        const __m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
        const __m128i b_or_c = select(_mm_cmpeq_epi16(pb, smallest), b, c);
        const __m128i predicted = select(_mm_cmpeq_epi16(pa, smallest), a, b_or_c);
        const __m128i out = _mm_and_si128(_mm_add_epi16(x, predicted), mask);
        store_pixel<bpp>(row + i, out);
        a = out;
        c = b;
    }
    for (; i < length; ++i) row[i] = uint8_t(row[i] + paeth(i >= bpp ? row[i - bpp] : 0, previous[i], i >= bpp ? previous[i - bpp] : 0));
}
#else
template <unsigned bpp>
void paeth_row(uint8_t* row, const uint8_t* previous, size_t length) {
    for (size_t i = 0; i < length; ++i)
        row[i] = uint8_t(row[i] + paeth(i >= bpp ? row[i - bpp] : 0, previous[i], i >= bpp ? previous[i - bpp] : 0));
}
#endif

// Inflated exactly as libpng inflates, so that the stream's faults are judged alike: the window
// the zlib header declares (a match reaching further back is an error), input handed over in
// libpng's pieces and output a row at a time. Where a match may reach depends on where each
// inflate call starts, so both readers must start their calls at the same places.
class RowInflater {
public:
    explicit RowInflater(const std::vector<std::span<const uint8_t>>& idat) : idat_(idat) {
        ok_ = inflateInit2(&z_, 0) == Z_OK;
    }
    ~RowInflater() {
        if (ok_) inflateEnd(&z_);
    }
    RowInflater(const RowInflater&) = delete;
    RowInflater& operator=(const RowInflater&) = delete;
    bool ok() const { return ok_; }

    /// The next `size` bytes of image data (one filtered row with its filter byte) into `out`;
    /// false when the stream fails or ends short.
    bool read_row(uint8_t* out, size_t size) {
        z_.next_out = out;
        z_.avail_out = uInt(size);
        while (z_.avail_out > 0) {
            // libpng asks for more input whenever the last piece is used up, and fails when there
            // is none, even where zlib could still finish the row from what it holds.
            if (z_.avail_in == 0 && !feed()) return false;
            const int status = inflate(&z_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) return z_.avail_out == 0;  // else short image data
            if (status != Z_OK) return false;
        }
        return true;
    }

private:
    // The next piece of image data, skipping empty chunks as libpng does; false when none is left.
    bool feed() {
        while (next_chunk_ < idat_.size() && chunk_at_ == idat_[next_chunk_].size()) ++next_chunk_, chunk_at_ = 0;
        if (next_chunk_ == idat_.size()) return false;
        const size_t piece = std::min(idat_[next_chunk_].size() - chunk_at_, kPngIdatReadSize);
        z_.next_in = const_cast<Bytef*>(idat_[next_chunk_].data() + chunk_at_);
        z_.avail_in = uInt(piece);
        chunk_at_ += piece;
        return true;
    }

    const std::vector<std::span<const uint8_t>>& idat_;
    z_stream z_{};
    bool ok_ = false;
    size_t next_chunk_ = 0, chunk_at_ = 0;
};

// Undoes row y's filter in place (`filtered` starts with the filter byte, `above` is the previous
// row unfiltered) and writes its pixels to the image; false for a bad filter type.
bool finish_row(RgbaImage& image, uint32_t y, uint8_t* filtered, const uint8_t* above, unsigned bpp) {
    const size_t stride = size_t(image.width) * bpp;
    if (!png_unfilter_row(filtered[0], filtered + 1, above, stride, bpp)) return false;
    uint8_t* out = image.pixels.data() + size_t(y) * image.width * 4;
    const uint8_t* in = filtered + 1;
    if (bpp == 4) {
        std::memcpy(out, in, stride);
        return true;
    }
    for (uint32_t x = 0; x < image.width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
    }
    return true;
}

// Row after row on the calling thread: the filtered row being read and the one above.
bool decode_rows(RowInflater& inflater, RgbaImage& image, unsigned bpp) {
    const size_t row = size_t(image.width) * bpp + 1;
    std::vector<uint8_t> lines(2 * row, 0);
    uint8_t* current = lines.data();
    uint8_t* above = lines.data() + row;
    for (uint32_t y = 0; y < image.height; ++y) {
        if (!inflater.read_row(current, row) || !finish_row(image, y, current, above + 1, bpp)) return false;
        std::swap(current, above);
    }
    return true;
}

// Inflate is the larger half of a big image's decode: it runs on a thread of its own, filling
// bands of rows in a small ring, while the calling thread unfilters and converts the bands
// already inflated. The inflate calls are the same as on one thread, so is every verdict.
bool decode_rows_pipelined(RowInflater& inflater, RgbaImage& image, unsigned bpp) {
    constexpr size_t kRingBands = 6;
    const size_t row = size_t(image.width) * bpp + 1;
    const size_t band_rows = std::max<size_t>(1, (size_t(128) << 10) / row);
    const size_t height = image.height, bands = (height + band_rows - 1) / band_rows;
    std::vector<uint8_t> ring(kRingBands * band_rows * row);
    const auto row_at = [&](size_t y) { return ring.data() + ((y / band_rows) % kRingBands * band_rows + y % band_rows) * row; };

    // Band k is written only once band k - kRingBands is released; the consumer keeps a band until
    // the next one is done, since its last row is the one above the next band's first.
    std::mutex mutex;
    std::condition_variable changed;
    size_t rows_ready = 0, bands_released = 0;
    bool inflate_failed = false, stop = false;
    const auto produce = [&]() noexcept {
        for (size_t y = 0; y < height; ++y) {
            if (y % band_rows == 0) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || y / band_rows < bands_released + kRingBands; });
                if (stop) return;
            }
            const bool read = inflater.read_row(row_at(y), row);
            if (!read || (y + 1) % band_rows == 0 || y + 1 == height) {
                const std::lock_guard lock(mutex);
                if (read) rows_ready = y + 1;
                else inflate_failed = true;
                changed.notify_all();
                if (!read) return;
            }
        }
    };
    std::thread inflating;
    try {
        inflating = std::thread(produce);
    } catch (const std::system_error&) {
        return decode_rows(inflater, image, bpp);
    }

    const std::vector<uint8_t> zeros(row, 0);
    bool ok = true;
    for (size_t band = 0; band < bands && ok; ++band) {
        const size_t first = band * band_rows, last = std::min(height, first + band_rows);
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return inflate_failed || rows_ready >= last; });
            if (rows_ready < last) ok = false;
        }
        for (size_t y = first; y < last && ok; ++y)
            ok = finish_row(image, uint32_t(y), row_at(y), (y == 0 ? zeros.data() : row_at(y - 1)) + 1, bpp);
        const std::lock_guard lock(mutex);
        bands_released = band;
        if (!ok) stop = true;
        changed.notify_all();
    }
    inflating.join();
    return ok;
}
}  // namespace

bool png_unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t length, unsigned bpp) {
    switch (filter) {
        case 0: return true;
        case 1:
            for (size_t i = bpp; i < length; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
            return true;
        case 2:
            for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + previous[i]);
            return true;
        case 3:
            for (size_t i = 0; i < bpp && i < length; ++i) row[i] = uint8_t(row[i] + (previous[i] >> 1));
            for (size_t i = bpp; i < length; ++i) row[i] = uint8_t(row[i] + ((unsigned(row[i - bpp]) + previous[i]) >> 1));
            return true;
        case 4:
            if (bpp == 4) paeth_row<4>(row, previous, length);
            else paeth_row<3>(row, previous, length);
            return true;
        default: return false;
    }
}

std::optional<RgbaImage> png_decode_common_rgba(std::span<const uint8_t> bytes) {
    // Signature, then IHDR first (libpng has checked both before we are called).
    if (bytes.size() < 33 || be32(bytes.data() + 8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return {};
    const uint8_t* ihdr = bytes.data() + 16;
    const uint32_t w = be32(ihdr), h = be32(ihdr + 4);
    const uint8_t depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
    if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0 || w == 0 || h == 0) return {};
    const unsigned bpp = colour == 6 ? 4 : 3;

    // The IDAT chunks, each checked against its CRC as libpng would; any tRNS sends the file back.
    std::vector<std::span<const uint8_t>> idat;
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const uint32_t length = be32(bytes.data() + at);
        const uint8_t* type = bytes.data() + at + 4;
        if (length > bytes.size() - at - 12) return {};
        const uint8_t* data = type + 4;
        const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
        if (std::memcmp(type, "tRNS", 4) == 0) return {};
        if (is_idat) {
            const uLong crc = crc32(crc32(0L, type, 4), data, uInt(length));
            if (crc != be32(data + length)) return {};
            idat.emplace_back(data, length);
        } else if (!idat.empty()) {
            break;  // the image data ended
        }
        if (std::memcmp(type, "IEND", 4) == 0) break;
        at += size_t(length) + 12;
    }
    if (idat.empty()) return {};

    RowInflater inflater(idat);
    if (!inflater.ok()) return {};
    const size_t stride = size_t(w) * bpp;
    RgbaImage image{w, h, {}};
    resize_huge(image.pixels, RgbaImage::byte_size(w, h));
    const bool decoded = (stride + 1) * h >= kPngPipelineBytes ? decode_rows_pipelined(inflater, image, bpp)
                                                              : decode_rows(inflater, image, bpp);
    if (!decoded) return {};
    // Every row is read: the picture is complete, and what the stream holds after it is not
    // inflated. libpng's reader stops there too, once it has checked the CRCs of the chunks that
    // hold rows; the walk above checked them all.
    return image;
}

}  // namespace morvane::imaging::codecs
