// Pixels to regions: colour quantisation, 4-connected patch labelling, layer merging by colour
// distance and the speckle filter. Every pass runs in a fixed order, so the labels are reproducible.
#include "vectorize/tracer/segmentation.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace morvane::vectorize::detail {
namespace {

constexpr uint32_t kTransparentKey = 0xFFFFFFFFu;

/// Colour class of every pixel: the quantised colour, or kTransparentKey.
std::vector<uint32_t> classify(const imaging::RgbaImage& image, const TraceSettings& settings) {
    const size_t count = size_t{image.width} * image.height;
    std::vector<uint32_t> keys(count);
    const uint8_t* px = image.pixels.data();
    if (settings.color_mode == TraceColorMode::Binary) {
        // Rec. 709 luminance in integers (weights x 10000), so 128 grey lands exactly on the threshold.
        for (size_t i = 0; i < count; ++i, px += 4) {
            const uint32_t lum = 2126u * px[0] + 7152u * px[1] + 722u * px[2];
            keys[i] = (px[3] >= 128 && lum < 128u * 10000u) ? 0u : kTransparentKey;
        }
        return keys;
    }
    const int shift = 8 - settings.color_precision;
    for (size_t i = 0; i < count; ++i, px += 4) {
        keys[i] = px[3] < 128 ? kTransparentKey
                              : (uint32_t(px[0] >> shift) << 16) | (uint32_t(px[1] >> shift) << 8) |
                                    uint32_t(px[2] >> shift);
    }
    return keys;
}

/// Union-find whose roots are always the smallest member, so raster order is preserved.
uint32_t find_root(std::vector<uint32_t>& parent, uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

struct Patch {
    uint64_t sum[3] = {0, 0, 0};  ///< colour sums over `colour_count` pixels
    uint32_t colour_count = 0;    ///< pixels behind the mean colour (absorbed speckles excluded)
    uint32_t count = 0;           ///< pixels in the region
    bool transparent = false;
};

/// Replaces each key by the index of its 4-connected patch of equal keys (numbered in raster order
/// of first pixel) and returns the patches. Works on runs of equal keys along each row, joined to
/// the overlapping runs of equal key in the row above: flat pictures have few runs.
std::vector<Patch> label_patches(const imaging::RgbaImage& image, std::vector<uint32_t>& keys) {
    const uint32_t w = image.width;
    const uint32_t h = image.height;
    struct RowRun {
        uint32_t x0, x1;  // pixels x0 .. x1 - 1
        uint32_t key;
    };
    std::vector<RowRun> runs;
    std::vector<uint32_t> row_start(size_t{h} + 1, 0);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t* row = keys.data() + size_t{y} * w;
        row_start[y] = uint32_t(runs.size());
        for (uint32_t x = 0; x < w;) {
            uint32_t e = x + 1;
            while (e < w && row[e] == row[x]) ++e;
            runs.push_back({x, e, row[x]});
            x = e;
        }
    }
    row_start[h] = uint32_t(runs.size());

    // Union-find over runs; the root of a set is its earliest run, hence its first pixel's run.
    std::vector<uint32_t> parent(runs.size());
    for (uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    for (uint32_t y = 1; y < h; ++y) {
        uint32_t above = row_start[y - 1];
        for (uint32_t i = row_start[y]; i < row_start[y + 1]; ++i) {
            // Runs above that overlap this one share at least one column with it.
            while (above < row_start[y] && runs[above].x1 <= runs[i].x0) ++above;
            for (uint32_t j = above; j < row_start[y] && runs[j].x0 < runs[i].x1; ++j) {
                if (runs[j].key != runs[i].key) continue;
                const uint32_t a = find_root(parent, i), b = find_root(parent, j);
                if (a < b) parent[b] = a;
                else if (b < a) parent[a] = b;
            }
        }
    }
    // Every parent points backwards, so one forward pass flattens the forest.
    size_t roots = 0;
    for (uint32_t i = 0; i < parent.size(); ++i) {
        parent[i] = parent[parent[i]];
        roots += parent[i] == i;
    }

    std::vector<Patch> patches;
    patches.reserve(roots);
    std::vector<uint32_t> id(runs.size());
    const uint8_t* px = image.pixels.data();
    for (uint32_t i = 0; i < runs.size(); ++i) {
        if (parent[i] == i) {
            id[i] = uint32_t(patches.size());
            Patch patch;
            patch.transparent = runs[i].key == kTransparentKey;
            patches.push_back(patch);
        } else {
            id[i] = id[parent[i]];
        }
    }
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t i = row_start[y]; i < row_start[y + 1]; ++i) {
            Patch& patch = patches[id[i]];
            const size_t base = size_t{y} * w;
            uint64_t r = 0, g = 0, b = 0;
            for (uint32_t x = runs[i].x0; x < runs[i].x1; ++x) {
                const uint8_t* q = px + (base + x) * 4;
                r += q[0];
                g += q[1];
                b += q[2];
                keys[base + x] = id[i];
            }
            patch.sum[0] += r;
            patch.sum[1] += g;
            patch.sum[2] += b;
            patch.count += runs[i].x1 - runs[i].x0;
        }
    }
    for (Patch& patch : patches) patch.colour_count = patch.count;
    return patches;
}

