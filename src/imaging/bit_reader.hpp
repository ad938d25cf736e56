// A most-significant-bit-first reader over a byte span for the parameter-set readers: every read
// past the end fails rather than inventing zeros, which is what lets those readers refuse a cut-off
// header instead of guessing its sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane::imaging {

class BitReader {
public:
    /// `strip_emulation`: drop the 0x03 of every 0x00 0x00 0x03 sequence (H.265 emulation prevention).
    explicit BitReader(std::span<const uint8_t> bytes, bool strip_emulation = false)
        : data_(bytes), strip_emulation_(strip_emulation) {}

    /// Up to 64 bits into `value`.
    bool bits(unsigned count, uint64_t& value) {
        value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (bit_ == 0 && !next_byte()) return false;
            --bit_;
            value = value << 1 | ((current_ >> bit_) & 1u);
        }
        return true;
    }

    bool skip(unsigned count) {
        uint64_t ignored = 0;
        while (count > 0) {
            const unsigned n = count > 32 ? 32 : count;
            if (!bits(n, ignored)) return false;
            count -= n;
        }
        return true;
    }

    /// Zero bits up to the first one bit, that bit consumed; false after more than `limit` zeros.
    bool leading_zeros(unsigned limit, unsigned& zeros) {
        zeros = 0;
        for (uint64_t b = 0;;) {
            if (!bits(1, b)) return false;
            if (b == 1) return true;
            if (++zeros > limit) return false;
        }
    }

private:
    bool next_byte() {
        if (at_ >= data_.size()) return false;
        if (strip_emulation_ && zeros_ >= 2 && data_[at_] == 0x03) {
            zeros_ = 0;
            if (++at_ >= data_.size()) return false;
        }
        current_ = data_[at_++];
        zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        bit_ = 8;
        return true;
    }

    std::span<const uint8_t> data_;
    bool strip_emulation_;
    size_t at_ = 0;
    unsigned zeros_ = 0;  // zero bytes just before at_
    uint8_t current_ = 0;
    unsigned bit_ = 0;    // bits of current_ not yet read
};

}  // namespace morvane::imaging
