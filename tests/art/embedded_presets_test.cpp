// The shipped presets document and the process catalogue built from it: all 48 presets in their
// groups, the file's shape (CRLF, hex colours, value bounds), a few full rows, and lookups.
#include <array>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "art/art_presets.hpp"
#include "art/embedded_presets.hpp"

namespace morvane::art {
namespace {

// Order is part of the check: the order test compares entry i with the i-th parsed preset. The
// length is fixed by hand, so listing fewer ids would still compile and leave null pointers at the
// end.
const std::array<const char*, 48> kIds{
    "gradient-sunset",   "gradient-vivid",       "gradient-blossom",   "gradient-canyon",    "gradient-ocean",
    "gradient-emerald",  "gradient-amber",       "gradient-glacier",   "gradient-crimson",   "gradient-tropical",
    "gradient-graphite", "gradient-mist",        "cosmic-aurora",      "cosmic-rose",        "cosmic-dawn",
    "cosmic-nebula",     "cosmic-emerald",       "cosmic-ember",       "cosmic-cobalt",      "cosmic-sakura",
    "cosmic-lime",       "cosmic-ice",           "cosmic-eclipse",     "cosmic-prism",       "mystic-dome",
    "mystic-arch",       "mystic-ripples",       "mystic-cyan",        "mystic-peach",       "mystic-dusk",
    "mystic-mint",       "mystic-rose-rings",    "mystic-sun",         "mystic-ocean-ripples", "mystic-lavender",
    "mystic-obsidian-gold", "radiant-plum",      "radiant-iris",       "radiant-coral",      "radiant-mint",
    "radiant-peach",     "radiant-midnight",     "radiant-sky-rose",   "radiant-dusk-gold",  "radiant-lagoon",
    "radiant-terracotta", "radiant-cyber-teal",  "radiant-cobalt-white"};

// Parses the embedded document on the first call and hands out the same vector afterwards, so
// pointers into it stay valid between tests. A parse failure is recorded once, in the test that
// called first; later callers just get an empty vector, so tests that index by position assert the
// size first.
const std::vector<RawArtPreset>& shipped() {
    static const std::vector<RawArtPreset> presets = [] {
        auto r = parse_art_presets(embedded_art_presets_document());
        EXPECT_TRUE(r.has_value()) << r.error();
        return r ? *r : std::vector<RawArtPreset>{};
    }();
    return presets;
}

const RawArtPreset* shipped_preset(std::string_view id) {
    // Bound by reference, because the returned pointer must refer to the shared vector and not to
    // a loop copy.
    for (const auto& p : shipped())
        if (p.id == id) return &p;
    return nullptr;
}

TEST(ShippedArtPresets, FortyEightPresetsInOrder) {
    const auto& presets = shipped();
    ASSERT_EQ(presets.size(), kIds.size());
    for (size_t i = 0; i < kIds.size(); ++i) EXPECT_EQ(presets[i].id, kIds[i]) << i;
}

TEST(ShippedArtPresets, TwelvePerGroupInGroupOrder) {
    // The raw JSON is parsed here because the reader skips the group member: RawArtPreset has no
    // field to compare.
    const auto doc = nlohmann::json::parse(embedded_art_presets_document());
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size(), 48u);
    const std::array<std::string, 4> groups{"gradient", "cosmic", "mystic", "radiant"};
    // With exactly 48 entries i / 12 runs from 0 to 3: entry 11 is the last gradient, entry 12 the
    // first cosmic one. The size assertion above keeps a 49th entry from indexing past the four
    // names.
    for (size_t i = 0; i < doc.size(); ++i) {
        EXPECT_EQ(doc[i].value("group", ""), groups[i / 12]) << doc[i].value("id", "");
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(doc[i].value("id", "").rfind(groups[i / 12] + "-", 0), 0u);
    }
}

TEST(ShippedArtPresets, FileShape) {
    const std::string_view text = embedded_art_presets_document();
    ASSERT_FALSE(text.empty());
    size_t lines = 0;
    // A line feed needs a carriage return just before it; the i > 0 test keeps a leading line feed
    // from reading before the text.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        ++lines;
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
    }
    // Without this, a document squeezed onto one line would pass the loop above with nothing
    // checked.
    EXPECT_GT(lines, 48u);