/// Mean colours, kept beside the patches so that distance tests need no division.
struct Colour {
    float c[3];
};

Colour mean_colour(const Patch& p) {
    const double n = p.colour_count;
    return {{float(double(p.sum[0]) / n), float(double(p.sum[1]) / n), float(double(p.sum[2]) / n)}};
}

float distance_sq(const Colour& a, const Colour& b) {
    const float d0 = a.c[0] - b.c[0], d1 = a.c[1] - b.c[1], d2 = a.c[2] - b.c[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

/// Calls emit(a, b) for 4-adjacent pixels in different patches, skipping a pair that repeats the one
/// just beside it (the same boundary seen from the next pixel), which removes most duplicates.
template <typename Emit>
void for_each_patch_pair(const std::vector<uint32_t>& labels, uint32_t w, uint32_t h, Emit&& emit) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t* row = labels.data() + size_t{y} * w;
        const uint32_t* above = y > 0 ? row - w : nullptr;
        const uint32_t* below = y + 1 < h ? row + w : nullptr;
        uint32_t last_a = kNone, last_b = kNone;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t a = row[x];
            if (x + 1 < w && row[x + 1] != a && !(above && above[x] == a && above[x + 1] == row[x + 1])) {
                emit(a, row[x + 1]);
            }
            if (below && below[x] != a) {
                if (a != last_a || below[x] != last_b) emit(a, below[x]);
                last_a = a;
                last_b = below[x];
            } else {
                last_a = kNone;
            }
        }
    }
}

/// Merges neighbouring colour patches whose current mean colours are closer than the layer
/// difference. Pairs are visited once, closest initial colours first (a bucket sort by whole distance
/// keeps ties in raster order); the test uses the means as they stand after earlier merges.
void merge_layers(const std::vector<uint32_t>& labels, uint32_t w, uint32_t h, std::vector<Patch>& patches,
                  std::vector<Colour>& means, std::vector<uint32_t>& parent, int layer_difference) {
    constexpr uint32_t kBuckets = 443;  // floor of the largest RGB distance, sqrt(3) x 255, plus one
    auto bucket = [&](uint32_t a, uint32_t b) {
        return std::min(uint32_t(std::sqrt(distance_sq(means[a], means[b]))), kBuckets - 1);
    };
    std::vector<uint64_t> start(kBuckets + 1, 0);
    for_each_patch_pair(labels, w, h, [&](uint32_t a, uint32_t b) {
        if (!patches[a].transparent && !patches[b].transparent) ++start[bucket(a, b) + 1];
    });
    for (uint32_t i = 0; i < kBuckets; ++i) start[i + 1] += start[i];
    std::vector<std::array<uint32_t, 2>> pairs(start[kBuckets]);
    for_each_patch_pair(labels, w, h, [&](uint32_t a, uint32_t b) {
        if (!patches[a].transparent && !patches[b].transparent) pairs[start[bucket(a, b)]++] = {a, b};
    });

    const float limit_sq = float(layer_difference) * float(layer_difference);
    for (const auto& [a0, b0] : pairs) {
        uint32_t a = find_root(parent, a0);
        uint32_t b = find_root(parent, b0);
        if (a == b || distance_sq(means[a], means[b]) >= limit_sq) continue;
        if (patches[b].count > patches[a].count || (patches[b].count == patches[a].count && b < a)) std::swap(a, b);
        parent[b] = a;
        for (int c = 0; c < 3; ++c) patches[a].sum[c] += patches[b].sum[c];
        patches[a].count += patches[b].count;
        patches[a].colour_count += patches[b].colour_count;
        means[a] = mean_colour(patches[a]);
    }
}

