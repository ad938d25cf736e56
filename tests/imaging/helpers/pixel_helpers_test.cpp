// Alpha extraction, mask binarising, palette bytes, padded tensor slices and the corner-colour
// scoring of the tracer's background guess.
#include "imaging/helpers/pixel_helpers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::imaging {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(PixelHelpers, AlphaChannelTakesByteThreeOfEveryWholePixel) {
    // 14 bytes hold three whole pixels; the last two have no alpha byte and must neither add an
    // entry nor be read past.
    const Bytes rgba = {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 99, 98};  // two stray trailing bytes
    EXPECT_EQ(alpha_channel(rgba), (Bytes{10, 20, 30}));
    EXPECT_TRUE(alpha_channel({}).empty());
}

TEST(PixelHelpers, BinarizeMaskSpreadsTheTopBit) {
    // The threshold lies between 127 and 128, the point where the top bit becomes set.
    EXPECT_EQ(binarize_mask(Bytes{0, 127, 128, 255}), (Bytes{0, 0, 255, 255}));
    Bytes all(256);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int v = 0; v < 256; ++v) all[v] = static_cast<uint8_t>(v);
    const Bytes out = binarize_mask(all);
    ASSERT_EQ(out.size(), all.size());
    for (int v = 0; v < 256; ++v) EXPECT_EQ(out[v], v >= 128 ? 255 : 0) << "input " << v;
}

