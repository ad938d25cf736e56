// Junction splitting and chain sharing. A chain is named by the smaller id of its two end cracks
// (a closed loop by the crack leaving its top-left vertex eastwards) and fitted in one canonical
// direction, so both of its sides see the same geometry whichever region is traced first.
#include "vectorize/tracer/chains.hpp"

#include <algorithm>
#include <utility>

#include "imaging/helpers/parallel_parts.hpp"
#include "vectorize/tracer/outline_fit.hpp"

namespace morvane::vectorize::detail {
namespace {

constexpr uint32_t kOutside = 0xFFFFFFFEu;

struct Piece {
    uint32_t slot = 0;       ///< index into the wanted contours
    uint32_t first = 0;      ///< step index where the piece starts
    uint32_t count = 0;      ///< steps
    int32_t x = 0, y = 0;    ///< vertex at `first`
    uint64_t key = 0;
    bool forward = true;     ///< runs in the chain's canonical direction
    bool closed = false;     ///< the whole contour, no junction on it
};

struct Junction {
    uint32_t index;  ///< vertex index along the contour
    int32_t x, y;
};

class ChainBuilder {
public:
    ChainBuilder(const Segmentation& seg, const ContourSet& cs) : seg_(seg), cs_(cs), stride_(uint64_t{seg.width} + 1) {}

    uint32_t cell(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= int64_t{seg_.width} || y >= int64_t{seg_.height}) return kOutside;
        return seg_.labels[size_t(y) * seg_.width + size_t(x)];
    }

    bool junction(int64_t x, int64_t y) const {
        const uint32_t a = cell(x - 1, y - 1), b = cell(x, y - 1), c = cell(x - 1, y), d = cell(x, y);
        if (a == d && b == c && a != b) return true;  // two regions touching only at the corner
        const int distinct = 1 + (b != a) + (c != a && c != b) + (d != a && d != b && d != c);
        return distinct >= 3;
    }

    uint64_t vertex_id(int64_t x, int64_t y) const { return uint64_t(y) * stride_ + uint64_t(x); }

    /// Undirected id of the crack leaving (x, y) in direction d.
    uint64_t crack_id(int64_t x, int64_t y, int d) const {
        switch (d) {
            case 0: return 2 * vertex_id(x, y);
            case 1: return 2 * vertex_id(x, y) + 1;
            case 2: return 2 * vertex_id(x - 1, y);
            default: return 2 * vertex_id(x, y - 1) + 1;
        }
    }

    void split(uint32_t slot, const Contour& c, std::vector<Piece>& pieces) const {
        const uint8_t* steps = cs_.steps.data() + c.offset;
        const uint32_t n = c.length;
        std::vector<Junction>& js = junctions_;
        js.clear();
        int64_t x = c.start_x, y = c.start_y;
        uint64_t min_id = ~uint64_t{0};
        uint32_t min_index = 0;
        int32_t min_x = 0, min_y = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (junction(x, y)) js.push_back({i, int32_t(x), int32_t(y)});
            const uint64_t id = vertex_id(x, y);
            if (id < min_id) {
                min_id = id;
                min_index = i;
                min_x = int32_t(x);
                min_y = int32_t(y);
            }
            x += kStepX[steps[i]];
            y += kStepY[steps[i]];
        }
        if (js.empty()) {
            // The top-left vertex of a loop without junctions has its cracks east and south.
            Piece p;
            p.slot = slot;
            p.first = min_index;
            p.count = n;
            p.x = min_x;
            p.y = min_y;
            p.key = 2 * min_id;
            p.forward = steps[min_index] == 0;
            p.closed = true;
            pieces.push_back(p);
            return;
        }
        for (size_t t = 0; t < js.size(); ++t) {
            const Junction& from = js[t];
            const Junction& to = js[(t + 1) % js.size()];
            const uint32_t count = t + 1 < js.size() ? to.index - from.index : n - from.index + to.index;
            const int last_step = steps[(from.index + count - 1) % n];
            const uint64_t first_crack = crack_id(from.x, from.y, steps[from.index]);
            const uint64_t last_crack = crack_id(to.x - kStepX[last_step], to.y - kStepY[last_step], last_step);
            Piece p;
            p.slot = slot;
            p.first = from.index;
            p.count = count;
            p.x = from.x;
            p.y = from.y;
            p.key = std::min(first_crack, last_crack);
            p.forward = first_crack < last_crack ||
                        (first_crack == last_crack && vertex_id(from.x, from.y) < vertex_id(to.x, to.y));
            pieces.push_back(p);
        }
    }

    /// The chain's lattice points in canonical direction.
    void canonical_vertices(const Contour& c, const Piece& p, std::vector<LatticePoint>& out) const {
        const uint8_t* steps = cs_.steps.data() + c.offset;
        const uint32_t n = c.length;
        out.clear();
        int32_t x = p.x, y = p.y;
        out.push_back({x, y});
        const uint32_t vertices = p.closed ? p.count - 1 : p.count;  // a loop does not repeat its start
        if (p.forward) {
            for (uint32_t k = 0; k < vertices; ++k) {
                const int d = steps[(p.first + k) % n];
                x += kStepX[d];
                y += kStepY[d];
                out.push_back({x, y});
            }
            return;
        }
        if (!p.closed) {
            // Walk to the far end first, then come back.
            for (uint32_t k = 0; k < p.count; ++k) {
                const int d = steps[(p.first + k) % n];
                x += kStepX[d];
                y += kStepY[d];
            }
            out.back() = {x, y};
        }
        for (uint32_t k = 0; k < vertices; ++k) {
            const uint32_t index = p.closed ? (p.first + n - 1 - k) % n : (p.first + p.count - 1 - k) % n;
            const int d = (steps[index] + 2) & 3;
            x += kStepX[d];
            y += kStepY[d];
            out.push_back({x, y});
        }
    }

private:
    const Segmentation& seg_;
    const ContourSet& cs_;
    uint64_t stride_;
    mutable std::vector<Junction> junctions_;  // scratch of split()
};

