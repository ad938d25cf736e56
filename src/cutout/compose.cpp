// Decontamination runs at export on photos of tens of megapixels, so it never holds a colour field
// at full resolution: the finest level of each field is derived where a pixel needs it (a pixel of
// the set is its own colour, any other is interpolated from level 1), and only the coarser levels,
// a third of the pixel count together, are stored, as three floats a cell with a negative red for
// "unknown". The seed, eroded and chosen sets share one byte a pixel as bit planes; the ring around
// the opaque part is read from the alpha of the result, which the first pass writes.
#include "cutout/compose.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>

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

// Bit planes of the per-pixel set byte. The scratch planes hold the odd erosion passes.
constexpr int kForegroundSeedBit = 0;
constexpr int kForegroundScratchBit = 1;
constexpr int kForegroundEroded2Bit = 2;
constexpr int kForegroundEroded4Bit = 3;
constexpr int kBackgroundSeedBit = 4;
constexpr int kBackgroundScratchBit = 5;
constexpr int kBackgroundEroded2Bit = 6;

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
void over_rows(uint32_t width, uint32_t height, size_t threads, const std::function<void(uint32_t, uint32_t)>& body) {
    const size_t min_rows = std::max<size_t>(1, (kMinBandPixels / 4) / std::max<uint32_t>(width, 1));
    imaging::run_in_parts(height, threads, min_rows,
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
    over_rows(coarse.width, coarse.height, imaging::pass_threads(), [&](uint32_t begin, uint32_t end) {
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
    over_rows(fine.width, fine.height, imaging::pass_threads(), [&](uint32_t begin, uint32_t end) {
        for (uint32_t y = begin; y < end; ++y)
            for (uint32_t x = 0; x < fine.width; ++x) {
                Rgb& cell = fine.cells[size_t{y} * fine.width + x];
                if (known(cell)) continue;
                float colour[3];
                if (sample_coarse(coarse, x, y, colour)) cell = {{colour[0], colour[1], colour[2]}};
            }
    });
}

// Levels 1 and up of a push-pull fill whose level 0 is `level0`, filled from the coarsest down to
// level 1; level 0 itself is left to the caller.
template <class KnownColour>
std::vector<Level> coarse_levels(uint32_t width, uint32_t height, KnownColour level0) {
    std::vector<Level> levels;
    uint32_t fine_width = width, fine_height = height;
    while (levels.size() < kMaxCoarseLevels && !(fine_width < 3 && fine_height < 3)) {
        if (levels.empty()) {
            Level coarse{{}, half_up(width), half_up(height)};
            coarse.cells.resize(size_t{coarse.width} * coarse.height);
            over_rows(coarse.width, coarse.height, imaging::pass_threads(), [&](uint32_t begin, uint32_t end) {
                for (uint32_t y = begin; y < end; ++y)
                    for (uint32_t x = 0; x < coarse.width; ++x)
                        coarse.cells[size_t{y} * coarse.width + x] =
                            average_block(fine_block(width, height, x, y), level0);
            });
            levels.push_back(std::move(coarse));
        } else {
            levels.push_back(push_level(levels.back()));
        }
        fine_width = levels.back().width;
        fine_height = levels.back().height;
    }
    for (size_t k = levels.size(); k-- > 1;) pull_level(levels[k], levels[k - 1]);
    return levels;
}

// ---- Erosion over bit planes ----

// Bit `to_bit` of row y gets the AND of bit `from_bit` over each pixel's in-image 3 x 3
// neighbourhood, written to `out` as 0 or 1 (a missing row or column repeats the row or column at
// the edge, which leaves the AND unchanged). Returns whether any pixel of the row is 1.
bool eroded_row(const uint8_t* map, uint32_t width, uint32_t height, uint32_t y, int from_bit, uint8_t* column,
                uint8_t* out) {
    const uint8_t* mid = map + size_t{y} * width;
    const uint8_t* up = y > 0 ? mid - width : mid;
    const uint8_t* down = y + 1 < height ? mid + width : mid;
    for (uint32_t x = 0; x < width; ++x) column[x] = static_cast<uint8_t>(up[x] & mid[x] & down[x]);
    uint8_t any = 0;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t left = column[x > 0 ? x - 1 : x];
        const uint8_t right = column[x + 1 < width ? x + 1 : x];
        out[x] = static_cast<uint8_t>(((left & column[x] & right) >> from_bit) & 1);
        any |= out[x];
    }
    return any != 0;
}

void store_row_bit(uint8_t* map, uint32_t width, uint32_t y, int to_bit, const uint8_t* row) {
    uint8_t* dst = map + size_t{y} * width;
    const uint8_t keep = static_cast<uint8_t>(~(1u << to_bit));
    for (uint32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>((dst[x] & keep) | (row[x] << to_bit));
}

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

// One 3 x 3 erosion pass from one bit plane into another of the same bytes (width, height >= 1);
// returns whether any pixel is left. A band reads one row of each neighbouring band, whose bytes
// that band writes, so the first and last rows of every band are computed before any band writes.
bool erode_plane(std::span<uint8_t> map, uint32_t width, uint32_t height, int from_bit, int to_bit) {
    const size_t bands = band_count(width, height, imaging::pass_threads());
    std::vector<uint8_t> edge_rows(bands * 2 * size_t{width});
    std::vector<uint8_t> any(bands, 0);
    for_bands(height, bands, [&](size_t band, uint32_t begin, uint32_t end) {
        std::vector<uint8_t> column(width);
        uint8_t* first = edge_rows.data() + band * 2 * width;
        bool found = eroded_row(map.data(), width, height, begin, from_bit, column.data(), first);
        if (end - begin > 1) found |= eroded_row(map.data(), width, height, end - 1, from_bit, column.data(), first + width);
        any[band] = found;
    });
    for_bands(height, bands, [&](size_t band, uint32_t begin, uint32_t end) {
        std::vector<uint8_t> column(width), row(width);
        bool found = false;
        for (uint32_t y = begin + 1; y + 1 < end; ++y) {
            found |= eroded_row(map.data(), width, height, y, from_bit, column.data(), row.data());
            store_row_bit(map.data(), width, y, to_bit, row.data());
        }
        const uint8_t* first = edge_rows.data() + band * 2 * width;
        store_row_bit(map.data(), width, begin, to_bit, first);
        if (end - begin > 1) store_row_bit(map.data(), width, end - 1, to_bit, first + width);
        if (found) any[band] = 1;
    });
    return std::ranges::any_of(any, [](uint8_t v) { return v != 0; });
}

// ---- Decontamination ----

// Which pixels are a field's known cells: a bit plane of the set bytes, or the alpha of the
// result at kFallbackForegroundAlpha and more.
struct SetTest {
    const uint8_t* sets = nullptr;
    const uint8_t* result = nullptr;
    int bit = -1;  ///< -1: by alpha
    bool operator()(size_t i) const {
        return bit < 0 ? result[i * 4 + 3] >= kFallbackForegroundAlpha : ((sets[i] >> bit) & 1) != 0;
    }
};

// A colour field: its level 0 from the image where the set holds, else from the stored level 1.
struct Field {
    SetTest member;
    const uint8_t* image = nullptr;
    std::vector<Level> levels;  ///< levels 1 and up, already filled

    static Field build(const uint8_t* image, uint32_t width, uint32_t height, SetTest member) {
        Field field{member, image, {}};
        field.levels = coarse_levels(width, height, [&](size_t i, float out[3]) {
            if (!member(i)) return false;
            for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(image[i * 4 + c]);
            return true;
        });
        return field;
    }

    bool at(uint32_t x, uint32_t y, size_t i, float out[3]) const {
        if (member(i)) {
            for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(image[i * 4 + c]);
            return true;
        }
        return !levels.empty() && sample_coarse(levels.front(), x, y, out);
    }
};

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
// pixels away (it touches a ring-1 pixel and no non-opaque one), else 0. `near` is scratch.
void ring_row(const uint8_t* result, uint32_t width, uint32_t height, uint32_t y, uint8_t* near, uint8_t* ring) {
    // near[x]: bit 0 when column x has a non-opaque pixel within one row of y, bit 1 within two.
    std::fill_n(near, width, uint8_t{0});
    const uint32_t first = y >= 2 ? y - 2 : 0;
    const uint32_t last = std::min(y + 2, height - 1);
    for (uint32_t row = first; row <= last; ++row) {
        const uint8_t bits = (row + 1 >= y && row <= y + 1) ? 3 : 2;
        const uint8_t* alpha = result + size_t{row} * width * 4 + 3;
        for (uint32_t x = 0; x < width; ++x)
            if (alpha[size_t{x} * 4] != 255) near[x] |= bits;
    }
    const uint8_t* alpha = result + size_t{y} * width * 4 + 3;
    for (uint32_t x = 0; x < width; ++x) {
        if (alpha[size_t{x} * 4] != 255) {
            ring[x] = 0;
            continue;
        }
        const uint32_t lo1 = x >= 1 ? x - 1 : 0, hi1 = std::min(x + 1, width - 1);
        const uint32_t lo2 = x >= 2 ? x - 2 : 0, hi2 = std::min(x + 2, width - 1);
        uint8_t within1 = 0, within2 = 0;
        for (uint32_t k = lo1; k <= hi1; ++k) within1 |= near[k];
        for (uint32_t k = lo2; k <= hi2; ++k) within2 |= near[k];
        ring[x] = (within1 & 1) ? 1 : (within2 & 2) ? 2 : 0;
    }
}

// The per-pixel pass over the plain composite in `result`: only edge pixels change.
void decontaminate_pixels(const imaging::RgbaImage& image, uint8_t* result, const Field& fg,
                          const std::optional<Field>& bg) {
    const uint32_t width = image.width, height = image.height;
    const size_t bands = band_count(width, height, imaging::compute_threads());
    for_bands(height, bands, [&](size_t, uint32_t begin, uint32_t end) {
        std::vector<uint8_t> near(width), ring(width, 0);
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
    imaging::run_in_parts(count, count >= (size_t{1} << 20) ? imaging::pass_threads() : 1, size_t{1} << 18,
                          [&](size_t begin, size_t end) {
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
                                  sets[i] = static_cast<uint8_t>((fg_seed << kForegroundSeedBit) |
                                                                 (bg_seed << kBackgroundSeedBit));
                                  found |= (fg_seed ? kAnyForegroundSeed : 0) | (bg_seed ? kAnyBackgroundSeed : 0) |
                                           (alpha >= kFallbackForegroundAlpha ? kAnyFallback : 0) |
                                           (alpha > 0 && alpha < 255 ? kAnyEdge : 0);
                              }
                              seen.fetch_or(found, std::memory_order_relaxed);
                          });
    if (!decontaminate) return out;
    const uint8_t any = seen.load(std::memory_order_relaxed);
    const bool erodes = width >= 3 && height >= 3;  // smaller maps are left as they are

    // Foreground: the seeds eroded four times, else twice, else as they are, else alpha >= 220.
    SetTest fg_set{sets.data(), out.pixels.data(), -1};
    if (any & kAnyForegroundSeed) {
        fg_set.bit = kForegroundSeedBit;
        if (erodes) {
            erode_plane(sets, width, height, kForegroundSeedBit, kForegroundScratchBit);
            if (erode_plane(sets, width, height, kForegroundScratchBit, kForegroundEroded2Bit)) {
                fg_set.bit = kForegroundEroded2Bit;
                erode_plane(sets, width, height, kForegroundEroded2Bit, kForegroundScratchBit);
                if (erode_plane(sets, width, height, kForegroundScratchBit, kForegroundEroded4Bit))
                    fg_set.bit = kForegroundEroded4Bit;
            }
        }
    } else if (!(any & kAnyFallback)) {
        return out;  // no foreground colour anywhere: nothing can change
    }
    const bool has_background = any & kAnyBackgroundSeed;
    // Without a background only semi-transparent pixels can change.
    if (!has_background && !(any & kAnyEdge)) return out;
    SetTest bg_set{sets.data(), out.pixels.data(), kBackgroundSeedBit};
    if (has_background && erodes) {
        erode_plane(sets, width, height, kBackgroundSeedBit, kBackgroundScratchBit);
        if (erode_plane(sets, width, height, kBackgroundScratchBit, kBackgroundEroded2Bit))
            bg_set.bit = kBackgroundEroded2Bit;
    }

    const Field fg = Field::build(src, width, height, fg_set);
    std::optional<Field> bg;
    if (has_background) bg = Field::build(src, width, height, bg_set);
    decontaminate_pixels(image, out.pixels.data(), fg, bg);
    return out;
}

std::vector<uint8_t> erode_binary_twice(std::span<const uint8_t> map, uint32_t width, uint32_t height) {
    if (width < 3 || height < 3) return {map.begin(), map.end()};
    const size_t count = size_t{width} * height;
    std::vector<uint8_t> planes(count);
    for (size_t i = 0; i < std::min(count, map.size()); ++i) planes[i] = map[i] != 0 ? 1 : 0;
    erode_plane(planes, width, height, 0, 1);
    erode_plane(planes, width, height, 1, 2);
    for (uint8_t& v : planes) v = (v >> 2) & 1;
    return planes;
}

std::vector<ColourCell> push_pull_fill(std::vector<ColourCell> cells, uint32_t width, uint32_t height) {
    if (cells.size() != size_t{width} * height) return cells;
    // Coarser cells are all weight 1 or {0, 0, 0, 0}; only this finest level takes weights and
    // colours as the caller gives them (its colours are summed whatever their weight).
    const std::vector<Level> levels = [&] {
        std::vector<Level> built;
        uint32_t fine_width = width, fine_height = height;
        while (built.size() < kMaxCoarseLevels && !(fine_width < 3 && fine_height < 3)) {
            if (built.empty()) {
                Level coarse{{}, half_up(width), half_up(height)};
                coarse.cells.resize(size_t{coarse.width} * coarse.height);
                for (uint32_t y = 0; y < coarse.height; ++y)
                    for (uint32_t x = 0; x < coarse.width; ++x) {
                        const Block block = fine_block(width, height, x, y);
                        float sum[3] = {0.0f, 0.0f, 0.0f};
                        float weight_sum = 0.0f;
                        for (size_t i : block.cells) {
                            sum[0] += cells[i].r;
                            sum[1] += cells[i].g;
                            sum[2] += cells[i].b;
                            weight_sum += cells[i].weight;
                        }
                        coarse.cells[size_t{y} * coarse.width + x] =
                            weight_sum > kMinWeightSum
                                ? Rgb{{sum[0] / weight_sum, sum[1] / weight_sum, sum[2] / weight_sum}}
                                : kUnknown;
                    }
                built.push_back(std::move(coarse));
            } else {
                built.push_back(push_level(built.back()));
            }
            fine_width = built.back().width;
            fine_height = built.back().height;
        }
        for (size_t k = built.size(); k-- > 1;) pull_level(built[k], built[k - 1]);
        return built;
    }();
    if (levels.empty()) return cells;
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
