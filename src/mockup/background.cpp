// Gradient colours are computed per pixel in 32-bit floats and must round the same on every
// build: no fused multiply-adds.
#include "imaging/resample/fp_contract_off.hpp"

#include "mockup/background.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "art/art_presets.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"
#include "mockup/blur_shadow.hpp"
#include "mockup/resize_blend.hpp"

namespace morvane::mockup {
namespace {

// A float on purpose: a double would widen the angle arithmetic and change how it rounds.
constexpr float kPi = 3.14159265358979323846f;

// Channels on the 0..255 scale, kept as floats so that mixing and dithering work on fractions
// until round_to_byte.
struct Colour {
    float r = 0;
    float g = 0;
    float b = 0;
};

// These stand in for colour texts that do not parse: the solid fill, then the gradient's two ends.
// The last one is the base of a preset that has no linear stops.
constexpr Colour kSolidFallback{229, 231, 235};
constexpr Colour kFromFallback{226, 232, 240};
constexpr Colour kToFallback{248, 250, 252};
constexpr Colour kNoStops{226, 232, 240};

Colour parse_colour(const std::string& text, Colour fallback) {
    auto parsed = imaging::parse_hex_color(text);
    if (!parsed) return fallback;
    return {float(parsed->r), float(parsed->g), float(parsed->b)};
}

// 0..1, with NaN (from a non-finite angle) taken as 0 so every later step stays defined.
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

uint8_t round_to_byte(float value) {
    const float r = std::round(value);
    // Written as a negation so that NaN also gives 0. Both limits are tested before the cast,
    // since converting a float outside the byte range is undefined.
    if (!(r > 0)) return 0;
    return r >= 255 ? 255 : static_cast<uint8_t>(r);
}

// u = 0 gives a and u = 1 gives b; 200 and 100 at u = 0.25 give 150 + 25 = 175.
Colour mix(Colour a, Colour b, float u) {
    return {a.r * (1.0f - u) + b.r * u, a.g * (1.0f - u) + b.g * u, a.b * (1.0f - u) + b.b * u};
}

// Interleaved gradient noise in -0.5..0.5, the same for the three channels of a pixel.
float dither(uint32_t x, uint32_t y) {
    // Truncation acts as floor here because the coordinates are unsigned and the arguments never
    // negative. The pixel (0, 0) gets -0.5, so a channel of 229 becomes 228.5 and rounds back to
    // 229.
    auto fract = [](float v) { return v - std::trunc(v); };
    return fract(52.982918f * fract(0.06711056f * float(x) + 0.00583715f * float(y))) - 0.5f;
}

// The position along the gradient line of the pixel centre (xn, yn), 0..1 from the farthest-back
// corner to the farthest-forward one.
struct GradientLine {
    float c = 0;
    float s = 0;
    float length = 1;

