// The PNG is written here rather than by the imaging core's general encoder: its adaptive filters
// and level-6 deflate take about 100 ms for a 1536 x 1152 preview, and zlib's fastest settings
// still about 20 ms, while the screen asks for one on every hover and stroke. A mask row expands to
// a few long runs of one byte (0 outside, 255 inside) and soft pixels (255, 255, 255, v) between
// them, so the rows are written unfiltered and deflated as runs straight from the mask: each run is
// a literal and matches at distance 1, in one dynamic-Huffman block whose code is fixed for all
// masks (1 bit for the longest match, 3 bits for the bytes 0 and 255). The Adler-32 of the rows is
// summed run by run in closed form. OpenSSL does the Base64.
#include "cutout/mask_png.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include <openssl/evp.h>

#include "imaging/encoders/encoders.hpp"
#include "imaging/encoders/png_chunks.hpp"

namespace morvane::cutout {
namespace {

using imaging::encoders::put_be32;

constexpr std::string_view kPrefix = "data:image/png;base64,";
constexpr uint32_t kPngMaxSide = 0x7fffffff;

// --- The fixed code ---------------------------------------------------------------------------------

/// Deflate's literal/length alphabet: 0..255 literals, 256 end of block, 257..285 match lengths.
constexpr size_t kLitLenSymbols = 286;
constexpr uint16_t kEndOfBlock = 256;
constexpr uint16_t kLength258 = 285;
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

/// Code lengths: the length-258 match 1 bit, the bytes 0 and 255 3 bits, the end of block, the other
/// lengths and the literals 1..200 10 bits, the literals 201..254 11 bits. The code is complete
/// (1/2 + 2/8 + 229/1024 + 54/2048 = 1), as decoders require.
constexpr uint8_t code_length(size_t symbol) {
    if (symbol == kLength258) return 1;
    if (symbol == 0 || symbol == 255) return 3;
    if (symbol >= 201 && symbol <= 254) return 11;
    return 10;
}

struct Code {
    uint16_t bits = 0;  ///< bit-reversed, ready for deflate's least-significant-bit-first stream
    uint8_t length = 0;
};

uint16_t reverse_bits(uint32_t code, uint32_t length) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; ++i) out |= ((code >> i) & 1u) << (length - 1 - i);
    return uint16_t(out);
}

/// Canonical Huffman codes for the lengths (RFC 1951, 3.2.2).
template <size_t N>
std::array<Code, N> canonical_codes(const std::array<uint8_t, N>& lengths) {
    std::array<uint32_t, 16> count{}, next{};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    uint32_t code = 0;
    for (size_t bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::array<Code, N> codes{};
    for (size_t s = 0; s < N; ++s)
        if (lengths[s] != 0) codes[s] = {reverse_bits(next[lengths[s]]++, lengths[s]), lengths[s]};
    return codes;
}

struct FixedCode {
    std::array<Code, kLitLenSymbols> litlen;
    std::array<uint8_t, 259> length_symbol{};  ///< match length 3..258 -> index into kLengthBase
    FixedCode() {
        std::array<uint8_t, kLitLenSymbols> lengths{};
        for (size_t s = 0; s < kLitLenSymbols; ++s) lengths[s] = code_length(s);
        litlen = canonical_codes(lengths);
        for (size_t i = 0; i < 29; ++i)
            for (size_t l = kLengthBase[i]; l < (i + 1 < 29 ? kLengthBase[i + 1] : 259u); ++l) length_symbol[l] = uint8_t(i);
    }
};

const FixedCode& fixed_code() {
    static const FixedCode code;
    return code;
}

// --- Bits and checksums -----------------------------------------------------------------------------

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t bits, uint32_t count) {
        acc_ |= uint64_t(bits) << used_;
        used_ += count;
        if (used_ >= 32) {
            const uint8_t bytes[4] = {uint8_t(acc_), uint8_t(acc_ >> 8), uint8_t(acc_ >> 16), uint8_t(acc_ >> 24)};
            out_.insert(out_.end(), bytes, bytes + 4);
            acc_ >>= 32;
            used_ -= 32;
        }
    }
    void put(const Code& code) { put(code.bits, code.length); }
    /// Pads the last byte with zero bits.
    void finish() {
        while (used_ > 0) {
            out_.push_back(uint8_t(acc_));
            acc_ >>= 8;
            used_ = used_ > 8 ? used_ - 8 : 0;
        }
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    uint32_t used_ = 0;
};

