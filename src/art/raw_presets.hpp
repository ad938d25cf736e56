// The background art presets document as written: records of the JSON array read by the shared
// document reader (members in document order, a repeated member refused, unknown members skipped).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace morvane::art {

namespace json = morvane::json;

struct RawLinearStop {
    float pos = 0;
    std::string color;
    bool operator==(const RawLinearStop&) const = default;
};

struct RawRadialStop {
    float pos = 0;
    std::string color;
    float alpha = 0;
    bool operator==(const RawRadialStop&) const = default;
};

/// An elliptical glow: centre and radii as fractions of the canvas width (x) and height (y).
struct RawRadialLayer {
    float cx = 0;
    float cy = 0;
    float rx = 0;
    float ry = 0;
    std::vector<RawRadialStop> stops;
    bool operator==(const RawRadialLayer&) const = default;
};

struct RawArtPreset {
    std::string id;
    float angle_deg = 0;
    std::vector<RawLinearStop> linear_stops;
    std::vector<RawRadialLayer> radials;  // absent in the document: none
    bool operator==(const RawArtPreset&) const = default;
};

inline const auto& json_table(json::Tag<RawLinearStop>) {
    static const auto table = json::record<RawLinearStop>("RawLinearStop", json::required("pos", &RawLinearStop::pos),
                                                          json::required("color", &RawLinearStop::color));
    return table;
}

inline const auto& json_table(json::Tag<RawRadialStop>) {
    static const auto table = json::record<RawRadialStop>(
        "RawRadialStop", json::required("pos", &RawRadialStop::pos), json::required("color", &RawRadialStop::color),
        json::required("alpha", &RawRadialStop::alpha));
    return table;
}

inline const auto& json_table(json::Tag<RawRadialLayer>) {
    static const auto table = json::record<RawRadialLayer>(
        "RawRadialLayer", json::required("cx", &RawRadialLayer::cx), json::required("cy", &RawRadialLayer::cy),
        json::required("rx", &RawRadialLayer::rx), json::required("ry", &RawRadialLayer::ry),
        json::required("stops", &RawRadialLayer::stops));
    return table;
}

inline const auto& json_table(json::Tag<RawArtPreset>) {
    static const auto table = json::record<RawArtPreset>(
        "RawArtPreset", json::required("id", &RawArtPreset::id), json::required("angleDeg", &RawArtPreset::angle_deg),
        json::required("linearStops", &RawArtPreset::linear_stops),
        json::defaulted("radials", &RawArtPreset::radials, std::vector<RawRadialLayer>{}));
    return table;
}

/// Reads the presets document (one JSON array of presets; only space, tab, CR and LF after it).
/// Fails with the document reader's message, which ends with " at line L column C".
std::expected<std::vector<RawArtPreset>, std::string> parse_art_presets(std::string_view bytes);

}  // namespace morvane::art