    // The length is tested first, so c[0] is only read on a seven-character string. Short forms
    // such as #fff are turned down here, although the reader itself takes them.
    auto hex_colour = [](const std::string& c) {
        return c.size() == 7 && c[0] == '#' &&
               c.find_first_not_of("0123456789ABCDEFabcdef", 1) == std::string::npos;
    };
    for (const RawArtPreset& p : shipped()) {
        SCOPED_TRACE(p.id);
        EXPECT_GE(p.linear_stops.size(), 2u);
        for (const auto& s : p.linear_stops) {
            EXPECT_TRUE(hex_colour(s.color)) << s.color;
            EXPECT_TRUE(s.pos >= 0 && s.pos <= 1) << s.pos;
        }
        // The f suffixes matter: 0.12f is slightly less than the double 0.12, so a float centre
        // exactly on the bound would fail against a double. Centres may lie a little outside the 0
        // to 1 canvas.
        for (const auto& layer : p.radials) {
            EXPECT_TRUE(layer.cx >= 0.12f && layer.cx <= 0.96f) << layer.cx;
            EXPECT_TRUE(layer.cy >= -0.06f && layer.cy <= 1.12f) << layer.cy;
            EXPECT_TRUE(layer.rx >= 0.46f && layer.rx <= 1.05f) << layer.rx;
            EXPECT_TRUE(layer.ry >= 0.46f && layer.ry <= 1.05f) << layer.ry;
            EXPECT_GE(layer.stops.size(), 2u);
            for (const auto& s : layer.stops) {
                EXPECT_TRUE(hex_colour(s.color)) << s.color;
                EXPECT_TRUE(s.pos >= 0 && s.pos <= 1) << s.pos;
                EXPECT_TRUE(s.alpha >= 0 && s.alpha <= 0.95f) << s.alpha;
            }
        }
    }
}

TEST(ShippedArtPresets, GroupRules) {
    const auto& presets = shipped();
    ASSERT_EQ(presets.size(), 48u);
    for (size_t i = 0; i < presets.size(); ++i) {
        const RawArtPreset& p = presets[i];
        SCOPED_TRACE(p.id);
        const size_t layers = p.radials.size();
        // Position alone picks the rule, so moving a preset into another group's block changes
        // what is demanded of it. The size assertion above keeps i / 12 within the four cases.
        switch (i / 12) {
            case 0:  // angled three-stop gradients; a highlight only on the first two
                EXPECT_TRUE(p.angle_deg >= 128 && p.angle_deg <= 140);
                EXPECT_EQ(p.linear_stops.size(), 3u);
                EXPECT_EQ(layers, i < 2 ? 1u : 0u);
                break;
            case 1:
                EXPECT_TRUE(p.angle_deg >= 140 && p.angle_deg <= 160);
                EXPECT_EQ(layers, (p.id == "cosmic-nebula" || p.id == "cosmic-prism") ? 2u : 1u);
                break;
            case 2:
                EXPECT_EQ(p.angle_deg, 180);
                EXPECT_EQ(layers, 1u);
                break;
            case 3:
                EXPECT_TRUE(p.angle_deg >= 135 && p.angle_deg <= 180);
                EXPECT_EQ(p.linear_stops.size(), 2u);
                EXPECT_TRUE(layers == 2 || layers == 3);
                break;
        }
    }
}

