// Embedded ICC profiles: finding them in each input format, testing them against sRGB, and the
// load's colour step that keeps, drops or converts. Pictures leave the loader in sRGB unless a
// clearly wider-gamut profile is kept for re-encoding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <lcms2.h>

#include "imaging/rgba_image.hpp"
#include "imaging/source_format.hpp"

namespace morvane::imaging {

/// The data colour space of a parsed profile, as far as the loader cares.
enum class ProfileColourSpace : uint8_t { Rgb, Cmyk, Grey, Other };

/// A parsed profile; owns its lcms handle. Handles are never shared between threads: each load
/// parses its own profile, so nothing here needs locking.
class IccProfile {
public:
    explicit IccProfile(cmsHPROFILE handle) : handle_(handle) {}

    cmsHPROFILE handle() const { return handle_.get(); }
    ProfileColourSpace colour_space() const;
    bool is_rgb() const { return colour_space() == ProfileColourSpace::Rgb; }
    bool is_cmyk() const { return colour_space() == ProfileColourSpace::Cmyk; }
    bool is_grey() const { return colour_space() == ProfileColourSpace::Grey; }

private:
    struct Closer {
        void operator()(void* handle) const { cmsCloseProfile(handle); }
    };
    std::unique_ptr<void, Closer> handle_;
};

/// The embedded profile of the file, exactly as stored (JPEG: its APP2 chunks joined in order).
/// Nothing when the format carries none, the container is damaged, or the profile is empty.
std::optional<std::vector<uint8_t>> extract_icc_profile(std::span<const uint8_t> bytes, SourceFormat format);

/// Nothing when lcms cannot parse the bytes.
std::optional<IccProfile> parse_icc_profile(std::span<const uint8_t> bytes);

/// An RGB profile whose rXYZ/gXYZ/bXYZ colorants all lie within 0.015 of lcms's own sRGB.
/// Tone curves are not compared.
bool is_srgb_profile(const IccProfile& profile);

/// An RGB, non-sRGB profile whose colorant volume exceeds sRGB's by more than 3 %, or whose volume
/// cannot be computed (colorant tags missing, singular matrix).
bool is_wide_gamut_profile(const IccProfile& profile);

struct ColourStepResult {
    RgbaImage image;                                   ///< converted to sRGB, or as given
    std::optional<std::vector<uint8_t>> kept_profile;  ///< only for a kept wide-gamut profile
};

/// What the colour step does with a picture's profile: leave the pixels and drop the profile (none,
/// sRGB, non-RGB or unparsable), leave them and keep it (wide gamut, when asked), or convert them.
enum class ColourStep { untouched, untouched_profile_kept, converted };
ColourStep colour_step_for(const std::optional<std::vector<uint8_t>>& profile, bool keep_wide_gamut);

/// The load's colour step: keeps a wide-gamut profile when asked (pixels untouched), drops sRGB,
/// non-RGB and unparsable profiles (pixels untouched), and otherwise converts the pixels to sRGB
/// (perceptual, alpha carried over). Never fails: a transform that cannot be built leaves the pixels.
ColourStepResult apply_colour_profile(RgbaImage image, std::optional<std::vector<uint8_t>> profile,
                                      bool keep_wide_gamut);

/// 8-bit CMYK (0 = no ink, 4 bytes a pixel, at least 4 x width x height bytes) through a CMYK
/// profile to sRGB RGBA with alpha 255. Nothing when the profile does not parse, is not CMYK, or
/// the transform cannot be built; the caller then falls back to the plain formula.
std::optional<std::vector<uint8_t>> cmyk_profile_to_srgb_rgba(std::span<const uint8_t> cmyk_samples, uint32_t width,
                                                              uint32_t height, std::span<const uint8_t> profile);

}  // namespace morvane::imaging
