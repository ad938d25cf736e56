// Decontamination runs at export on photos of tens of megapixels, so it never holds a colour field
// at full resolution: the finest level of each field is derived where a pixel needs it (a pixel of
// the set is its own colour, any other is interpolated from level 1), and only the coarser levels,
// a third of the pixel count together, are stored, as three floats a cell with a negative red for
// "unknown". The seed, eroded and chosen sets share one byte a pixel as bit planes; the ring around
// the opaque part is read from the alpha of the result, which the first pass writes. Every pass
// runs on all processors: on a 24 MP photo the per-pixel work, not memory bandwidth, limits them.
#include "cutout/compose.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>

#include "imaging/helpers/huge_pages.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/uninit_vector.hpp"

namespace morvane::cutout {
namespace {

constexpr size_t kMaxCoarseLevels = 6;
constexpr float kMinWeightSum = 0.000001f;
// Below this many pixels a band is not worth a thread.
constexpr size_t kMinBandPixels = size_t{1} << 16;

// Composite alpha thresholds on S = image alpha x mask byte.
constexpr uint32_t kForegroundSeedAbove = 63622;  // alpha 250 and more
constexpr uint32_t kBackgroundSeedUpTo = 1402;    // alpha 5 and less
constexpr uint8_t kFallbackForegroundAlpha = 220;

// A stored cell of a coarser level; unknown cells have c[0] < 0 (known colours are never negative).
struct Rgb {
    float c[3];
};
constexpr Rgb kUnknown{{-1.0f, 0.0f, 0.0f}};

bool known(const Rgb& cell) { return cell.c[0] >= 0.0f; }

struct Level {
    imaging::UninitVector<Rgb> cells;
    uint32_t width = 0;
    uint32_t height = 0;
};

uint32_t half_up(uint32_t n) { return n / 2 + n % 2; }

// Rows of a level split over threads, each part at least about kMinBandPixels / 4 cells.
void over_rows(uint32_t width, uint32_t height, const std::function<void(uint32_t, uint32_t)>& body) {
    const size_t min_rows = std::max<size_t>(1, (kMinBandPixels / 4) / std::max<uint32_t>(width, 1));
    imaging::run_in_parts(height, imaging::compute_threads(), min_rows,
                          [&](size_t begin, size_t end) { body(static_cast<uint32_t>(begin), static_cast<uint32_t>(end)); });
}

// Sampling position on the coarser level for a finer index: the centre of fine cell i in coarse
// cells, clamped to the level.
float coarse_position(uint32_t i, uint32_t coarse_size) {
    return std::clamp((static_cast<float>(i) + 0.5f) * 0.5f - 0.5f, 0.0f, static_cast<float>(coarse_size - 1));
}

// Bilinear interpolation of the known cells of `coarse` at fine cell (x, y); false when the
// known cells' weights sum to almost nothing.
bool sample_coarse(const Level& coarse, uint32_t x, uint32_t y, float out[3]) {
    const float u = coarse_position(x, coarse.width);
    const float v = coarse_position(y, coarse.height);
    const uint32_t x0 = static_cast<uint32_t>(u);  // u >= 0: the cast is floor
    const uint32_t y0 = static_cast<uint32_t>(v);
    const uint32_t x1 = std::min(x0 + 1, coarse.width - 1);
    const uint32_t y1 = std::min(y0 + 1, coarse.height - 1);
    const float fx = u - static_cast<float>(x0);
    const float fy = v - static_cast<float>(y0);
    const float weights[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    const Rgb* row0 = coarse.cells.data() + size_t{y0} * coarse.width;
    const Rgb* row1 = coarse.cells.data() + size_t{y1} * coarse.width;
    const Rgb* corners[4] = {row0 + x0, row0 + x1, row1 + x0, row1 + x1};
    float sum[3] = {0.0f, 0.0f, 0.0f};
    float weight_sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        if (!known(*corners[k])) continue;
        for (int c = 0; c < 3; ++c) sum[c] += weights[k] * corners[k]->c[c];
        weight_sum += weights[k];
    }
    if (!(weight_sum > kMinWeightSum)) return false;
    for (int c = 0; c < 3; ++c) out[c] = sum[c] / weight_sum;
    return true;
}

// The four finer cells of coarse cell (x, y), in the order their colours are summed: an odd edge
// cell stands in for the missing one, so it counts twice.
struct Block {
    size_t cells[4];
};
Block fine_block(uint32_t fine_width, uint32_t fine_height, uint32_t x, uint32_t y) {
    const size_t x0 = size_t{x} * 2, x1 = std::min<size_t>(x0 + 1, fine_width - 1);
    const size_t y0 = size_t{y} * 2, y1 = std::min<size_t>(y0 + 1, fine_height - 1);
    return {{y0 * fine_width + x0, y0 * fine_width + x1, y1 * fine_width + x0, y1 * fine_width + x1}};
}

// A coarse cell from the known ones among four finer colours. Unknown cells are skipped rather
// than added as zeros: adding 0 to a non-negative float changes nothing, so the sums are the same.
template <class KnownColour>  // (index, float[3]) -> bool: the colour of a known finer cell
Rgb average_block(const Block& block, KnownColour known_colour) {
    float sum[3] = {0.0f, 0.0f, 0.0f};
    float weight_sum = 0.0f;
    float colour[3];
    for (size_t index : block.cells) {
        if (!known_colour(index, colour)) continue;
        for (int c = 0; c < 3; ++c) sum[c] += colour[c];
        weight_sum += 1.0f;
    }
    if (!(weight_sum > kMinWeightSum)) return kUnknown;
    return {{sum[0] / weight_sum, sum[1] / weight_sum, sum[2] / weight_sum}};
}

// The next coarser level of a stored level.
Level push_level(const Level& fine) {
    Level coarse{{}, half_up(fine.width), half_up(fine.height)};
    coarse.cells.resize(size_t{coarse.width} * coarse.height);
    over_rows(coarse.width, coarse.height, [&](uint32_t begin, uint32_t end) {
        for (uint32_t y = begin; y < end; ++y)
            for (uint32_t x = 0; x < coarse.width; ++x)
                coarse.cells[size_t{y} * coarse.width + x] =
                    average_block(fine_block(fine.width, fine.height, x, y), [&](size_t i, float out[3]) {
                        const Rgb& cell = fine.cells[i];
                        if (!known(cell)) return false;
                        std::copy_n(cell.c, 3, out);
                        return true;
                    });
    });
    return coarse;
}

// Unknown cells of `fine` filled from `coarse`.
void pull_level(const Level& coarse, Level& fine) {
    over_rows(fine.width, fine.height, [&](uint32_t begin, uint32_t end) {
        for (uint32_t y = begin; y < end; ++y)
            for (uint32_t x = 0; x < fine.width; ++x) {
                Rgb& cell = fine.cells[size_t{y} * fine.width + x];
                if (known(cell)) continue;
                float colour[3];
                if (sample_coarse(coarse, x, y, colour)) cell = {{colour[0], colour[1], colour[2]}};
            }
    });
}

// Levels 2 and up from a filled-in level 1 (the only entry of `levels`), then the pull from the
// coarsest down to level 1; level 0 is left to the caller.
void complete_levels(std::vector<Level>& levels) {
    while (levels.size() < kMaxCoarseLevels && !(levels.back().width < 3 && levels.back().height < 3))
        levels.push_back(push_level(levels.back()));
    for (size_t k = levels.size(); k-- > 1;) pull_level(levels[k], levels[k - 1]);
}

// Whether a level 0 of this size has a coarser level at all.
bool has_coarser_level(uint32_t width, uint32_t height) { return !(width < 3 && height < 3); }

// ---- Erosion over bit planes ----

// Two passes of 3 x 3 erosion are one pass of 5 x 5 and four are one of 9 x 9 (neighbours outside
// the image are ignored either way, and the image is a rectangle), and a square erosion is a row
// AND followed by a column AND. Both work on whole bytes, so every plane erodes at once.
constexpr int kForegroundSeedBit = 0;
constexpr int kForegroundRow2Bit = 1;  // seeds ANDed over 5 pixels of the row
constexpr int kForegroundRow4Bit = 2;  // over 9 pixels
constexpr int kForegroundEroded2Bit = 3;
constexpr int kForegroundEroded4Bit = 4;
constexpr int kBackgroundSeedBit = 5;
constexpr int kBackgroundRow2Bit = 6;
constexpr int kBackgroundEroded2Bit = 7;
// Pixels of alpha 220 and more, written over a row plane only when there are no seeds to erode.
constexpr int kFallbackBit = kForegroundRow2Bit;

constexpr uint8_t bit(int b) { return static_cast<uint8_t>(1u << b); }
constexpr int kReach = 4;  // rows or columns an erosion reads on each side

size_t band_count(uint32_t width, uint32_t height, size_t threads) {
    const size_t by_size = std::max<size_t>(1, size_t{width} * height / kMinBandPixels);
    return std::clamp<size_t>(std::min(threads, by_size), 1, std::max<uint32_t>(height, 1));
}

// body(band, first row, end row) for each of `bands` row bands, one band per thread.
void for_bands(uint32_t height, size_t bands, const std::function<void(size_t, uint32_t, uint32_t)>& body) {
    imaging::run_in_parts(bands, bands, 1, [&](size_t first, size_t last) {
        for (size_t band = first; band < last; ++band)
            body(band, static_cast<uint32_t>(uint64_t{height} * band / bands),
                 static_cast<uint32_t>(uint64_t{height} * (band + 1) / bands));
    });
}

// The row planes of one row from its seed planes. `padded` holds width + 8 bytes: the row with its
// end bytes repeated four times on each side (a repeat leaves an AND unchanged, as an ignored
// neighbour does).
void row_planes(uint8_t* row, uint32_t width, uint8_t* padded) {
    std::fill_n(padded, kReach, row[0]);
    std::copy_n(row, width, padded + kReach);
    std::fill_n(padded + kReach + width, kReach, row[width - 1]);
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = padded + x;
        const uint8_t near = p[2] & p[3] & p[4] & p[5] & p[6];
        const uint8_t far = near & p[0] & p[1] & p[7] & p[8];
        row[x] = static_cast<uint8_t>((row[x] & (bit(kForegroundSeedBit) | bit(kBackgroundSeedBit))) |
                                      (((near >> kForegroundSeedBit) & 1) << kForegroundRow2Bit) |
                                      (((far >> kForegroundSeedBit) & 1) << kForegroundRow4Bit) |
                                      (((near >> kBackgroundSeedBit) & 1) << kBackgroundRow2Bit));
    }
}

// The eroded planes of row y from the row planes of the rows around it (edge rows repeated), as
// the bits to set; the caller merges them into the row.
void eroded_planes(const uint8_t* map, uint32_t width, uint32_t height, uint32_t y, uint8_t* out) {
    const uint8_t* rows[2 * kReach + 1];
    for (int k = -kReach; k <= kReach; ++k)
        rows[k + kReach] = map + size_t(std::clamp<int64_t>(int64_t{y} + k, 0, int64_t{height} - 1)) * width;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t near = rows[2][x] & rows[3][x] & rows[4][x] & rows[5][x] & rows[6][x];
        const uint8_t far = near & rows[0][x] & rows[1][x] & rows[7][x] & rows[8][x];
        out[x] = static_cast<uint8_t>((((near >> kForegroundRow2Bit) & 1) << kForegroundEroded2Bit) |
                                      (((far >> kForegroundRow4Bit) & 1) << kForegroundEroded4Bit) |
                                      (((near >> kBackgroundRow2Bit) & 1) << kBackgroundEroded2Bit));
    }
}

