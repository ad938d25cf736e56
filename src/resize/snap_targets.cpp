// Row-by-row connected components over runs of visible pixels. A union-find joins each run with the
// runs of the row above that overlap or touch it at a corner; after each row every component that
// no run of the new row reaches is finished, scored into the bounded best list and its slot reused.
#include "resize/snap_targets.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"

namespace morvane::resize {
namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

struct Component {
    uint32_t parent = 0;
    uint64_t count = 0;
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive box
    uint32_t live_row = kNone;                 // the row whose runs last reached it as a root
};

struct Run {
    uint32_t start;  // first pixel
    uint32_t end;    // one past the last pixel
    uint32_t component;
};

struct Scored {
    uint64_t count;
    PixelRect box;
};

// Larger count first; ties by smaller top, left, width, height.
bool better(const Scored& a, const Scored& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.box.y != b.box.y) return a.box.y < b.box.y;
    if (a.box.x != b.box.x) return a.box.x < b.box.x;
    if (a.box.width != b.box.width) return a.box.width < b.box.width;
    return a.box.height < b.box.height;
}

// The best distinct boxes seen so far, each scored by its best component. One more than the
// reported limit is kept: a box equal to the content bounds is dropped at the end.
class BestBoxes {
public:
    static constexpr size_t kCapacity = kMaxSnapRegions + 1;

    void offer(const Scored& s) {
        if (entries_.size() == kCapacity && !better(s, entries_[worst_])) return;
        for (auto& e : entries_) {
            if (e.box == s.box) {
                if (better(s, e)) e = s;
                find_worst();
                return;
            }
        }
        if (entries_.size() < kCapacity) entries_.push_back(s);
        else entries_[worst_] = s;
        find_worst();
    }

    std::vector<Scored> sorted() && {
        std::sort(entries_.begin(), entries_.end(), better);
        return std::move(entries_);
    }

private:
    void find_worst() {
        worst_ = 0;
        for (size_t i = 1; i < entries_.size(); ++i)
            if (better(entries_[worst_], entries_[i])) worst_ = i;
    }

    std::vector<Scored> entries_;
    size_t worst_ = 0;
};

class ComponentPool {
public:
    uint32_t make(uint32_t x0, uint32_t x1, uint32_t y) {
        uint32_t id;
        if (!free_.empty()) {
            id = free_.back();
            free_.pop_back();
        } else {
            id = static_cast<uint32_t>(nodes_.size());
            nodes_.emplace_back();
        }
        nodes_[id] = Component{id, uint64_t{x1} - x0 + 1, x0, y, x1, y, kNone};
        return id;
    }

    uint32_t find(uint32_t id) {
        while (nodes_[id].parent != id) {
            nodes_[id].parent = nodes_[nodes_[id].parent].parent;  // path halving
            id = nodes_[id].parent;
        }
        return id;
    }

    void join(uint32_t a, uint32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (nodes_[a].count < nodes_[b].count) std::swap(a, b);
        Component& big = nodes_[a];
        const Component& small = nodes_[b];
        nodes_[b].parent = a;
        big.count += small.count;
        big.x0 = std::min(big.x0, small.x0);
        big.y0 = std::min(big.y0, small.y0);
        big.x1 = std::max(big.x1, small.x1);
        big.y1 = std::max(big.y1, small.y1);
    }

    Component& operator[](uint32_t id) { return nodes_[id]; }
    void release(uint32_t id) { free_.push_back(id); }

private:
    std::vector<Component> nodes_;
    std::vector<uint32_t> free_;
};

Scored score(const Component& c) { return {c.count, PixelRect{c.x0, c.y0, c.x1 - c.x0 + 1, c.y1 - c.y0 + 1}}; }

}  // namespace

CropSnapTargets crop_alpha_snap_targets(const imaging::RgbaImage& image, bool has_alpha) {
    CropSnapTargets targets;
    targets.width = image.width;
    targets.height = image.height;
    if (!has_alpha || image.width == 0 || image.height == 0) return targets;

    ComponentPool pool;
    BestBoxes best;
    std::vector<Run> above, row;
    std::vector<uint32_t> touched;  // every component alive during the current row
    uint64_t content = 0;
    uint32_t bx0 = kNone, by0 = kNone, bx1 = 0, by1 = 0;
    const size_t stride = size_t{image.width} * 4;

    auto settle = [&](uint32_t y) {
        for (Run& r : row) {
            r.component = pool.find(r.component);
            pool[r.component].live_row = y;
        }
        // Decide before releasing anything: a released slot may be reused by the next row.
        std::vector<uint32_t> survivors;
        for (uint32_t id : touched) {
            Component& c = pool[id];
            if (c.parent != id) {
                pool.release(id);
            } else if (c.live_row != y) {
                best.offer(score(c));
                pool.release(id);
            } else {
                survivors.push_back(id);
            }
        }
        touched = std::move(survivors);
    };

    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* alpha = image.pixels.data() + y * stride + 3;
        row.clear();
        size_t j = 0;
        for (uint32_t x = 0; x < image.width;) {
            if (alpha[size_t{x} * 4] == 0) {
                ++x;
                continue;
            }
            const uint32_t start = x;
            while (x < image.width && alpha[size_t{x} * 4] != 0) ++x;
            const uint32_t id = pool.make(start, x - 1, y);
            touched.push_back(id);
            content += x - start;
            bx0 = std::min(bx0, start);
            bx1 = std::max(bx1, x - 1);
            by0 = std::min(by0, y);
            by1 = y;
            // Runs above reaching [start - 1, x]: overlapping, or touching at a corner.
            while (j < above.size() && above[j].end < start) ++j;
            for (size_t k = j; k < above.size() && above[k].start <= x; ++k) pool.join(id, above[k].component);
            row.push_back({start, x, id});
        }
        settle(y);
        std::swap(above, row);
    }
    for (uint32_t id : touched) best.offer(score(pool[id]));

    if (content == 0) return targets;
    const PixelRect bounds{bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1};
    targets.content_bounds = bounds;
    if (content == uint64_t{image.width} * image.height) return targets;
    targets.has_transparency = true;
    for (const Scored& s : std::move(best).sorted()) {
        if (targets.regions.size() == kMaxSnapRegions) break;
        if (s.box == bounds) continue;
        targets.regions.push_back(s.box);
    }
    return targets;
}

std::expected<CropSnapTargets, std::string> crop_alpha_snap_targets_file(const std::filesystem::path& path) {
    auto source = imaging::read_source_file(path);
    if (!source) return std::unexpected(source.error());
    auto loaded = imaging::load_image_rgba(*source, false);
    if (!loaded) return std::unexpected(loaded.error());
    std::vector<uint8_t>().swap(*source);
    return crop_alpha_snap_targets(loaded->image, loaded->header.has_alpha);
}

}  // namespace morvane::resize