/// Adler-32 over runs of one byte: after `n` copies of `c`, a grows by n c and b by n a + c n(n+1)/2.
class Adler32 {
public:
    void add_run(uint8_t c, uint64_t n) {
        const uint64_t nm = n % kMod;
        const uint64_t triangle = n % 2 == 0 ? (n / 2) % kMod * ((n + 1) % kMod) % kMod
                                             : n % kMod * (((n + 1) / 2) % kMod) % kMod;
        b_ = (b_ + nm * a_ + c * triangle) % kMod;
        a_ = (a_ + nm * c) % kMod;
    }
    uint32_t value() const { return uint32_t(b_ << 16 | a_); }

private:
    static constexpr uint64_t kMod = 65521;
    uint64_t a_ = 1, b_ = 0;
};

// --- The stream ---------------------------------------------------------------------------------------

/// Deflates the byte stream given as runs (byte, count): adjacent runs of the same byte are joined,
/// and each run goes out as its byte and then matches at distance 1 for the rest.
class RunDeflater {
public:
    explicit RunDeflater(std::vector<uint8_t>& out) : bits_(out), code_(fixed_code()) { write_header(); }

    void add(uint8_t byte, uint64_t count) {
        adler_.add_run(byte, count);
        if (pending_count_ != 0 && byte == pending_byte_) {
            pending_count_ += count;
            return;
        }
        flush_run();
        pending_byte_ = byte;
        pending_count_ = count;
    }

    /// Ends the block; returns the Adler-32 of everything added.
    uint32_t finish() {
        flush_run();
        bits_.put(code_.litlen[kEndOfBlock]);
        bits_.finish();
        return adler_.value();
    }

private:
    void write_header() {
        bits_.put(1, 1);    // BFINAL: the only block
        bits_.put(2, 2);    // BTYPE: dynamic Huffman codes
        bits_.put(kLitLenSymbols - 257, 5);  // HLIT
        bits_.put(2 - 1, 5);                 // HDIST: distance codes 0 (distance 1) and 1, both 1 bit
        // The code-length code: the lengths 1, 3, 10 and 11 in 2 bits each. Its own lengths go in
        // the order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1 (18 of them).
        bits_.put(18 - 4, 4);  // HCLEN
        constexpr uint8_t kOrderedLengths[18] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 0, 0, 0, 2};
        for (uint8_t l : kOrderedLengths) bits_.put(l, 3);
        // Canonical codes of the length-2 symbols in order 1, 3, 10, 11: 00, 01, 10, 11 (reversed).
        const auto length_code = [](uint8_t length) -> uint32_t {
            switch (length) {
                case 1: return 0b00;
                case 3: return 0b10;
                case 10: return 0b01;
                default: return 0b11;
            }
        };
        for (size_t s = 0; s < kLitLenSymbols; ++s) bits_.put(length_code(code_length(s)), 2);
        bits_.put(length_code(1), 2);
        bits_.put(length_code(1), 2);
    }

    void match(uint32_t length) {
        if (length == 258) {
            bits_.put(code_.litlen[kLength258]);
        } else {
            const uint8_t i = code_.length_symbol[length];
            bits_.put(code_.litlen[257 + i]);
            if (kLengthExtra[i] != 0) bits_.put(length - kLengthBase[i], kLengthExtra[i]);
        }
        bits_.put(0, 1);  // distance code 0: distance 1
    }

    void flush_run() {
        if (pending_count_ == 0) return;
        const Code& literal = code_.litlen[pending_byte_];
        bits_.put(literal);
        uint64_t rest = pending_count_ - 1;
        for (; rest >= 258; rest -= 258) match(258);
        if (rest >= 3) match(uint32_t(rest));
        else
            for (; rest > 0; --rest) bits_.put(literal);
        pending_count_ = 0;
    }

    BitWriter bits_;
    const FixedCode& code_;
    Adler32 adler_;
    uint8_t pending_byte_ = 0;
    uint64_t pending_count_ = 0;
};