constexpr uint8_t kErodedPlanes = bit(kForegroundEroded2Bit) | bit(kForegroundEroded4Bit) | bit(kBackgroundEroded2Bit);

// Returns the eroded bits that occur anywhere.
uint8_t merge_row(uint8_t* row, uint32_t width, const uint8_t* eroded) {
    uint8_t any = 0;
    for (uint32_t x = 0; x < width; ++x) {
        row[x] = static_cast<uint8_t>((row[x] & ~kErodedPlanes) | eroded[x]);
        any |= eroded[x];
    }
    return any;
}

// From the seed planes of a map of at least 3 x 3, the foreground seeds eroded twice and four
// times and the background seeds eroded twice, each as two passes of 3 x 3 erosion would give
// them. Returns the eroded bits that occur anywhere. The rows of a band read the four rows beyond
// each of its ends, which the neighbouring band writes, so those first and last rows are worked
// out before any band writes.
uint8_t erode_seeds(std::span<uint8_t> map, uint32_t width, uint32_t height) {
    const size_t bands = band_count(width, height, imaging::compute_threads());
    for_bands(height, bands, [&](size_t, uint32_t begin, uint32_t end) {
        std::vector<uint8_t> padded(size_t{width} + 2 * kReach);
        for (uint32_t y = begin; y < end; ++y) row_planes(map.data() + size_t{y} * width, width, padded.data());
    });
    const auto is_edge_row = [](uint32_t y, uint32_t begin, uint32_t end) { return y < begin + kReach || y + kReach >= end; };
    std::vector<std::vector<uint8_t>> edge_rows(bands);
    std::vector<uint8_t> any(bands, 0);
    for_bands(height, bands, [&](size_t band, uint32_t begin, uint32_t end) {
        std::vector<uint8_t>& rows = edge_rows[band];
        for (uint32_t y = begin; y < end; ++y) {
            if (!is_edge_row(y, begin, end)) continue;
            rows.resize(rows.size() + width);
            eroded_planes(map.data(), width, height, y, rows.data() + rows.size() - width);
        }
    });
    for_bands(height, bands, [&](size_t band, uint32_t begin, uint32_t end) {
        std::vector<uint8_t> eroded(width);
        uint8_t found = 0;
        const uint8_t* saved = edge_rows[band].data();
        for (uint32_t y = begin; y < end; ++y) {
            if (is_edge_row(y, begin, end)) continue;
            eroded_planes(map.data(), width, height, y, eroded.data());
            found |= merge_row(map.data() + size_t{y} * width, width, eroded.data());
        }
        for (uint32_t y = begin; y < end; ++y) {
            if (!is_edge_row(y, begin, end)) continue;
            found |= merge_row(map.data() + size_t{y} * width, width, saved);
            saved += width;
        }
        any[band] = found;
    });
    uint8_t all = 0;
    for (uint8_t v : any) all |= v;
    return all;
}