// The output is the leading run, then three bytes per entry, then the trailing run. The alphas 4
// and 8 must not appear.
TEST(PixelHelpers, PaletteRgbBytesDropsAlphaAndAddsOptionalRuns) {
    const std::vector<PaletteRgba> palette = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const Bytes lead = {0xA0, 0xA1};
    const Bytes trail = {0xB0};
    const Bytes none;
    struct Case {
        const char* name;
        // Spans do not own their bytes, so lead, trail and none have to outlive the table.
        std::optional<std::span<const uint8_t>> leading;
        std::vector<PaletteRgba> entries;
        std::optional<std::span<const uint8_t>> trailing;
        Bytes expected;
    };
    const Case cases[] = {
        {"entries only", std::nullopt, palette, std::nullopt, {1, 2, 3, 5, 6, 7}},
        {"leading", lead, palette, std::nullopt, {0xA0, 0xA1, 1, 2, 3, 5, 6, 7}},
        {"trailing", std::nullopt, palette, trail, {1, 2, 3, 5, 6, 7, 0xB0}},
        {"both", lead, palette, trail, {0xA0, 0xA1, 1, 2, 3, 5, 6, 7, 0xB0}},
        {"no entries", lead, {}, trail, {0xA0, 0xA1, 0xB0}},
        {"present but empty runs", std::span<const uint8_t>(none), palette, std::span<const uint8_t>(none),
         {1, 2, 3, 5, 6, 7}},
        {"nothing", std::nullopt, {}, std::nullopt, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(palette_rgb_bytes(c.leading, c.entries, c.trailing), c.expected) << c.name;
}

TEST(PixelHelpers, SlicePaddedI32PadsPastTheValidLength) {
    const std::vector<int32_t> buf = {10, -20, 30, 40, 50};
    struct Case {
        const char* name;
        std::vector<int32_t> buffer;
        size_t valid, start, end;
        std::vector<int32_t> expected;
    };
    // The result holds end - start values. An index below both the valid length and the buffer
    // size takes the buffer's value, and the others give 0: over [1, 5) with 3 valid, indices 1
    // and 2 give -20 and 30, while 3 and 4 give 0 although the buffer holds 40 and 50. An end
    // below the start must give an empty list, since the unsigned difference would wrap to a huge
    // size.
    const Case cases[] = {
        {"valid 3 over [1, 5)", buf, 3, 1, 5, {-20, 30, 0, 0}},
        {"entirely valid", buf, 5, 0, 5, {10, -20, 30, 40, 50}},
        {"entirely padding", buf, 2, 3, 6, {0, 0, 0}},
        {"end == start", buf, 5, 2, 2, {}},
        {"end < start", buf, 5, 4, 1, {}},
        {"valid length beyond the buffer is capped", {1, 2}, 10, 0, 4, {1, 2, 0, 0}},
        {"empty buffer", {}, 0, 0, 3, {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(slice_padded_i32(c.buffer, c.valid, c.start, c.end), c.expected) << c.name;
}

// A 3 x 2 image whose four corners (0,0), (2,0), (0,1), (2,1) are given; the middle column is
// noise that no sample position may touch.
class CornerImage {
public:
    explicit CornerImage(std::array<std::array<uint8_t, 4>, 4> corners) : pixels_(3 * 2 * 4, 0x55) {
        // Pixel indices in a row-major image three wide: y * 3 + x for (0,0), (2,0), (0,1) and
        // (2,1). They follow the order of kCorners, so corners[k] is what position k samples.
        const size_t at[4] = {0, 2, 3, 5};
        for (size_t k = 0; k < 4; ++k)
            for (size_t c = 0; c < 4; ++c) pixels_[at[k] * 4 + c] = corners[k][c];
    }
    CandidateScore best(std::vector<ColorCandidate> candidates, uint32_t tolerance = 24,
                        CandidateScore start = {}) const {
        // The 3 is the image width and must match the layout the constructor builds.
        return best_corner_color(candidates, pixels_, 3, kCorners, tolerance, start);
    }
    static constexpr std::array<PixelPosition, 4> kCorners = {{{0, 0}, {2, 0}, {0, 1}, {2, 1}}};

private:
    Bytes pixels_;
};

TEST(PixelHelpers, BestCornerColorLaterCandidateWinsATie) {
    // Three corners lie within 24 of both red-ish candidates; the fourth is blue.
    const CornerImage img({{{200, 0, 0, 255}, {210, 0, 0, 255}, {205, 5, 5, 255}, {0, 0, 255, 255}}});
    // The red corners differ from this candidate by at most 10 in any channel, and the same holds
    // for the second, so both count 3.
    const ColorCandidate first{200, 0, 0};
    const ColorCandidate second{210, 5, 5};
    // Swapping the order swaps the winner, so it is the position in the list and not the colour
    // that decides a tie.
    EXPECT_EQ(img.best({first, second}), (CandidateScore{3, second}));
    EXPECT_EQ(img.best({second, first}), (CandidateScore{3, first}));
    // A strictly better earlier candidate is not replaced by a worse later one.
    EXPECT_EQ(img.best({first, {0, 0, 255}}), (CandidateScore{3, first}));
}

TEST(PixelHelpers, BestCornerColorCountsOnlyCornersWithAlphaFrom128) {
    const ColorCandidate grey{100, 100, 100};
    // An alpha of 127 is one too low, so nothing counts. The candidate is still returned with a
    // count of 0, because an equal count replaces the default start.
    EXPECT_EQ(CornerImage({{{100, 100, 100, 127}, {100, 100, 100, 127}, {100, 100, 100, 127},
                            {100, 100, 100, 127}}})
                  .best({grey}),
              (CandidateScore{0, grey}));
    // Only the alphas 128 and 255 reach the limit, hence 2.
    EXPECT_EQ(CornerImage({{{100, 100, 100, 128}, {100, 100, 100, 127}, {100, 100, 100, 0},
                            {100, 100, 100, 255}}})
                  .best({grey}),
              (CandidateScore{2, grey}));
}

TEST(PixelHelpers, BestCornerColorToleranceIsInclusivePerChannel) {
    const ColorCandidate c{100, 100, 100};
    struct Case {
        std::array<uint8_t, 4> corner;
        uint64_t expected;
    };
    // With the default tolerance of 24, 124 and 76 are just inside and 125 and 75 just outside.
    // The corner (124, 76, 124) is off by 24 in all three channels and still counts, so the
    // differences are not added up.
    const Case cases[] = {
        {{124, 100, 100, 255}, 1}, {{76, 100, 100, 255}, 1},  {{125, 100, 100, 255}, 0},
        {{100, 75, 100, 255}, 0},  {{100, 100, 125, 255}, 0}, {{124, 76, 124, 255}, 1},
    };
    for (const Case& k : cases) {
        const std::array<uint8_t, 4> off = {0, 0, 0, 0};  // transparent: never counts
        const CornerImage img(std::array<std::array<uint8_t, 4>, 4>{k.corner, off, off, off});
        EXPECT_EQ(img.best({c}).count, k.expected)
            << int(k.corner[0]) << "," << int(k.corner[1]) << "," << int(k.corner[2]);
    }
    // Tolerance 0 is exact; tolerance 255 accepts any opaque colour.
    const CornerImage mixed({{{0, 0, 0, 255}, {255, 255, 255, 255}, {100, 100, 100, 255}, {1, 2, 3, 200}}});
    // Only the third corner equals the candidate exactly.
    EXPECT_EQ(mixed.best({c}, 0).count, 1u);
    // No channel can differ by more than 255, and even the corner with alpha 200 is opaque enough,
    // so all four count.
    EXPECT_EQ(mixed.best({c}, 255).count, 4u);
}

TEST(PixelHelpers, BestCornerColorStartsFromTheGivenBest) {
    const CornerImage img({{{10, 10, 10, 255}, {10, 10, 10, 255}, {90, 90, 90, 255}, {90, 90, 90, 255}}});
    const CandidateScore given{2, {10, 10, 10}};
    // Without candidates the given best comes back unchanged.
    EXPECT_EQ(img.best({}, 24, given), given);
    // An equal count replaces the given best, a lower one does not.
    EXPECT_EQ(img.best({{90, 90, 90}}, 24, given), (CandidateScore{2, {90, 90, 90}}));
    // This candidate matches no corner, and 0 is below the given 2.
    EXPECT_EQ(img.best({{200, 0, 0}}, 24, given), given);
}

TEST(PixelHelpers, BestCornerColorIgnoresPositionsOutsideTheBuffer) {
    const Bytes pixels = {7, 7, 7, 255, 7, 7, 7, 255};  // 2 x 1
    // Position (0, 1) starts at byte 1 * 2 * 4 = 8, the first one past the 8-byte buffer. The
    // largest coordinates test that the index arithmetic does not wrap back inside. Only the two
    // real pixels count.
    const std::array<PixelPosition, 4> positions = {{{0, 0}, {1, 0}, {0, 1}, {4294967295u, 4294967295u}}};
    EXPECT_EQ(best_corner_color(std::vector<ColorCandidate>{{7, 7, 7}}, pixels, 2, positions, 0, {}).count, 2u);
}

}  // namespace
}  // namespace morvane::imaging
