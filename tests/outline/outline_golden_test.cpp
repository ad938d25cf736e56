// The transparent logo's two previews and its sticker in the four styles, with shadow and offset,
// against committed pixels. The same files feed the interface's live preview tests, so a change
// here shows in both suites. Set MORVANE_UPDATE_OUTLINE_GOLDENS=1 to write them again after a
// deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/tools/outline_records.hpp"
#include "json/writer.hpp"
#include "outline/contours.hpp"
#include "outline/prepare.hpp"
#include "outline/renderer.hpp"
#include "outline/subject_mask.hpp"
#include "support/fixtures.hpp"
#include "support/gzip_file.hpp"

namespace morvane::outline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Prepares one fixture logo, renders its previews and a sticker for each style, and compares the
// raw pixels and a JSON manifest with files in the directory named by a build-time macro. The test
// first collects all pixel buffers and the manifest in memory. It then either writes them out and
// returns, or reads the stored ones and compares. Both branches use the same collected data, so a
// file added to the list is written and checked alike.
const fs::path kDir = MORVANE_OUTLINE_GOLDENS;

using morvane::testing::read_gz;
using morvane::testing::write_gz;

struct Case {
    std::string name;
    OutlineConfig config;
};

// Builds one case per style. The position in the list matters, because the changes after the loop
// address the solid case by index.
std::vector<Case> cases() {
    std::vector<Case> out;
    for (auto [name, style] : {std::pair{"solid", OutlineStyle::Solid}, std::pair{"double", OutlineStyle::Double},
                               std::pair{"dashed", OutlineStyle::Dashed}, std::pair{"glow", OutlineStyle::Glow}}) {
        Case c{name, {}};
        c.config.auto_cutout = false;
        c.config.style = style;
        c.config.offset.enabled = true;
        // The two ratios differ in sign and size, so swapping the axes or flipping a sign changes
        // the pixels.
        c.config.offset.offset_x_ratio = -0.03f;
        c.config.offset.offset_y_ratio = 0.04f;
        if (style == OutlineStyle::Glow) c.config.color = "#4DE1FF";
        if (style == OutlineStyle::Double) c.config.feather_ratio = 0.2f;
        out.push_back(std::move(c));
    }
    // Index 0 is the solid style. It alone gets a shadow angle other than the default 135 and an
    // opaque background, which leaves the other three on a transparent canvas.
    out[0].config.shadow.angle_deg = 60;
    out[0].config.background_mode = OutlineBackgroundMode::Solid;
    out[0].config.background_color = "#FFF4D6";
    return out;
}

// Goes through the production writer and parses its text back, so the manifest holds the
// coordinates exactly as that writer prints them.
Json loops_json(const std::vector<OutlineLoop>& loops) {
    return Json::parse(json::to_json(OutlineContourResult{loops}))["loops"];
}

TEST(OutlineGolden, LogoPreviewsAndStickersMatchTheCommittedPixels) {
    // Only the variable's presence counts. Setting it to 0 or to an empty text also rewrites the
    // files.
    const bool update = std::getenv("MORVANE_UPDATE_OUTLINE_GOLDENS") != nullptr;
    SubjectMaskInputs inputs;
    inputs.input = morvane::testing::fixture_path("logo_cutout.png");
    inputs.auto_cutout = false;
    auto prepared = outline_subject_mask(inputs);
    ASSERT_TRUE(prepared) << prepared.error();
    const PreparedOutline& p = *prepared;
    auto fg = foreground_preview(*p.work_image, p.preview_width, p.preview_height);
    ASSERT_TRUE(fg) << fg.error();
    const imaging::RgbaImage sdf = distance_preview(p);

    Json manifest = {{"source", "tests/fixtures/logo_cutout.png"},
                     {"refDim", p.ref_dim},
                     {"padPx", p.pad_px},
                     {"bbox", {{"x", p.bbox.x}, {"y", p.bbox.y}, {"width", p.bbox.width}, {"height", p.bbox.height}}},
                     {"workWidth", p.work_width},
                     {"workHeight", p.work_height},
                     {"previewWidth", p.preview_width},
                     {"previewHeight", p.preview_height},
                     {"maxDistancePx", p.max_distance_px},
                     {"fgPreview", "logo.fg.rgba.gz"},
                     {"sdfPreview", "logo.sdf.rgba.gz"},
                     {"cases", Json::array()}};
    // Names and pixel buffers in one list, which serves both the update and the comparison.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{"logo.fg.rgba.gz", fg->pixels},
                                                                       {"logo.sdf.rgba.gz", sdf.pixels}};
    for (const Case& c : cases()) {
        const CanvasRect rect = outline_canvas_rect(p, c.config);
        const imaging::RgbaImage sticker = render_outline(p, c.config);
        Json entry = {{"name", c.name},
                      {"config", Json::parse(json::to_json(c.config))},
                      {"canvas", {{"x0", rect.x0}, {"y0", rect.y0}, {"width", rect.width}, {"height", rect.height}}},
                      {"output", "logo." + c.name + ".rgba.gz"}};
        // Only the dashed style follows traced contours, so the loops are recorded for that case
        // alone.
        if (c.config.style == OutlineStyle::Dashed) {
            const float u = float(p.ref_dim);
            // The distance in work pixels at which the dashes run, with a floor of half a pixel.
            // If the two ratios add up to 0.03, a reference size of 400 gives 12, while a size of
            // 10 would give 0.3 and is raised to 0.5.
            const float level = std::max((c.config.dash_base_width_ratio + c.config.dash_offset_ratio) * u, 0.5f);
            entry["loops"] = loops_json(trace_contours(*p.contour_grid, p.grid_width, p.grid_height, level,
                                                       min_loop_perimeter(p)));
        }
        manifest["cases"].push_back(entry);
        files.emplace_back("logo." + c.name + ".rgba.gz", sticker.pixels);
    }
    if (update) {
        fs::create_directories(kDir);
        for (const auto& [name, pixels] : files) write_gz(kDir / name, pixels);
        std::ofstream(kDir / "cases.json") << manifest.dump(2) << "\n";
        // An update run ends here without comparing anything, so its pass says nothing about the
        // pixels. Run the test again without the variable to check them.
        return;
    }
    for (const auto& [name, pixels] : files) {
        const std::vector<uint8_t> want = read_gz(kDir / name);
        // Stops on a size mismatch, since the loop below indexes both buffers by the stored
        // length.
        ASSERT_EQ(want.size(), pixels.size()) << name;
        // Counts the differing bytes instead of comparing the vectors, so a failure reports one
        // number and not two long dumps.
        size_t differing = 0;
        for (size_t i = 0; i < want.size(); ++i) differing += want[i] != pixels[i];
        EXPECT_EQ(differing, 0u) << name;
    }
    std::ifstream in(kDir / "cases.json");
    // Exceptions are turned off in the parser. A missing or malformed manifest gives a discarded
    // value, which is unequal to the manifest and fails the check normally.
    EXPECT_EQ(Json::parse(in, nullptr, false), manifest);
}

}  // namespace
}  // namespace morvane::outline