// ---- Decontamination ----

// A colour field: at level 0 a pixel of its set (a bit plane of the set bytes) is its own colour,
// any other is interpolated from the stored level 1.
struct Field {
    const uint8_t* image = nullptr;
    const uint8_t* sets = nullptr;
    int bit = 0;
    std::vector<Level> levels;  ///< levels 1 and up, filled in; none for an image of at most 2 x 2

    bool member(size_t i) const { return ((sets[i] >> bit) & 1) != 0; }

    bool at(uint32_t x, uint32_t y, size_t i, float out[3]) const {
        if (member(i)) {
            for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(image[i * 4 + c]);
            return true;
        }
        return !levels.empty() && sample_coarse(levels.front(), x, y, out);
    }
};

// Level 1 of every field in one pass over the image, then their coarser levels.
void build_levels(uint32_t width, uint32_t height, std::span<Field* const> fields) {
    if (!has_coarser_level(width, height)) return;
    const uint32_t cw = half_up(width), ch = half_up(height);
    for (Field* field : fields) {
        field->levels.assign(1, Level{{}, cw, ch});
        field->levels[0].cells.resize(size_t{cw} * ch);
    }
    over_rows(cw, ch, [&](uint32_t begin, uint32_t end) {
        for (uint32_t y = begin; y < end; ++y)
            for (uint32_t x = 0; x < cw; ++x) {
                const Block block = fine_block(width, height, x, y);
                for (Field* field : fields)
                    field->levels[0].cells[size_t{y} * cw + x] = average_block(block, [&](size_t i, float out[3]) {
                        if (!field->member(i)) return false;
                        for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(field->image[i * 4 + c]);
                        return true;
                    });
            }
    });
    for (Field* field : fields) complete_levels(field->levels);
}