/// Where the run of bytes equal to row[x] ends.
size_t run_end(const uint8_t* row, size_t x, size_t width) {
    const uint8_t v = row[x];
    uint64_t pattern;
    std::memset(&pattern, v, sizeof pattern);
    ++x;
    while (x + 8 <= width) {
        uint64_t word;
        std::memcpy(&word, row + x, 8);
        if (word != pattern) break;
        x += 8;
    }
    while (x < width && row[x] == v) ++x;
    return x;
}

std::vector<uint8_t> mask_png(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
    std::vector<uint8_t> stream = {0x78, 0x01};  // deflate with a 32 KiB window, fastest level
    stream.reserve(4096);
    RunDeflater deflater(stream);
    const size_t w = width;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = mask.data() + y * w;
        deflater.add(0, 1);  // filter type None
        for (size_t x = 0; x < w;) {
            const uint8_t v = row[x];
            const size_t end = run_end(row, x, w);
            const uint64_t pixels = end - x;
            if (v == 0) deflater.add(0, 4 * pixels);
            else if (v == 255) deflater.add(255, 4 * pixels);
            else
                for (uint64_t k = 0; k < pixels; ++k) {
                    deflater.add(255, 3);
                    deflater.add(v, 1);
                }
            x = end;
        }
    }
    put_be32(stream, deflater.finish());

    std::vector<uint8_t> png(std::begin(imaging::encoders::kPngSignature), std::end(imaging::encoders::kPngSignature));
    png.reserve(64 + stream.size());
    imaging::encoders::put_png_chunk(png, "IHDR", imaging::encoders::png_ihdr_8bit(width, height, 6));  // RGBA
    imaging::encoders::put_png_chunks(png, "IDAT", stream);
    imaging::encoders::put_png_chunk(png, "IEND", {});
    return png;
}

void append_base64(std::string& out, std::span<const uint8_t> bytes) {
    // EVP_EncodeBlock takes an int length: whole groups of 3 bytes at a time keep the pieces joinable.
    constexpr size_t kPiece = size_t{3} << 24;
    const size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4 + 1);  // the encoder writes a closing NUL
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        const size_t piece = std::min(kPiece, bytes.size() - at);
        dst += EVP_EncodeBlock(dst, bytes.data() + at, int(piece));
    }
    out.resize(size_t(reinterpret_cast<char*>(dst) - out.data()));
}

}  // namespace

std::expected<std::string, std::string> mask_png_data_url(std::span<const uint8_t> mask, uint32_t width,
                                                          uint32_t height) {
    if (auto ok = imaging::check_output_dimensions(imaging::OutputFormat::Png, width, height); !ok)
        return std::unexpected("mask PNG header failed: " + ok.error());
    if (width > kPngMaxSide || height > kPngMaxSide)
        return std::unexpected("mask PNG header failed: PNG dimensions " + std::to_string(width) + "x" +
                               std::to_string(height) + " exceed the 2147483647px limit");
    const uint64_t pixels = uint64_t{width} * height;
    if (mask.size() < pixels)
        return std::unexpected("mask PNG write failed: the mask holds " + std::to_string(mask.size()) +
                               " bytes, expected " + std::to_string(pixels));
    try {
        const std::vector<uint8_t> png = mask_png(mask, width, height);
        std::string url(kPrefix);
        append_base64(url, png);
        return url;
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("mask PNG write failed: out of memory"));
    }
}

}  // namespace morvane::cutout