    // With y growing downwards, 90 degrees runs left to right and 180 runs top to bottom.
    // Positions are fractions of width and height, so on a canvas that is not square the visible
    // angle is stretched with it.
    explicit GradientLine(float angle_deg) {
        const float phi = (angle_deg - 90.0f) * kPi / 180.0f;
        c = std::cos(phi);
        s = std::sin(phi);
        // The extent of the unit square along the direction, which puts the extreme corners at
        // exactly 0 and 1. At 135 degrees c and s are about 0.707 and the length 1.414, so corner
        // (1, 1) gives 0.5 + 0.5 = 1.
        length = std::max(std::fabs(c) + std::fabs(s), 0.00001f);
    }
    float at(float xn, float yn) const { return clamp01(((xn - 0.5f) * c + (yn - 0.5f) * s) / length + 0.5f); }
};

// A colour (and, for glows, an alpha) at t from stops sorted by position.
template <typename Stop, typename Value, typename Get>
Value stop_value(const std::vector<Stop>& stops, float t, Value none, Get get) {
    if (stops.empty()) return none;
    // Outside the range of the stops the nearest end stop applies unchanged.
    if (stops.size() == 1 || t <= stops.front().pos) return get(stops.front());
    if (t >= stops.back().pos) return get(stops.back());
    for (size_t i = 1; i < stops.size(); ++i) {
        if (stops[i].pos >= t) {
            // Stops at 0.2 and 0.6 with t = 0.3 give u = 0.25. Two stops at one position make a
            // hard edge: t exactly there takes the first, anything just past it starts from the
            // second. The floor keeps the divisor away from zero.
            const float u = clamp01((t - stops[i - 1].pos) / std::max(stops[i].pos - stops[i - 1].pos, 0.000001f));
            return Value::mix(get(stops[i - 1]), get(stops[i]), u);
        }
    }
    return get(stops.back());
}

struct LinearValue {
    Colour colour;
    // The namespace has to be named because this member hides the free function.
    static LinearValue mix(const LinearValue& a, const LinearValue& b, float u) { return {mockup::mix(a.colour, b.colour, u)}; }
};

// Colour and alpha are mixed separately, so the colour is not weighted by alpha. A default value
// has alpha 0 and leaves the picture as it is.
struct RadialValue {
    Colour colour;
    float alpha = 0;
    static RadialValue mix(const RadialValue& a, const RadialValue& b, float u) {
        return {mockup::mix(a.colour, b.colour, u), a.alpha * (1.0f - u) + b.alpha * u};
    }
};

Colour preset_colour(const art::ArtPreset& preset, const GradientLine& line, float xn, float yn) {
    const float t = line.at(xn, yn);
    Colour colour = stop_value(preset.linear_stops, t, LinearValue{kNoStops}, [](const art::LinearStop& s) {
                        return LinearValue{{s.red, s.green, s.blue}};
                    }).colour;
    // Each layer is blended over the result of the ones before it, so their order matters.
    for (const art::RadialLayer& layer : preset.radial_layers) {
        if (layer.stops.empty()) continue;
        // Scaling by the two factors turns the layer's ellipse into a unit circle: a factor of 2
        // makes it reach 0.5 to each side of the centre.
        const float dx = (xn - layer.cx) * layer.inv_rx;
        const float dy = (yn - layer.cy) * layer.inv_ry;
        const float rho = std::sqrt(dx * dx + dy * dy);
        // Outside the ellipse the layer adds nothing, whatever alpha its last stop has. The
        // negated test also skips a NaN distance.
        if (!(rho <= 1.0f)) continue;
        const RadialValue v = stop_value(layer.stops, rho, RadialValue{}, [](const art::RadialStop& s) {
            return RadialValue{{s.red, s.green, s.blue}, s.alpha};
        });
        if (v.alpha > 0.001f) colour = mix(colour, v.colour, v.alpha);
    }
    return colour;
}

// Every pixel depends on its own position only, so bands of rows are painted side by side: an
// export canvas has ten million pixels or more.
template <typename ColourAt>
void paint_dithered(imaging::RgbaImage& image, const ColourAt& colour_at) {
    // At least 1, so that an empty image does not divide by zero.
    const float w = float(std::max(image.width, 1u));
    const float h = float(std::max(image.height, 1u));
    // Asks for about 262144 pixels per part, so small images are not split into tiny jobs: a width
    // of 1920 gives 136 rows, a width above 262144 gives 1.
    const size_t min_rows = std::max<size_t>(1, (size_t{1} << 18) / std::max<size_t>(image.width, 1));
    imaging::run_in_parts(image.height, imaging::compute_threads(), min_rows, [&](size_t begin, size_t end) {
        // Each part starts at its own first row and writes only its own rows, so the parts need no
        // lock.
        uint8_t* p = image.pixels.data() + begin * image.width * 4;
        for (size_t y = begin; y < end; ++y) {
            const float yn = (float(y) + 0.5f) / h;
            for (uint32_t x = 0; x < image.width; ++x, p += 4) {
                // Samples pixel centres: a width of 4 gives 0.125, 0.375, 0.625 and 0.875, the
                // same distance from both edges.
                const float xn = (float(x) + 0.5f) / w;
                const Colour colour = colour_at(xn, yn);
                // One value for all three channels changes the brightness slightly without tinting
                // the pixel.
                const float n = dither(x, uint32_t(y));
                p[0] = round_to_byte(colour.r + n);
                p[1] = round_to_byte(colour.g + n);
                p[2] = round_to_byte(colour.b + n);
                p[3] = 255;
            }
        }
    });
}

void paint_solid(imaging::RgbaImage& image, const std::string& text) {
    const Colour colour = parse_colour(text, kSolidFallback);
    const uint8_t px[4] = {uint8_t(colour.r), uint8_t(colour.g), uint8_t(colour.b), 255};
    for (size_t i = 0; i < image.pixels.size(); i += 4) std::memcpy(&image.pixels[i], px, 4);
}

void paint_gradient(imaging::RgbaImage& image, const MockupBackgroundConfig& config) {
    // A preset wins over the configured colours and angle. An id that finds no preset falls
    // through to them instead of failing.
    const art::ArtPreset* preset = config.preset_id ? art::art_presets(*config.preset_id) : nullptr;
    if (preset) {
        const GradientLine line(preset->angle);
        paint_dithered(image, [&](float xn, float yn) { return preset_colour(*preset, line, xn, yn); });
        return;
    }
    const Colour from = parse_colour(config.gradient_from, kFromFallback);
    const Colour to = parse_colour(config.gradient_to, kToFallback);
    const GradientLine line(config.gradient_angle_deg);
    paint_dithered(image, [&](float xn, float yn) { return mix(from, to, line.at(xn, yn)); });
}

std::expected<imaging::RgbaImage, std::string> paint_picture(uint32_t width, uint32_t height,
                                                             const std::string& path) {
    auto file = imaging::open_user_file(std::filesystem::path(path));
    // Carries an open error over to the read result, so both failures share the message below.
    auto bytes = file ? imaging::read_opened_file(*file) : std::unexpected(file.error());
    if (!bytes) return std::unexpected("cannot read background image " + path + ": " + bytes.error());
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(loaded.error());
    // Must precede the aspect division. The picture has been read and decoded by now, so a bad
    // file is an error even for an empty canvas.
    if (width == 0 || height == 0) return imaging::RgbaImage{width, height, {}};

    // Cover crop, centred. The box is in 64-bit source pixels, as the resampler takes it.
    const double sw = std::max(loaded->image.width, 1u);
    const double sh = std::max(loaded->image.height, 1u);
    const double aspect = double(width) / double(height);
    CropBox crop{0, 0, sw, sh};
    // A 4000x2000 picture on a square canvas is too wide: the box is 2000 wide and starts at 1000.
    // A 1000x2000 picture is too tall: the box is 1000 high and starts at 500.
    if (sw / sh > aspect) {
        crop.width = sh * aspect;
    } else {
        crop.height = sw / aspect;
    }
    // Rounding in the lines above could push the box just past the source; this keeps it inside.
    crop.width = std::min(crop.width, sw);
    crop.height = std::min(crop.height, sh);
    crop.left = (sw - crop.width) / 2;
    crop.top = (sh - crop.height) / 2;
    return resize_rgba(loaded->image, crop, width, height);
}

}  // namespace

std::expected<imaging::RgbaImage, std::string> render_background(uint32_t width, uint32_t height,
                                                                 const MockupBackgroundConfig& config) {
    // Widened before multiplying: in 32 bits 65536 x 65536 would wrap to 0 and pass the limit.
    if (uint64_t{width} * height > imaging::kMaxImagePixels) {
        return std::unexpected("background size " + std::to_string(width) + "x" + std::to_string(height) +
                               " exceeds 100000000 pixels");
    }
    // The zeroed bytes are fully transparent black, which is already the finished Transparent
    // result; the painting modes overwrite them.
    const auto blank = [&] {
        return imaging::RgbaImage{width, height,
                                  std::vector<uint8_t>(static_cast<size_t>(imaging::RgbaImage::byte_size(width, height)))};
    };
    switch (config.mode) {
        case MockupBackgroundMode::Transparent:
            return blank();
        case MockupBackgroundMode::Solid: {
            auto image = blank();
            paint_solid(image, config.solid_color);
            return image;
        }
        case MockupBackgroundMode::Gradient: {
            auto image = blank();
            paint_gradient(image, config);
            return image;
        }
        case MockupBackgroundMode::Image:
            break;
    }
    // A missing or blank path falls back to the solid colour, while a path that cannot be read or
    // decoded is returned as an error.
    const std::string path = config.image_path ? std::string(imaging::trim_white_space(*config.image_path)) : "";
    if (path.empty()) {
        auto image = blank();
        paint_solid(image, config.solid_color);
        return image;
    }
    auto picture = paint_picture(width, height, path);
    if (!picture) return picture;
    // A NaN passes through clamp but fails the comparison below, so it means no blur.
    const float blur = std::clamp(config.image_blur, 0.0f, 24.0f);
    if (blur > 0.1f) {
        // Scaled by the longer side so that a preview and a large export look alike: blur 10 gives
        // a sigma of 22 at 1920 and 44 at 3840.
        const float sigma = float(std::max(width, height)) / 1920.0f * blur * 2.2f;
        blur_opaque_image(*picture, sigma);
    }
    return picture;
}

}  // namespace morvane::mockup