float mean3(const float v[3]) { return (v[0] + v[1] + v[2]) / 3.0f; }

// The direction from the foreground's chroma to the background's.
struct SpillAxis {
    float d[3];
    float length2;
};

SpillAxis spill_axis(const float fg[3], const float bg[3]) {
    const float mf = mean3(fg), mb = mean3(bg);
    SpillAxis axis{};
    for (int c = 0; c < 3; ++c) axis.d[c] = (bg[c] - mb) - (fg[c] - mf);
    axis.length2 = axis.d[0] * axis.d[0] + axis.d[1] * axis.d[1] + axis.d[2] * axis.d[2];
    return axis;
}

// Takes `strength` of the colour's lean toward the background chroma out of it, when the two fields
// differ enough in chroma for the direction to mean anything (12 units).
void remove_spill(float colour[3], const float fg[3], const SpillAxis& axis, float strength) {
    if (!(axis.length2 >= 144.0f)) return;
    const float mc = mean3(colour), mf = mean3(fg);
    float dot = 0.0f;
    for (int c = 0; c < 3; ++c) dot += ((colour[c] - mc) - (fg[c] - mf)) * axis.d[c];
    const float p = dot / axis.length2;
    if (!(p > 0.0f)) return;
    const float share = std::min(p, 1.0f);
    for (int c = 0; c < 3; ++c) colour[c] = colour[c] - axis.d[c] * share * strength;
}