/// Renumbers the merged patches 0.. in order of their smallest patch and relabels the pixels, so
/// that the speckle pass works on small arrays.
std::vector<Patch> compact(std::vector<uint32_t>& labels, std::vector<Patch>& patches, std::vector<Colour>& means,
                           std::vector<uint32_t>& parent) {
    const uint32_t n = uint32_t(patches.size());
    std::vector<uint32_t> id(n, kNone);
    std::vector<Patch> clusters;
    std::vector<Colour> cluster_means;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = find_root(parent, i);
        if (id[r] == kNone) {
            id[r] = uint32_t(clusters.size());
            clusters.push_back(patches[r]);
            cluster_means.push_back(means[r]);
        }
        id[i] = id[r];
    }
    for (uint32_t& label : labels) label = id[label];
    means = std::move(cluster_means);
    parent.resize(clusters.size());
    for (uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    return clusters;
}

/// Merges each coloured region of fewer than `speckle` pixels into the neighbour of closest colour
/// (ties: the longer shared border, then the earlier region), or into the transparent neighbour it
/// shares most border with when it touches no colour. Smallest regions go first. The absorbing
/// region keeps its colour: speckles are noise, not part of its fill.
void filter_speckles(const std::vector<uint32_t>& labels, uint32_t w, uint32_t h, std::vector<Patch>& patches,
                     const std::vector<Colour>& means, std::vector<uint32_t>& parent, uint32_t speckle) {
    const uint32_t n = uint32_t(patches.size());  // every one a root on entry

    // Number the small regions and gather, for each, its neighbours across every border pixel pair.
    std::vector<uint32_t> small_index(n, kNone);
    std::vector<uint32_t> small;
    for (uint32_t i = 0; i < n; ++i) {
        if (!patches[i].transparent && patches[i].count < speckle) {
            small_index[i] = uint32_t(small.size());
            small.push_back(i);
        }
    }
    if (small.empty()) return;
    std::vector<uint32_t> begin(small.size() + 1, 0);
    auto each_pair = [&](auto&& add) {
        for_each_patch_pair(labels, w, h, [&](uint32_t a, uint32_t b) {
            if (small_index[a] != kNone) add(small_index[a], b);
            if (small_index[b] != kNone) add(small_index[b], a);
        });
    };
    each_pair([&](uint32_t s, uint32_t) { ++begin[s + 1]; });
    for (size_t i = 0; i < small.size(); ++i) begin[i + 1] += begin[i];
    std::vector<uint32_t> neighbours(begin.back());
    {
        std::vector<uint32_t> fill(begin.begin(), begin.end() - 1);
        each_pair([&](uint32_t s, uint32_t other) { neighbours[fill[s]++] = other; });
    }

    // A region's neighbour lists are chained: absorbing a small region appends its list.
    std::vector<uint32_t> next(small.size(), kNone), tail(small.size());
    for (uint32_t i = 0; i < small.size(); ++i) tail[i] = i;

    // Smallest first, ties in index order: a counting sort, sizes being below the speckle size.
    std::vector<uint32_t> by_size(speckle + 1, 0);
    for (const uint32_t i : small) ++by_size[patches[i].count + 1];
    for (uint32_t c = 0; c < speckle; ++c) by_size[c + 1] += by_size[c];
    std::vector<uint32_t> order(small.size());
    for (const uint32_t i : small) order[by_size[patches[i].count]++] = i;
    std::vector<uint32_t> seen;
    for (const uint32_t s : order) {
        if (find_root(parent, s) != s || patches[s].count >= speckle) continue;
        seen.clear();
        for (uint32_t list = small_index[s]; list != kNone; list = next[list]) {
            for (uint32_t k = begin[list]; k < begin[list + 1]; ++k) {
                const uint32_t r = find_root(parent, neighbours[k]);
                if (r != s) seen.push_back(r);
            }
        }
        if (seen.empty()) continue;  // nothing to merge into: the region is all there is
        std::sort(seen.begin(), seen.end());
        uint32_t best = kNone, best_shared = 0;
        bool best_coloured = false;
        float best_d2 = 0;
        for (size_t i = 0; i < seen.size();) {
            size_t j = i;
            while (j < seen.size() && seen[j] == seen[i]) ++j;
            const uint32_t r = seen[i];
            const uint32_t shared = uint32_t(j - i);
            const bool coloured = !patches[r].transparent;
            const float d2 = coloured ? distance_sq(means[s], means[r]) : 0.0f;
            bool better;
            if (best == kNone) better = true;
            else if (coloured != best_coloured) better = coloured;
            else if (coloured && d2 != best_d2) better = d2 < best_d2;
            else better = shared > best_shared;  // equal: the earlier region (sorted) stays
            if (better) {
                best = r;
                best_shared = shared;
                best_coloured = coloured;
                best_d2 = d2;
            }
            i = j;
        }
        parent[s] = best;
        patches[best].count += patches[s].count;
        if (small_index[best] != kNone) {
            const uint32_t t = small_index[best];
            next[tail[t]] = small_index[s];
            tail[t] = tail[small_index[s]];
        }
    }
}

}  // namespace