TEST(ShippedArtPresets, FullRows) {
    const RawArtPreset* aurora = shipped_preset("cosmic-aurora");
    ASSERT_NE(aurora, nullptr);
    // The whole row is compared for exact equality, so the literals carry the f suffix to round as
    // the parsed numbers do. A layer lists cx, cy, rx, ry and then its stops. The parentheses
    // around the initializer keep its commas from splitting the macro arguments.
    EXPECT_EQ(*aurora, (RawArtPreset{"cosmic-aurora",
                                     150,
                                     {{0, "#09090D"}, {0.6f, "#131020"}, {1, "#211438"}},
                                     {{0.84f, 0.94f, 0.88f, 0.72f,
                                       {{0, "#F8FAFC", 0.95f},
                                        {0.24f, "#D99BFF", 0.88f},
                                        {0.52f, "#8B2CF5", 0.72f},
                                        {0.82f, "#2E1065", 0.25f},
                                        {1, "#09090D", 0}}}}}));

    const RawArtPreset* peach = shipped_preset("radiant-peach");
    ASSERT_NE(peach, nullptr);
    EXPECT_EQ(*peach, (RawArtPreset{"radiant-peach",
                                    140,
                                    {{0, "#FFFBF5"}, {1, "#FDF2F8"}},
                                    {{0.82f, 0.18f, 0.66f, 0.62f, {{0, "#FB923C", 0.72f}, {1, "#FFFBF5", 0}}},
                                     {0.2f, 0.85f, 0.68f, 0.66f, {{0, "#C084FC", 0.62f}, {1, "#FDF2F8", 0}}},
                                     {0.56f, 0.62f, 0.52f, 0.5f, {{0, "#F472B6", 0.45f}, {1, "#FDF2F8", 0}}}}}));

    const RawArtPreset* lavender = shipped_preset("mystic-lavender");
    ASSERT_NE(lavender, nullptr);
    ASSERT_EQ(lavender->radials.size(), 1u);
    EXPECT_EQ(lavender->radials[0].cy, -0.06f);  // the one glow above the canvas
    EXPECT_EQ(shipped_preset("mystic-ripples")->radials.at(0).stops.size(), 8u);
    EXPECT_TRUE(shipped_preset("gradient-blossom")->radials.empty());
}

TEST(ArtPresetTable, LooksUpTheShippedPresets) {
    EXPECT_EQ(art_preset_table().size(), 48u);
    const ArtPreset* vivid = art_presets("gradient-vivid");
    ASSERT_NE(vivid, nullptr);
    // The converted form: #F443A5 has become the bytes F4, 43, A5, a layer holds its stops before
    // its centre, and a radius is stored as its reciprocal, so 0.62 becomes about 1.613.
    const ArtPreset expected{135,
                             {{0, 0xF4, 0x43, 0xA5}, {0.46f, 0x8E, 0x24, 0xAA}, {1, 0x24, 0x0B, 0x6B}},
                             {{{{0, 0xFF, 0x7A, 0xD9, 0.45f}, {1, 0xF4, 0x43, 0xA5, 0}}, 0.15f, 0.12f, 1 / 0.62f, 1 / 0.62f}}};
    EXPECT_EQ(*vivid, expected);
    EXPECT_NE(art_presets("cosmic-aurora"), nullptr);
    for (const char* id : kIds) EXPECT_NE(art_presets(id), nullptr) << id;

    // Exact ids only.
    for (const char* id : {"Gradient-Vivid", "gradient-vivid ", " gradient-vivid", "gradient", ""})
        EXPECT_EQ(art_presets(id), nullptr) << id;
    // The view is 15 characters long: the 14 of the id plus a zero byte. A lookup that went
    // through a C string would stop at the zero and find the preset.
    EXPECT_EQ(art_presets(std::string_view("gradient-vivid\0", 15)), nullptr);

    // The table is the conversion of the embedded document, built once.
    EXPECT_EQ(art_preset_table(), load_art_presets());
    // Addresses, not contents: a function that rebuilt an equal table on each call would pass the
    // line above and fail this one.
    EXPECT_EQ(&art_preset_table(), &art_preset_table());
}

TEST(ArtPresetTable, ConcurrentFirstLookupsSeeOneTable) {
    constexpr int kThreads = 8;
    std::vector<const ArtPreset*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    // The vector already has its full size and each thread writes only its own element, so the
    // writes need no lock. i is captured by value because the loop changes it while threads run.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&seen, i] { seen[i] = art_presets("cosmic-aurora"); });
    for (auto& t : threads) t.join();
    // Checked first, because eight null results would also be equal to one another.
    ASSERT_NE(seen[0], nullptr);
    for (const ArtPreset* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace morvane::art