// A semi-transparent pixel's colour: un-mixed from the background when it is known, pulled toward
// the foreground the more transparent the pixel is, then cleared of spill.
void decontaminate_edge(float colour[3], float alpha, const float fg[3], const float* bg) {
    if (bg) {
        const float divisor = std::max(alpha, 0.18f);
        for (int c = 0; c < 3; ++c)
            colour[c] = std::clamp((colour[c] - (1.0f - alpha) * bg[c]) / divisor, 0.0f, 255.0f);
    }
    const float t = std::clamp((alpha - 0.18f) / 0.55f, 0.0f, 1.0f);
    const float v = 0.55f * std::pow(1.0f - alpha, 1.35f);
    const float m = std::clamp(std::isnan(v) ? 1.0f - t : std::max(1.0f - t, v), 0.0f, 1.0f);
    for (int c = 0; c < 3; ++c) colour[c] = m * fg[c] + (1.0f - m) * colour[c];
    if (bg) remove_spill(colour, fg, spill_axis(fg, bg), std::min(0.9f, 0.35f + 0.55f * std::sqrt(1.0f - alpha)));
}

uint8_t to_byte(float v) {
    const float clamped = v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;
    return static_cast<uint8_t>(std::round(clamped));
}

// Ring of each pixel of row y from the result's alpha: 1 for an opaque pixel with a non-opaque
// pixel in its 3 x 3 neighbourhood, 2 for an opaque pixel whose nearest non-opaque pixel is two
// pixels away (it touches a ring-1 pixel and no non-opaque one), else 0. `near` is scratch of
// width + 4 bytes.
void ring_row(const uint8_t* result, uint32_t width, uint32_t height, uint32_t y, uint8_t* near, uint8_t* ring) {
    // near[x + 2]: bit 0 when column x has a non-opaque pixel within one row of y, bit 1 within two;
    // two zero columns on each side stand for the columns outside the image.
    std::fill_n(near, size_t{width} + 4, uint8_t{0});
    const uint32_t first = y >= 2 ? y - 2 : 0;
    const uint32_t last = std::min(y + 2, height - 1);
    for (uint32_t row = first; row <= last; ++row) {
        const uint8_t bits = (row + 1 >= y && row <= y + 1) ? 3 : 2;
        const uint8_t* alpha = result + size_t{row} * width * 4 + 3;
        for (uint32_t x = 0; x < width; ++x) near[x + 2] |= alpha[size_t{x} * 4] != 255 ? bits : 0;
    }
    const uint8_t* alpha = result + size_t{y} * width * 4 + 3;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* n = near + x;
        const uint8_t within1 = n[1] | n[2] | n[3];
        const uint8_t within2 = within1 | n[0] | n[4];
        const uint8_t opaque_ring = (within1 & 1) ? 1 : (within2 & 2) ? 2 : 0;
        ring[x] = alpha[size_t{x} * 4] == 255 ? opaque_ring : 0;
    }
}

