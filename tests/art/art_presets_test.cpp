// Conversion of raw presets into the painter's form: clamping, colour fallbacks, the stable
// total-order sort of stops, inverse radii, duplicate ids, and unreadable documents.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "art/art_presets.hpp"

namespace morvane::art {
namespace {

// Builds small raw presets, converts them and compares the result with hand-computed values.
// Presets made here share one id and angle, so a test states only the stops and layers it is
// about. Where order matters, the red channel numbers the stops by their place in the input, which
// tells equal positions apart after sorting. The last tests move from single presets to a map
// keyed by id, built first from a list and then from document text.
ArtPreset converted(std::vector<RawLinearStop> linear, std::vector<RawRadialLayer> radials = {}) {
    return convert_art_preset(RawArtPreset{"p", 90.0f, std::move(linear), std::move(radials)});
}

// Keeps the converted order, so a single comparison covers both the clamping and the sorting.
std::vector<float> positions(const std::vector<ArtLinearStop>& stops) {
    std::vector<float> out;
    for (const auto& s : stops) out.push_back(s.pos);
    return out;
}

TEST(ArtPresetConversion, ColoursAsFloatsWithFallbacks) {
    // One colour text goes through a linear and a radial stop together, because the two kinds fall
    // back to different colours.
    struct Case {
        std::string colour;
        ArtLinearStop linear;
        ArtRadialStop radial;
    };
    // Channels stay on the 0 to 255 scale as floats: FF, 5B, 37 become 255, 91, 55. The # is
    // optional and the case of the digits does not matter. A colour name, an empty text and five
    // digits are all unreadable; a linear stop then becomes (226, 232, 240) and a radial one
    // white, with its alpha unchanged.
    const std::vector<Case> cases{
        {"#FF5B37", {0, 255, 91, 55}, {0, 255, 91, 55, 1}},
        {"#abc", {0, 170, 187, 204}, {0, 170, 187, 204, 1}},  // short form: each digit doubled
        {"0a0B0c", {0, 10, 11, 12}, {0, 10, 11, 12, 1}},
        {"blue", {0, 226, 232, 240}, {0, 255, 255, 255, 1}},
        {"", {0, 226, 232, 240}, {0, 255, 255, 255, 1}},
        {"#FF5B3", {0, 226, 232, 240}, {0, 255, 255, 255, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        const ArtPreset p = converted({{0, c.colour}}, {{0.5f, 0.5f, 1, 1, {{0, c.colour, 1}}}});
        EXPECT_EQ(p.linear_stops, std::vector<ArtLinearStop>{c.linear});
        ASSERT_EQ(p.radial_layers.size(), 1u);
        EXPECT_EQ(p.radial_layers[0].stops, std::vector<ArtRadialStop>{c.radial});
    }
}

TEST(ArtPresetConversion, PositionsAndAlphasClampedToUnit) {
    // Positions 1.5, -0.25, 0.25 clamp to 1, 0, 0.25 and are then sorted. Each alpha moves with
    // its stop: the stop at -3 has -0.2 and ends first with 0, the one at 7 has 1.7 and ends last
    // with 1.
    const ArtPreset p = converted({{1.5f, "#000"}, {-0.25f, "#000"}, {0.25f, "#000"}},
                                  {{0, 0, 1, 1, {{-3, "#000", -0.2f}, {7, "#000", 1.7f}, {0.5f, "#000", 0.5f}}}});
    EXPECT_EQ(positions(p.linear_stops), (std::vector<float>{0, 0.25f, 1}));
    const auto& stops = p.radial_layers.at(0).stops;
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_EQ((std::vector<float>{stops[0].pos, stops[1].pos, stops[2].pos}), (std::vector<float>{0, 0.5f, 1}));
    EXPECT_EQ((std::vector<float>{stops[0].alpha, stops[1].alpha, stops[2].alpha}), (std::vector<float>{0, 0.5f, 1}));
}

TEST(ArtPresetConversion, StopsSortedStablyByPosition) {
    // Given 1, 0, 0.5: used 0, 0.5, 1.
    EXPECT_EQ(positions(converted({{1, "#000"}, {0, "#000"}, {0.5f, "#000"}}).linear_stops),
              (std::vector<float>{0, 0.5f, 1}));

    // Equal positions keep document order; told apart by colour.
    const ArtPreset ties = converted({{0.5f, "#010000"}, {0.2f, "#020000"}, {0.5f, "#030000"}, {0.5f, "#040000"}});
    std::vector<float> reds;
    for (const auto& s : ties.linear_stops) reds.push_back(s.red);
    // The stop at 0.2 moves to the front, and the three at 0.5 follow as 1, 3, 4, just as they
    // were given.
    EXPECT_EQ(reds, (std::vector<float>{2, 1, 3, 4}));

    // Enough ties that an unstable sort would reorder them.
    std::vector<RawLinearStop> many;
    for (int i = 0; i < 64; ++i) {
        // Exactly enough room for the #, six digits and the closing zero; the index stays below
        // 64, so it fits in two hex digits.
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x0000", i);  // red = document index
        // Every third stop goes to 0.75 and the rest to 0.25, which makes two groups of 22 and 42
        // ties that start out interleaved.
        many.push_back({i % 3 == 0 ? 0.75f : 0.25f, colour});
    }
    const ArtPreset sorted = converted(many);
    ASSERT_EQ(sorted.linear_stops.size(), 64u);
    for (size_t i = 1; i < 64; ++i) {
        const auto& a = sorted.linear_stops[i - 1];
        const auto& b = sorted.linear_stops[i];
        // Either the position rises, or it is equal and the document index rises. Holding for
        // every neighbouring pair, this proves the order of the whole list.
        EXPECT_TRUE(a.pos < b.pos || (a.pos == b.pos && a.red < b.red)) << i;
    }

    // -0 sorts before +0, while a negative position clamps to +0 and then ties with +0.
    const ArtPreset zeros = converted({{0.0f, "#010000"}, {-0.0f, "#020000"}, {-0.3f, "#030000"}});
    ASSERT_EQ(zeros.linear_stops.size(), 3u);
    EXPECT_EQ(zeros.linear_stops[0].red, 2);
    // The two zeros compare equal with ==, so only the sign bit shows that the stop in front is
    // the negative one and that clamping did not change it.
    EXPECT_TRUE(std::signbit(zeros.linear_stops[0].pos));
    EXPECT_EQ(zeros.linear_stops[1].red, 1);
    EXPECT_EQ(zeros.linear_stops[2].red, 3);
    EXPECT_FALSE(std::signbit(zeros.linear_stops[2].pos));

    // Radial stops are sorted the same way; the layers themselves keep their order.
    const ArtPreset radial = converted({}, {{0.9f, 0, 1, 1, {{1, "#010000", 0}, {0, "#020000", 1}, {1, "#030000", 0}}},
                                            {0.1f, 0, 1, 1, {}}});
    ASSERT_EQ(radial.radial_layers.size(), 2u);
    std::vector<float> radial_reds;
    for (const auto& s : radial.radial_layers[0].stops) radial_reds.push_back(s.red);
    EXPECT_EQ(radial_reds, (std::vector<float>{2, 1, 3}));
    EXPECT_EQ(radial.radial_layers[0].cx, 0.9f);
    EXPECT_EQ(radial.radial_layers[1].cx, 0.1f);
    // A layer without stops is kept as an empty layer and not dropped.
    EXPECT_TRUE(radial.radial_layers[1].stops.empty());
}

TEST(ArtPresetConversion, CentreKeptAndRadiiInverted) {
    struct Case {
        float radius;
        float inverse;
    };
    // The radius is raised to at least 0.0001 before it is inverted, so zero, a negative radius
    // and 0.00005 all give 10000; without that floor the last would give 20000 and zero would
    // divide by zero. The centre, unlike a stop position, may lie outside 0 to 1 and is not
    // clamped.
    for (const Case c : {Case{0.5f, 2.0f}, Case{0.0f, 10000.0f}, Case{-1.0f, 10000.0f}, Case{0.00005f, 10000.0f},
                         Case{1.05f, 1.0f / 1.05f}}) {
        SCOPED_TRACE(c.radius);
        const ArtPreset p = converted({}, {{-0.06f, 1.12f, c.radius, 0.25f, {}}});
        const ArtRadialLayer& layer = p.radial_layers.at(0);
        EXPECT_EQ(layer.cx, -0.06f);
        EXPECT_EQ(layer.cy, 1.12f);
        EXPECT_FLOAT_EQ(layer.inv_rx, c.inverse);
        EXPECT_FLOAT_EQ(layer.inv_ry, 4.0f);
    }
}

TEST(ArtPresetConversion, AngleAsRead) {
    EXPECT_EQ(convert_art_preset(RawArtPreset{"p", 132.25f, {}, {}}).angle, 132.25f);
    // Two full turns backwards are kept as -720; the conversion does not wrap angles into one
    // turn.
    EXPECT_EQ(convert_art_preset(RawArtPreset{"p", -720.0f, {}, {}}).angle, -720.0f);
}

TEST(ArtPresetCatalogue, LaterDuplicateIdReplacesEarlier) {
    const std::vector<RawArtPreset> raws{{"a", 10, {}, {}}, {"b", 20, {}, {}}, {"a", 30, {}, {}}};
    // Three presets with two distinct ids leave two entries, and the later "a" with angle 30 wins
    // over the one with 10.
    const ArtPresetMap map = build_art_presets(raws);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a").angle, 30);
    EXPECT_EQ(map.at("b").angle, 20);
}

TEST(ArtPresetCatalogue, FromDocument) {
    // Mixes in what a real document may hold: line ends of the \r\n kind, a group key that the
    // converted preset has no field for, stops out of order and a radius of zero.
    const std::string text =
        "[{\"id\": \"x\", \"group\": \"mystic\", \"angleDeg\": 180, \"linearStops\": ["
        "{\"pos\": 1, \"color\": \"#F6F2F8\"}, {\"pos\": 0, \"color\": \"#ECEAF4\"}],\r\n"
        " \"radials\": [{\"cx\": 0.5, \"cy\": 1.08, \"rx\": 0.95, \"ry\": 0, \"stops\": ["
        "{\"pos\": 0.34, \"color\": \"#A855F7\", \"alpha\": 0}]}]}]\r\n";
    const ArtPresetMap map = art_presets_from_document(text);
    ASSERT_EQ(map.size(), 1u);
    // The stop at 0 now comes first, its colour EC EA F4 read as 236, 234, 244. In the layer the
    // stops stand before the centre, and ry 0 has become the inverse 10000.
    const ArtPreset expected{180.0f,
                             {{0, 236, 234, 244}, {1, 246, 242, 248}},
                             {{{{0.34f, 168, 85, 247, 0}}, 0.5f, 1.08f, 1.0f / 0.95f, 10000.0f}}};
    EXPECT_EQ(map.at("x"), expected);
}

TEST(ArtPresetCatalogue, UnreadableDocumentGivesNoPresets) {
    const std::string good = "[{\"id\": \"x\", \"angleDeg\": 1, \"linearStops\": []},\r\n {\"id\": \"y\", \"angleDeg\": 2, \"linearStops\": []}]";
    // The control case: both presets load, though neither has radials, so the failures below come
    // from the defect added to each text. These are a comma after the document, a missing
    // angleDeg, a comma before the closing bracket, and no text at all.
    ASSERT_EQ(art_presets_from_document(good).size(), 2u);
    // One bad preset empties the whole catalogue, not just itself.
    for (const std::string& bad :
         {good + ",", std::string("[{\"id\": \"x\", \"angleDeg\": 1, \"linearStops\": []},\r\n {\"id\": \"y\", \"linearStops\": []}]"),
          std::string("[{\"id\": \"x\", \"angleDeg\": 1, \"linearStops\": []},]"), std::string("")}) {
        SCOPED_TRACE(bad);
        // The caller gets an empty map and no exception, so it can tell that nothing was loaded
        // only from the size.
        EXPECT_TRUE(art_presets_from_document(bad).empty());
    }
}

}  // namespace
}  // namespace morvane::art
