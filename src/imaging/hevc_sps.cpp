// SPS syntax (H.265 7.3.2.2) as far as the picture size: video_parameter_set_id, max sub-layers,
// temporal-id nesting, profile_tier_level, sps id, chroma format, then the two sizes.
#include "imaging/hevc_sps.hpp"

#include "imaging/bit_reader.hpp"

namespace morvane::imaging {
namespace {

constexpr uint8_t kSpsNalType = 33;

// ue(v): 2^z - 1 + the z bits after z leading zeros. At most 31 zeros, so every value fits 32 bits.
bool ue(BitReader& r, uint64_t& value) {
    unsigned zeros = 0;
    uint64_t suffix = 0;
    if (!r.leading_zeros(31, zeros) || !r.bits(zeros, suffix)) return false;
    value = (uint64_t{1} << zeros) - 1 + suffix;
    return true;
}

// profile_tier_level(1, max_sub_layers_minus1): the general part, two flags per sub-layer, the
// padding to eight sub-layers, then each sub-layer's profile and level where its flags say so.
bool skip_profile_tier_level(BitReader& r, unsigned max_sub_layers_minus1) {
    constexpr unsigned kProfileBits = 88;  // profile space .. reserved bits and inbld flag
    constexpr unsigned kLevelBits = 8;
    if (!r.skip(kProfileBits + kLevelBits)) return false;
    bool profile_present[8] = {};
    bool level_present[8] = {};
    for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
        uint64_t p = 0, l = 0;
        if (!r.bits(1, p) || !r.bits(1, l)) return false;
        profile_present[i] = p != 0;
        level_present[i] = l != 0;
    }
    if (max_sub_layers_minus1 > 0 && !r.skip(2 * (8 - max_sub_layers_minus1))) return false;
    for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile_present[i] && !r.skip(kProfileBits)) return false;
        if (level_present[i] && !r.skip(kLevelBits)) return false;
    }
    return true;
}

}  // namespace

bool is_hevc_base_sps(std::span<const uint8_t> nal) {
    if (nal.size() < 2) return false;
    const uint8_t type = (nal[0] >> 1) & 0x3F;
    const uint8_t layer = uint8_t((nal[0] & 1) << 5 | nal[1] >> 3);
    return type == kSpsNalType && layer == 0;
}

std::optional<HevcCodedSize> read_hevc_sps_coded_size(std::span<const uint8_t> nal) {
    if (!is_hevc_base_sps(nal)) return std::nullopt;
    BitReader r(nal.subspan(2), true);  // the RBSP, emulation bytes dropped
    uint64_t vps_id = 0, max_sub_layers_minus1 = 0, nesting = 0;
    if (!r.bits(4, vps_id) || !r.bits(3, max_sub_layers_minus1) || !r.bits(1, nesting)) return std::nullopt;
    if (!skip_profile_tier_level(r, unsigned(max_sub_layers_minus1))) return std::nullopt;
    uint64_t sps_id = 0, chroma_format = 0, width = 0, height = 0;
    if (!ue(r, sps_id) || !ue(r, chroma_format)) return std::nullopt;
    if (chroma_format == 3 && !r.skip(1)) return std::nullopt;  // separate_colour_plane_flag
    if (!ue(r, width) || !ue(r, height)) return std::nullopt;
    return HevcCodedSize{uint32_t(width), uint32_t(height)};
}

}  // namespace morvane::imaging
