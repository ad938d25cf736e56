// Conversion of the raw presets into the painter's form and the once-built process catalogue.
#include "art/art_presets.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "art/embedded_presets.hpp"
#include "imaging/colour_strings.hpp"

namespace morvane::art {

namespace {

constexpr float kMinRadius = 0.0001f;

// std::clamp keeps -0 (it is not below +0); the sort below then places it before +0.
float clamp_unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Orders floats by IEEE totalOrder as signed integers: negative values have their magnitude
// bits flipped so that more negative compares lower; -0 lands just below +0.
int32_t total_order_key(float v) {
    const int32_t bits = std::bit_cast<int32_t>(v);
    return bits ^ ((bits >> 31) & 0x7fffffff);
}

template <class Stop>
void sort_by_pos(std::vector<Stop>& stops) {
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
        return total_order_key(a.pos) < total_order_key(b.pos);
    });
}

struct Rgb {
    float red, green, blue;
};

Rgb colour_or(std::string_view text, Rgb fallback) {
    auto c = imaging::parse_hex_color(text);
    if (!c) return fallback;
    return {float(c->r), float(c->g), float(c->b)};
}

ArtRadialLayer convert_layer(const RawRadialLayer& raw) {
    ArtRadialLayer layer;
    layer.stops.reserve(raw.stops.size());
    for (const RawRadialStop& s : raw.stops) {
        const Rgb c = colour_or(s.color, {255, 255, 255});
        layer.stops.push_back({clamp_unit(s.pos), c.red, c.green, c.blue, clamp_unit(s.alpha)});
    }
    sort_by_pos(layer.stops);
    layer.cx = raw.cx;
    layer.cy = raw.cy;
    layer.inv_rx = 1.0f / std::max(raw.rx, kMinRadius);
    layer.inv_ry = 1.0f / std::max(raw.ry, kMinRadius);
    return layer;
}

}  // namespace

ArtPreset convert_art_preset(const RawArtPreset& raw) {
    ArtPreset preset;
    preset.angle = raw.angle_deg;
    preset.linear_stops.reserve(raw.linear_stops.size());
    for (const RawLinearStop& s : raw.linear_stops) {
        const Rgb c = colour_or(s.color, {kLinearFallbackRed, kLinearFallbackGreen, kLinearFallbackBlue});
        preset.linear_stops.push_back({clamp_unit(s.pos), c.red, c.green, c.blue});
    }
    sort_by_pos(preset.linear_stops);
    preset.radial_layers.reserve(raw.radials.size());
    for (const RawRadialLayer& layer : raw.radials) preset.radial_layers.push_back(convert_layer(layer));
    return preset;
}

ArtPresetMap build_art_presets(std::span<const RawArtPreset> raws) {
    ArtPresetMap map;
    for (const RawArtPreset& raw : raws) map.insert_or_assign(raw.id, convert_art_preset(raw));
    return map;
}

ArtPresetMap art_presets_from_document(std::string_view document) {
    auto raws = parse_art_presets(document);
    // An unreadable document means no presets; callers fall back to their plain gradient.
    if (!raws) return {};
    return build_art_presets(*raws);
}

ArtPresetMap load_art_presets() { return art_presets_from_document(embedded_art_presets_document()); }

const ArtPresetMap& art_preset_table() {
    // Function-local static: built once, other first callers block until it is done. Never
    // freed, so threads still rendering while the process exits keep a valid catalogue.
    static const ArtPresetMap* const table = new ArtPresetMap(load_art_presets());
    return *table;
}

const ArtPreset* art_presets(std::string_view id) {
    const ArtPresetMap& table = art_preset_table();
    auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace morvane::art
