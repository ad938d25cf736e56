// sequence_header_obu (AV1 5.5) as far as the maximum frame size: profile and still-picture flags,
// then either a single level or the timing, decoder-model and operating-point blocks, then the
// two frame-size bit widths and the two sizes.
#include "imaging/av1_sequence_header.hpp"

#include "imaging/bit_reader.hpp"

namespace morvane::imaging {
namespace {

// uvlc(): skipped, not kept. 32 leading zeros stand for the largest value, with no bits after them.
bool skip_uvlc(BitReader& r) {
    // Each zero bit counts one more value bit after the stop bit: 00101 gives zeros = 2, so two
    // bits are skipped after the 1, five in all.
    unsigned zeros = 0;
    for (uint64_t b = 0;;) {
        if (!r.bits(1, b)) return false;
        if (b == 1) break;
        if (++zeros == 32) return true;
    }
    return r.skip(zeros);
}

bool skip_timing_and_operating_points(BitReader& r) {
    // decoder_model and the delay length outlive the timing block because the loop over operating
    // points depends on them; without timing info both stay 0 and no decoder-model bits are
    // expected there.
    uint64_t timing = 0, decoder_model = 0, buffer_delay_length_minus_1 = 0;
    if (!r.bits(1, timing)) return false;
    if (timing) {
        uint64_t equal_interval = 0;
        if (!r.skip(64) || !r.bits(1, equal_interval)) return false;  // num_units_in_display_tick, time_scale
        if (equal_interval && !skip_uvlc(r)) return false;             // num_ticks_per_picture_minus_1
        if (!r.bits(1, decoder_model)) return false;
        if (decoder_model) {
            // buffer_delay_length_minus_1, num_units_in_decoding_tick, buffer_removal_time_length_minus_1,
            // frame_presentation_time_length_minus_1
            if (!r.bits(5, buffer_delay_length_minus_1) || !r.skip(32 + 5 + 5)) return false;
        }
    }
    uint64_t display_delay = 0, points_minus_1 = 0;
    if (!r.bits(1, display_delay) || !r.bits(5, points_minus_1)) return false;
    // The count is stored minus one, so at least one point is read and at most 32. Every optional
    // bit must be consumed exactly, or the frame-size fields that follow are read from the wrong
    // position.
    for (uint64_t i = 0; i <= points_minus_1; ++i) {
        uint64_t level = 0, present = 0;
        if (!r.skip(12) || !r.bits(5, level)) return false;  // operating_point_idc, seq_level_idx
        if (level > 7 && !r.skip(1)) return false;            // seq_tier
        if (decoder_model) {
            if (!r.bits(1, present)) return false;
            // decoder_buffer_delay, encoder_buffer_delay, low_delay_mode_flag
            if (present && !r.skip(2 * unsigned(buffer_delay_length_minus_1 + 1) + 1)) return false;
        }
        if (display_delay) {
            if (!r.bits(1, present)) return false;
            if (present && !r.skip(4)) return false;  // initial_display_delay_minus_1
        }
    }
    return true;
}

}  // namespace

std::optional<Av1ObuHeader> read_av1_obu_header(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    Av1ObuHeader h;
    // Example: 0x0A gives type 1, no extension byte and a size field.
    h.type = (bytes[0] >> 3) & 15;
    const bool extension = bytes[0] & 4;
    const bool has_size = bytes[0] & 2;
    h.header_size = extension ? 2 : 1;
    if (bytes.size() < h.header_size) return std::nullopt;
    if (!has_size) return h;
    uint64_t size = 0;
    for (unsigned i = 0;; ++i) {
        // Eight size bytes plus the two header bytes are why ten bytes are enough. The limit also
        // keeps the shift at 49 or less.
        if (i == 8 || h.header_size >= bytes.size()) return std::nullopt;
        const uint8_t b = bytes[h.header_size++];
        // Seven bits per byte, lowest group first: 0x80 0x01 gives 128.
        size |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
    }
    if (size > UINT32_MAX) return std::nullopt;
    // Not compared with the length of `bytes`, which may hold only the start of the OBU; the
    // caller must check it against the data it has.
    h.payload_size = size;
    return h;
}

std::optional<Av1MaxFrameSize> read_av1_max_frame_size(std::span<const uint8_t> payload) {
    BitReader r(payload);
    uint64_t profile = 0, still = 0, reduced = 0;
    if (!r.bits(3, profile) || !r.bits(1, still) || !r.bits(1, reduced)) return std::nullopt;
    // The reduced form carries no timing or operating-point blocks, only one 5-bit level.
    if (reduced) {
        if (!r.skip(5)) return std::nullopt;  // seq_level_idx[0]
    } else if (!skip_timing_and_operating_points(r)) {
        return std::nullopt;
    }
    uint64_t width_bits = 0, height_bits = 0, width = 0, height = 0;
    if (!r.bits(4, width_bits) || !r.bits(4, height_bits)) return std::nullopt;
    // The widths are stored minus one too: width_bits 10 reads 11 bits, and a value of 1919
    // becomes 1920. At most 16 bits are read, so the result never exceeds 65536.
    if (!r.bits(unsigned(width_bits) + 1, width) || !r.bits(unsigned(height_bits) + 1, height)) return std::nullopt;
    return Av1MaxFrameSize{uint32_t(width + 1), uint32_t(height + 1), reduced != 0};
}

}  // namespace morvane::imaging