// The per-pixel pass over the plain composite in `result`: only edge pixels change.
void decontaminate_pixels(const imaging::RgbaImage& image, uint8_t* result, const Field& fg, const Field* bg) {
    const uint32_t width = image.width, height = image.height;
    const size_t bands = band_count(width, height, imaging::compute_threads());
    for_bands(height, bands, [&](size_t, uint32_t begin, uint32_t end) {
        std::vector<uint8_t> near(size_t{width} + 4), ring(width, 0);
        for (uint32_t y = begin; y < end; ++y) {
            // Opaque pixels only change where the background is known somewhere.
            if (bg) ring_row(result, width, height, y, near.data(), ring.data());
            for (uint32_t x = 0; x < width; ++x) {
                const size_t i = size_t{y} * width + x;
                uint8_t* px = result + i * 4;
                const uint8_t a = px[3];
                if (a == 0 || (a == 255 && ring[x] == 0)) continue;
                float f[3], b[3];
                if (!fg.at(x, y, i, f)) continue;
                const bool b_known = bg && bg->at(x, y, i, b);
                float colour[3] = {static_cast<float>(px[0]), static_cast<float>(px[1]), static_cast<float>(px[2])};
                if (a == 255) {
                    if (!b_known) continue;
                    remove_spill(colour, f, spill_axis(f, b), ring[x] == 1 ? 0.55f : 0.25f);
                } else {
                    decontaminate_edge(colour, static_cast<float>(a) / 255.0f, f, b_known ? b : nullptr);
                }
                for (int c = 0; c < 3; ++c) px[c] = to_byte(colour[c]);
            }
        }
    });
}

}  // namespace

imaging::RgbaImage compose_cutout(const imaging::RgbaImage& image, std::span<const uint8_t> mask,
                                  bool decontaminate) {
    const uint32_t width = image.width, height = image.height;
    const size_t count = size_t{width} * height;
    imaging::RgbaImage out{width, height, {}};
    imaging::resize_huge(out.pixels, count * 4);
    if (image.pixels.size() != imaging::RgbaImage::byte_size(width, height) || count == 0) return out;

    // The plain composite, and the seed planes when decontaminating.
    imaging::UninitVector<uint8_t> sets;
    if (decontaminate) sets.resize(count);
    enum : uint8_t { kAnyForegroundSeed = 1, kAnyFallback = 2, kAnyBackgroundSeed = 4, kAnyEdge = 8 };
    std::atomic<uint8_t> seen{0};
    const uint8_t* src = image.pixels.data();
    uint8_t* dst = out.pixels.data();
    imaging::run_in_parts(count, imaging::compute_threads(), kMinBandPixels, [&](size_t begin, size_t end) {
        uint8_t found = 0;
        for (size_t i = begin; i < end; ++i) {
            const uint32_t s = uint32_t{src[i * 4 + 3]} * (i < mask.size() ? mask[i] : 0);
            const auto alpha = static_cast<uint8_t>((s + 127) / 255);
            if (s > 127) {
                std::copy_n(src + i * 4, 3, dst + i * 4);
                dst[i * 4 + 3] = alpha;
            }
            if (!decontaminate) continue;
            const bool fg_seed = s > kForegroundSeedAbove, bg_seed = s <= kBackgroundSeedUpTo;
            sets[i] = static_cast<uint8_t>((fg_seed << kForegroundSeedBit) | (bg_seed << kBackgroundSeedBit));
            found |= (fg_seed ? kAnyForegroundSeed : 0) | (bg_seed ? kAnyBackgroundSeed : 0) |
                     (alpha >= kFallbackForegroundAlpha ? kAnyFallback : 0) |
                     (alpha > 0 && alpha < 255 ? kAnyEdge : 0);
        }
        seen.fetch_or(found, std::memory_order_relaxed);
    });
    if (!decontaminate) return out;
    const uint8_t any = seen.load(std::memory_order_relaxed);
    const bool has_foreground = any & (kAnyForegroundSeed | kAnyFallback);
    const bool has_background = any & kAnyBackgroundSeed;
    // Without a foreground colour nothing can change; without a background, only semi-transparent
    // pixels can.
    if (!has_foreground || (!has_background && !(any & kAnyEdge))) return out;

    // Foreground: the seeds eroded four times, else twice, else as they are, else alpha >= 220.
    // Background: the seeds eroded twice, else as they are. Maps below 3 x 3 are not eroded.
    Field fg{src, sets.data(), kForegroundSeedBit, {}};
    Field bg{src, sets.data(), kBackgroundSeedBit, {}};
    if (width >= 3 && height >= 3) {
        const uint8_t eroded = erode_seeds(sets, width, height);
        if (eroded & bit(kForegroundEroded4Bit)) {
            fg.bit = kForegroundEroded4Bit;
        } else if (eroded & bit(kForegroundEroded2Bit)) {
            fg.bit = kForegroundEroded2Bit;
        }
        if (eroded & bit(kBackgroundEroded2Bit)) bg.bit = kBackgroundEroded2Bit;
    }
    if (!(any & kAnyForegroundSeed)) {
        // Rare (nothing reaches alpha 250): one more pass marks alpha 220 and more.
        fg.bit = kFallbackBit;
        imaging::run_in_parts(count, imaging::compute_threads(), kMinBandPixels, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                sets[i] = static_cast<uint8_t>((sets[i] & ~bit(kFallbackBit)) |
                                               ((dst[i * 4 + 3] >= kFallbackForegroundAlpha) << kFallbackBit));
        });
    }

    Field* const both[2] = {&fg, &bg};
    build_levels(width, height, std::span(both, has_background ? 2 : 1));
    decontaminate_pixels(image, dst, fg, has_background ? &bg : nullptr);
    return out;
}

