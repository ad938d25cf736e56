// The render's geometry against the case file that the stage's live preview is tested with too:
// device boxes, cover crops, window boxes, toolbar heights, drawn devices and effective shadows.
// Settings go through the request reader, so they arrive as the export reads them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/tools/mockup_request_records.hpp"
#include "json/read.hpp"
#include "mockup/blur_shadow.hpp"
#include "mockup/placement.hpp"
#include "mockup/screen_compose.hpp"
#include "mockup/shells.hpp"

namespace morvane::mockup {
namespace {

// Feeds a JSON case file through the geometry functions and compares what they return with the
// recorded results. cases() parses the file once and keeps it, list() hands out one named array
// from it, and config_of() turns a case's settings into a MockupConfig through the same JSON
// reader a request uses. The tests loop over one array apiece and put the case's name or shell in
// a trace, so a failure tells which entry broke. An unreadable file becomes an empty object, which
// list() then reports as a missing key. Malformed JSON throws from the parser instead.
const nlohmann::json& cases() {
    static const nlohmann::json doc = [] {
        // The directory macro must be a string literal, because it is joined to the file name at
        // compile time.
        std::ifstream in(MORVANE_MOCKUP_CASES_DIR "/geometry.json");
        EXPECT_TRUE(in.good());
        return in.good() ? nlohmann::json::parse(in) : nlohmann::json::object();
    }();
    return doc;
}

// The reference points into a static document or a static empty array, so callers may loop over it
// without holding anything alive.
const nlohmann::json& list(const char* key) {
    const auto& doc = cases();
    static const nlohmann::json empty = nlohmann::json::array();
    if (!doc.contains(key)) {
        // ADD_FAILURE marks the test as failed without leaving the function, so the caller's loop
        // simply runs zero times over the empty array.
        ADD_FAILURE() << "no " << key << " in the case file";
        return empty;
    }
    // A loop over an empty list would pass without checking anything, so a list with fewer than
    // five cases counts as a failure too.
    EXPECT_GE(doc.at(key).size(), 5u) << key;
    return doc.at(key);
}

/// The case's settings as a request's config: a plain shell unless a selection is given.
MockupConfig config_of(const nlohmann::json& settings, const nlohmann::json& device = {}) {
    // The settings belong to the shared document, so the device is set on a copy. It replaces a
    // "device" key the settings may already have.
    nlohmann::json doc = settings;
    doc["device"] = device.is_null() ? nlohmann::json{{"kind", "procedural"}, {"shell", "safari-light"}} : device;
    auto config = json::read_value<MockupConfig>(doc);
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error());
    // A rejected config has already failed the test; the default one only lets the caller carry
    // on.
    return config ? *config : MockupConfig{};
}

// at() throws on a missing element, but get() converts without a range check, so the file must
// hold non-negative whole numbers here.
uint32_t at_u32(const nlohmann::json& array, size_t i) { return array.at(i).get<uint32_t>(); }

TEST(MockupGeometryCases, DeviceBoxes) {
    for (const auto& c : list("placements")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const auto& want = c.at("box");
        const DeviceBox box = place_device(at_u32(c.at("device"), 0), at_u32(c.at("device"), 1), config_of(c.at("settings")));
        // The position is signed because a box may start left of or above the canvas. The
        // parentheses around the braces keep the macro from splitting its arguments at the commas.
        EXPECT_EQ(box, (DeviceBox{want.at("canvasWidth").get<uint32_t>(), want.at("canvasHeight").get<uint32_t>(),
                                  want.at("x").get<int32_t>(), want.at("y").get<int32_t>(),
                                  want.at("width").get<uint32_t>(), want.at("height").get<uint32_t>()}));
    }
}

TEST(MockupGeometryCases, CoverCrops) {
    for (const auto& c : list("coverCrops")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const auto& want = c.at("crop");
        const CropBox crop = cover_crop(at_u32(c.at("source"), 0), at_u32(c.at("source"), 1), at_u32(c.at("screen"), 0),
                                        at_u32(c.at("screen"), 1), c.at("pan").at(0).get<float>(),
                                        c.at("pan").at(1).get<float>());
        // A crop may start and end between pixels, so it is compared within a tiny tolerance and
        // not for equality.
        EXPECT_NEAR(crop.left, want.at("x").get<double>(), 1e-9);
        EXPECT_NEAR(crop.top, want.at("y").get<double>(), 1e-9);
        EXPECT_NEAR(crop.width, want.at("width").get<double>(), 1e-9);
        EXPECT_NEAR(crop.height, want.at("height").get<double>(), 1e-9);
    }
}

TEST(MockupGeometryCases, WindowBoxes) {
    for (const auto& c : list("windowBoxes")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const auto& want = c.at("window");
        // The top inset comes from the case itself and is not worked out from a shell, so a wrong
        // toolbar height cannot disturb this test.
        const WindowBox box = window_box(at_u32(c.at("source"), 0), at_u32(c.at("source"), 1), at_u32(c.at("screen"), 0),
                                         at_u32(c.at("screen"), 1), config_of(c.at("settings")),
                                         c.at("topInset").get<uint32_t>());
        EXPECT_EQ(box.x, want.at("x").get<int32_t>());
        EXPECT_EQ(box.y, want.at("y").get<int32_t>());
        EXPECT_EQ(box.width, want.at("width").get<uint32_t>());
        EXPECT_EQ(box.height, want.at("height").get<uint32_t>());
        EXPECT_EQ(box.notch, want.at("notch").get<uint32_t>());
        EXPECT_FLOAT_EQ(box.radius, want.at("radius").get<float>());
    }
}

TEST(MockupGeometryCases, ToolbarHeights) {
    for (const auto& c : list("toolbarHeights")) {
        const std::string shell_text = c.at("shell").get<std::string>();
        SCOPED_TRACE(shell_text + " at " + std::to_string(c.at("width").get<uint32_t>()));
        auto shell = json::read_value<BrowserShell>(c.at("shell"));
        // The assertion guards the dereference below. It leaves the whole test, so entries after
        // an unknown shell are not checked.
        ASSERT_TRUE(shell.has_value());
        EXPECT_EQ(browser_toolbar_height(*shell, c.at("width").get<uint32_t>()), c.at("height").get<uint32_t>());
    }
}

TEST(MockupGeometryCases, DrawnDevices) {
    for (const auto& c : list("drawnDevices")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const MockupConfig config = config_of(c.at("settings"), c.at("selection"));
        const auto* selection = std::get_if<ProceduralDeviceSelection>(&config.device);
        // get_if gives null when the config holds another kind of device. The pointer refers into
        // config, which must outlive it.
        ASSERT_NE(selection, nullptr);
        const uint32_t w = at_u32(c.at("screenshot"), 0), h = at_u32(c.at("screenshot"), 1);
        // Only the box and the corner radius are compared, so an opaque white picture of the right
        // size is enough.
        imaging::RgbaImage shot{w, h, std::vector<uint8_t>(size_t(imaging::RgbaImage::byte_size(w, h)), 255)};
        auto device = build_drawn_device(shot, config, *selection);
        // The streamed message is evaluated only on failure, so error() is read only when there is
        // no device.
        ASSERT_TRUE(device.has_value()) << device.error();
        const auto& want = c.at("box");
        EXPECT_EQ(device->box, (DeviceBox{want.at("canvasWidth").get<uint32_t>(), want.at("canvasHeight").get<uint32_t>(),
                                          want.at("x").get<int32_t>(), want.at("y").get<int32_t>(),
                                          want.at("width").get<uint32_t>(), want.at("height").get<uint32_t>()}));
        EXPECT_FLOAT_EQ(device->corner_radius, c.at("radius").get<float>());
    }
}

TEST(MockupGeometryCases, EffectiveShadows) {
    for (const auto& c : list("shadows")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        auto shadow = json::read_value<MockupShadowConfig>(c.at("shadow"));
        ASSERT_TRUE(shadow.has_value()) << shadow.error();
        const auto got = effective_shadow(*shadow);
        const auto& want = c.at("effective");
        // A null in the file means that these settings give no shadow at all. The loop moves on
        // because null has no fields to read.
        if (want.is_null()) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_FLOAT_EQ(got->opacity, want.at("opacity").get<float>());
        EXPECT_FLOAT_EQ(got->blur, want.at("blur").get<float>());
        EXPECT_FLOAT_EQ(got->offset, want.at("offset").get<float>());
    }
}

}  // namespace
}  // namespace morvane::mockup
