// The catalogue of background art presets: the embedded presets document converted once per
// process into what the mockup background painter needs (float colours, sorted stops, inverse
// radii), keyed by preset id.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "art/raw_presets.hpp"

namespace morvane::art {

/// A stop of the base linear gradient; pos in 0..1, channels 0..255.
struct ArtLinearStop {
    float pos = 0;
    float red = 0;
    float green = 0;
    float blue = 0;
    bool operator==(const ArtLinearStop&) const = default;
};

/// A stop of a radial glow; pos and alpha in 0..1, channels 0..255.
struct ArtRadialStop {
    float pos = 0;
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;
    bool operator==(const ArtRadialStop&) const = default;
};

/// An elliptical glow, stops sorted by pos; the radii are kept as their inverses, which is what
/// the painter multiplies by.
struct ArtRadialLayer {
    std::vector<ArtRadialStop> stops;
    float cx = 0;
    float cy = 0;
    float inv_rx = 0;
    float inv_ry = 0;
    bool operator==(const ArtRadialLayer&) const = default;
};

/// A preset ready to paint: angle in degrees (0 up, clockwise), linear stops sorted by pos,
/// radial layers in painting order.
struct ArtPreset {
    float angle = 0;
    std::vector<ArtLinearStop> linear_stops;
    std::vector<ArtRadialLayer> radial_layers;
    bool operator==(const ArtPreset&) const = default;
};

// The names the mockup code uses for the same records.
using LinearStop = ArtLinearStop;
using RadialStop = ArtRadialStop;
using RadialLayer = ArtRadialLayer;

/// Presets by exact (case-sensitive) id.
using ArtPresetMap = std::map<std::string, ArtPreset, std::less<>>;

/// Used for a linear stop whose colour text does not parse (a radial stop takes white).
inline constexpr float kLinearFallbackRed = 226;
inline constexpr float kLinearFallbackGreen = 232;
inline constexpr float kLinearFallbackBlue = 240;

/// One preset converted: positions and alphas clamped to 0..1, colours parsed (refused texts take
/// the fallbacks), stops stably sorted by position in the total order of floats (-0 before +0),
/// inverse radii 1 / max(r, 0.0001).
ArtPreset convert_art_preset(const RawArtPreset& raw);

/// The presets in order, each under its id; a later duplicate id replaces the earlier one.
ArtPresetMap build_art_presets(std::span<const RawArtPreset> raws);

/// The catalogue of a presets document; an unreadable document gives an empty catalogue.
ArtPresetMap art_presets_from_document(std::string_view document);

/// The catalogue of the embedded document. Never fails (unreadable gives empty).
ArtPresetMap load_art_presets();

/// The process-wide catalogue, built by `load_art_presets` on first use (concurrent first callers
/// wait for the one build) and never changed or freed afterwards.
const ArtPresetMap& art_preset_table();

/// Lookup in the process-wide catalogue by exact id; nullptr when there is no such preset. The
/// pointer stays valid until the process ends.
const ArtPreset* art_presets(std::string_view id);

}  // namespace morvane::art
