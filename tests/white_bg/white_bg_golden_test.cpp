// Four studio shots of flat-colour cut-outs against committed pixels. The same files hold the
// interface's preview to the back end, so a change here shows in both suites. Set
// MORVANE_UPDATE_WHITE_BG_GOLDENS=1 to write them again after a deliberate change.
#include <gtest/gtest.h>


#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/gzip_file.hpp"
#include "white_bg/composition.hpp"

namespace morvane::white_bg {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Builds small cut-outs in memory, composes each one into a studio shot and holds the result to
// gzipped byte files plus a JSON manifest. One loop serves two modes: a normal run compares
// inputs, outputs and manifest with what is on disk, while an update run writes them instead. The
// manifest is an array compared as a whole, so adding, reordering or retuning a case means writing
// the files again. The case name is the stem of both pixel files and so has to be unique.
const fs::path kDir = MORVANE_WHITE_BG_GOLDENS;

// Filled by position in golden_cases, so the member order matters. The two cut-out sizes go into
// the manifest while the composer receives the image itself; keep them equal to the size passed to
// flat_cutout.
struct GoldenCase {
    std::string name;
    uint32_t cutout_width, cutout_height;
    CanvasSize canvas;
    WhiteBgStepConfig settings;
    imaging::RgbaImage cutout;
};

/// A flat colour inside an ellipse or a rectangle, clear outside.
imaging::RgbaImage flat_cutout(uint32_t w, uint32_t h, bool ellipse, std::array<uint8_t, 4> colour) {
    // Zero filling makes the pixels skipped below fully transparent, with alpha 0.
    imaging::RgbaImage image{w, h, std::vector<uint8_t>(imaging::RgbaImage::byte_size(w, h), 0)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Samples at the pixel centre, scaled to -1..1, which keeps the shape symmetric: with
            // w = 6, x = 0 gives -0.833 and x = 5 gives 0.833.
            const float u = (float(x) + 0.5f) / float(w) * 2 - 1, v = (float(y) + 0.5f) / float(h) * 2 - 1;
            // Only the ellipse leaves clear pixels. In a 90 x 90 image the corner has u = v =
            // -0.989, a sum of about 1.96, and is skipped; a rectangle fills the image to its
            // edges.
            if (ellipse && u * u + v * v > 1) continue;
            // Four bytes per pixel, row by row: with w = 120, pixel (2, 1) starts at (120 + 2) * 4
            // = 488.
            std::copy(colour.begin(), colour.end(), image.pixels.begin() + (size_t(y) * w + x) * 4);
        }
    return image;
}

std::vector<GoldenCase> golden_cases() {
    std::vector<GoldenCase> cases;
    {
        // The empty braces leave the settings at their defaults and the image blank; both are
        // filled in below. The canvas size is passed to the composer as given here, beside the
        // preset.
        GoldenCase c{"square800-defaults", 120, 80, {800, 800}, {}, {}};
        c.settings.canvas_preset = WhiteBgCanvasPreset::Square800;
        c.settings.shadow_mode = WhiteBgShadowMode::FlatLay;
        c.cutout = flat_cutout(120, 80, false, {200, 30, 40, 255});
        cases.push_back(std::move(c));
    }
    {
        GoldenCase c{"original-low-light", 90, 90, {600, 400}, {}, {}};
        c.settings.canvas_preset = WhiteBgCanvasPreset::Original;
        c.settings.shadow_mode = WhiteBgShadowMode::FlatLay;
        c.settings.content_ratio = 0.5f;
        c.settings.offset_x = 0.1f;
        c.settings.offset_y = -0.05f;
        c.settings.background_color = "#FAF9F6";
        c.settings.light_azimuth = 45;
        c.settings.light_elevation = 20;
        c.settings.shadow_intensity = 1.0f;
        c.settings.shadow_softness = 0.1f;
        c.cutout = flat_cutout(90, 90, true, {20, 90, 200, 255});
        cases.push_back(std::move(c));
    }
    {
        GoldenCase c{"original-tiny-soft", 6, 4, {20, 10}, {}, {}};
        c.settings.canvas_preset = WhiteBgCanvasPreset::Original;
        c.settings.shadow_mode = WhiteBgShadowMode::FlatLay;
        c.settings.shadow_softness = 1.0f;
        c.settings.light_azimuth = 180;
        c.cutout = flat_cutout(6, 4, false, {0, 0, 0, 255});
        cases.push_back(std::move(c));
    }
    {
        // Leaves the shadow mode and light settings at their defaults.
        GoldenCase c{"original-no-shadow-clipped", 100, 60, {500, 300}, {}, {}};
        c.settings.canvas_preset = WhiteBgCanvasPreset::Original;
        c.settings.content_ratio = 0.95f;
        c.settings.offset_x = 0.4f;
        c.settings.background_color = "#F4F5F7";
        // Alpha 128 is about half opaque, so this case also pins how the cut-out mixes with the
        // background colour. The other three use alpha 255.
        c.cutout = flat_cutout(100, 60, false, {10, 160, 60, 128});
        cases.push_back(std::move(c));
    }
    return cases;
}

using morvane::testing::read_gz;
using morvane::testing::write_gz;

// Floats are widened to double, so 0.1f is written with its extra digits and reads back as the
// same number. That is what lets the test compare manifests with plain equality.
Json manifest_entry(const GoldenCase& c) {
    const WhiteBgStepConfig& s = c.settings;
    return {{"name", c.name},
            {"cutoutWidth", c.cutout_width},
            {"cutoutHeight", c.cutout_height},
            {"canvasWidth", c.canvas.width},
            {"canvasHeight", c.canvas.height},
            {"input", c.name + ".input.rgba.gz"},
            {"output", c.name + ".output.rgb.gz"},
            {"settings",
             {{"contentRatio", s.content_ratio},
              {"offsetX", s.offset_x},
              {"offsetY", s.offset_y},
              {"backgroundColor", s.background_color},
              {"shadowMode", s.shadow_mode == WhiteBgShadowMode::FlatLay ? "flatLay" : "none"},
              {"lightAzimuth", s.light_azimuth},
              {"lightElevation", s.light_elevation},
              {"shadowIntensity", s.shadow_intensity},
              {"shadowSoftness", s.shadow_softness}}}};
}

TEST(WhiteBgGolden, FlatColourShotsMatchTheCommittedPixels) {
    // Only the variable's presence counts, so a value of 0 also turns updating on.
    const bool update = std::getenv("MORVANE_UPDATE_WHITE_BG_GOLDENS") != nullptr;
    Json manifest = Json::array();
    for (const GoldenCase& c : golden_cases()) {
        // The composer takes the parsed colour as its own argument, beside the settings that hold
        // its text.
        auto background = imaging::parse_hex_color(c.settings.background_color);
        ASSERT_TRUE(background);
        auto shot = compose_white_bg(c.cutout, c.canvas, c.settings, *background);
        ASSERT_TRUE(shot) << shot.error();
        // Added before the branch, so both modes end up with the full manifest.
        manifest.push_back(manifest_entry(c));
        if (update) {
            fs::create_directories(kDir);
            write_gz(kDir / (c.name + ".input.rgba.gz"), c.cutout.pixels);
            write_gz(kDir / (c.name + ".output.rgb.gz"), shot->pixels);
            // An update run compares no pixels; it still fails if a colour does not parse or a
            // shot cannot be composed.
            continue;
        }
        // Checking the input as well tells a change in flat_cutout apart from a change in the
        // composer.
        EXPECT_EQ(read_gz(kDir / (c.name + ".input.rgba.gz")), c.cutout.pixels) << c.name;
        const std::vector<uint8_t> want = read_gz(kDir / (c.name + ".output.rgb.gz"));
        // Must stop the test, because the loop below indexes both buffers up to want.size().
        ASSERT_EQ(want.size(), shot->pixels.size()) << c.name;
        size_t differing = 0;
        // Counts bytes, not pixels, and reports one number instead of printing two large buffers.
        for (size_t i = 0; i < want.size(); ++i) differing += want[i] != shot->pixels[i];
        EXPECT_EQ(differing, 0u) << c.name;
    }
    if (update) {
        // Relies on the loop having created the directory.
        std::ofstream(kDir / "cases.json") << manifest.dump(2) << "\n";
    } else {
        std::ifstream in(kDir / "cases.json");
        // With exceptions off, a missing or malformed file parses to a discarded value, which is
        // unequal to the manifest and fails the check without throwing.
        EXPECT_EQ(Json::parse(in, nullptr, false), manifest);
    }
}

}  // namespace
}  // namespace morvane::white_bg