Segmentation segment_image(const imaging::RgbaImage& image, const TraceSettings& settings) {
    Segmentation out;
    out.width = image.width;
    out.height = image.height;
    std::vector<uint32_t> labels = classify(image, settings);
    std::vector<Patch> patches = label_patches(image, labels);

    std::vector<uint32_t> parent(patches.size());
    std::vector<Colour> means(patches.size());
    for (uint32_t i = 0; i < parent.size(); ++i) {
        parent[i] = i;
        means[i] = mean_colour(patches[i]);
    }
    if (settings.color_mode == TraceColorMode::Color && settings.layer_difference > 1) {
        merge_layers(labels, image.width, image.height, patches, means, parent, settings.layer_difference);
        patches = compact(labels, patches, means, parent);
    }
    // The absorbing region keeps its own mean colour, so fills are taken before the speckle pass.
    std::vector<TraceColor> fill(patches.size());
    for (uint32_t i = 0; i < patches.size(); ++i) {
        const Patch& p = patches[i];
        if (find_root(parent, i) != i || p.transparent) continue;
        if (settings.color_mode == TraceColorMode::Binary) continue;  // black
        auto mean = [&](int c) { return uint8_t((p.sum[c] + p.colour_count / 2) / p.colour_count); };
        fill[i] = {mean(0), mean(1), mean(2)};
    }
    if (settings.filter_speckle > 1) {
        filter_speckles(labels, image.width, image.height, patches, means, parent, settings.filter_speckle);
    }

    // Renumber the surviving regions in raster order of their first pixel.
    std::vector<uint32_t> region_of(patches.size(), kNone);
    for (uint32_t p = 0; p < labels.size(); ++p) {
        const uint32_t r = find_root(parent, labels[p]);
        if (region_of[r] == kNone) {
            region_of[r] = uint32_t(out.regions.size());
            Region region;
            region.transparent = patches[r].transparent;
            region.fill = fill[r];
            region.first_pixel = p;
            region.area = patches[r].count;
            out.regions.push_back(region);
        }
        labels[p] = region_of[r];
    }
    out.labels = std::move(labels);
    return out;
}

}  // namespace morvane::vectorize::detail