void append_shape(const ChainShape& shape, bool forward, std::vector<PathSegment>& out) {
    if (forward) {
        out.insert(out.end(), shape.segments.begin(), shape.segments.end());
        return;
    }
    for (size_t i = shape.segments.size(); i-- > 0;) {
        const PathSegment& s = shape.segments[i];
        PathSegment r = s;
        r.end = i > 0 ? shape.segments[i - 1].end : shape.start;
        r.control1 = s.control2;
        r.control2 = s.control1;
        out.push_back(r);
    }
}

bool collinear_lines(PathPoint a, const PathSegment& s1, const PathSegment& s2) {
    if (s1.kind != PathSegment::Kind::Line || s2.kind != PathSegment::Kind::Line) return false;
    const double ux = s1.end.x - a.x, uy = s1.end.y - a.y;
    const double vx = s2.end.x - s1.end.x, vy = s2.end.y - s1.end.y;
    return ux * vy - uy * vx == 0 && ux * vx + uy * vy > 0;
}

/// Joins straight pieces that continue one another (also across the start), and drops the
/// closing straight edge, which "Z" draws.
void tidy(PathContour& c) {
    std::vector<PathSegment> kept;
    kept.reserve(c.segments.size());
    PathPoint before = c.start;  // start of kept.back()
    for (const PathSegment& s : c.segments) {
        if (!kept.empty() && collinear_lines(before, kept.back(), s)) {
            kept.back().end = s.end;
            continue;
        }
        if (!kept.empty()) before = kept.back().end;
        kept.push_back(s);
    }
    // Across the start: last line and first line in one direction.
    while (kept.size() > 2) {
        const PathPoint last_from = kept[kept.size() - 2].end;
        if (!collinear_lines(last_from, kept.back(), kept.front())) break;
        c.start = kept.front().end;
        kept.back().end = c.start;
        kept.erase(kept.begin());
    }
    if (!kept.empty() && kept.back().kind == PathSegment::Kind::Line && kept.back().end == c.start) kept.pop_back();
    c.segments = std::move(kept);
}

}  // namespace

std::vector<PathContour> build_outlines(const Segmentation& seg, const ContourSet& cs, std::span<const uint32_t> wanted,
                                        const TraceSettings& settings) {
    ChainBuilder builder(seg, cs);
    std::vector<Piece> pieces;
    std::vector<uint32_t> piece_begin(wanted.size() + 1, 0);
    for (uint32_t slot = 0; slot < wanted.size(); ++slot) {
        builder.split(slot, cs.contours[wanted[slot]], pieces);
        piece_begin[slot + 1] = uint32_t(pieces.size());
    }

    // Group the pieces by chain and fit each chain once.
    std::vector<std::pair<uint64_t, uint32_t>> order(pieces.size());
    for (uint32_t i = 0; i < pieces.size(); ++i) order[i] = {pieces[i].key, i};
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> shape_of(pieces.size());
    std::vector<uint32_t> first_piece;  // per chain: the piece whose vertices it is fitted from
    for (size_t i = 0; i < order.size();) {
        const uint64_t key = order[i].first;
        first_piece.push_back(order[i].second);
        for (; i < order.size() && order[i].first == key; ++i) shape_of[order[i].second] = uint32_t(first_piece.size() - 1);
    }
    // Chains are fitted independently (the builder only reads here), so they are shared out over
    // a few threads; each chain's shape lands in its own slot, so the result does not depend on
    // how they are shared.
    std::vector<ChainShape> shapes(first_piece.size());
    imaging::run_in_parts(shapes.size(), imaging::pass_threads(), 64, [&](size_t begin, size_t end) {
        std::vector<LatticePoint> vertices;
        for (size_t c = begin; c < end; ++c) {
            const Piece& p = pieces[first_piece[c]];
            builder.canonical_vertices(cs.contours[wanted[p.slot]], p, vertices);
            shapes[c] = fit_chain(vertices, p.closed, settings);
        }
    });

    std::vector<PathContour> outlines(wanted.size());
    for (uint32_t slot = 0; slot < wanted.size(); ++slot) {
        PathContour& c = outlines[slot];
        for (uint32_t k = piece_begin[slot]; k < piece_begin[slot + 1]; ++k) {
            const ChainShape& shape = shapes[shape_of[k]];
            if (k == piece_begin[slot]) {
                c.start = pieces[k].forward || pieces[k].closed ? shape.start : shape.segments.back().end;
            }
            append_shape(shape, pieces[k].forward, c.segments);
        }
        tidy(c);
    }
    return outlines;
}

}  // namespace morvane::vectorize::detail