std::vector<uint8_t> erode_binary_twice(std::span<const uint8_t> map, uint32_t width, uint32_t height) {
    if (width < 3 || height < 3) return {map.begin(), map.end()};
    const size_t count = size_t{width} * height;
    std::vector<uint8_t> planes(count);
    for (size_t i = 0; i < std::min(count, map.size()); ++i) planes[i] = map[i] != 0 ? bit(kForegroundSeedBit) : 0;
    erode_seeds(planes, width, height);
    for (uint8_t& v : planes) v = (v >> kForegroundEroded2Bit) & 1;
    return planes;
}

std::vector<ColourCell> push_pull_fill(std::vector<ColourCell> cells, uint32_t width, uint32_t height) {
    if (cells.size() != size_t{width} * height) return cells;
    if (!has_coarser_level(width, height)) return cells;
    // Only this finest level takes weights and colours as the caller gives them (colours are summed
    // whatever their weight); coarser cells are all weight 1 or unknown.
    std::vector<Level> levels(1, Level{{}, half_up(width), half_up(height)});
    Level& level1 = levels[0];
    level1.cells.resize(size_t{level1.width} * level1.height);
    for (uint32_t y = 0; y < level1.height; ++y)
        for (uint32_t x = 0; x < level1.width; ++x) {
            float sum[3] = {0.0f, 0.0f, 0.0f};
            float weight_sum = 0.0f;
            for (size_t i : fine_block(width, height, x, y).cells) {
                sum[0] += cells[i].r;
                sum[1] += cells[i].g;
                sum[2] += cells[i].b;
                weight_sum += cells[i].weight;
            }
            level1.cells[size_t{y} * level1.width + x] =
                weight_sum > kMinWeightSum ? Rgb{{sum[0] / weight_sum, sum[1] / weight_sum, sum[2] / weight_sum}}
                                           : kUnknown;
        }
    complete_levels(levels);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            ColourCell& cell = cells[size_t{y} * width + x];
            if (cell.weight > 0.5f) continue;
            float colour[3];
            if (sample_coarse(levels.front(), x, y, colour)) cell = {colour[0], colour[1], colour[2], 1.0f};
        }
    return cells;
}

}  // namespace morvane::cutout
