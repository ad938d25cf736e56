// Staircase removal: keeps the real corners of a pixel boundary and replaces every run between
// them by the fewest straight edges that still separate the region's pixel centres from the rest.
#include <algorithm>
#include <cmath>

#include "vectorize/tracer/outline_fit.hpp"

namespace morvane::vectorize::detail {
namespace {

int direction(LatticePoint a, LatticePoint b) {
    if (b.x > a.x) return 0;
    if (b.y > a.y) return 1;
    if (b.x < a.x) return 2;
    return 3;
}

Vec lattice(LatticePoint p) { return {double(p.x), double(p.y)}; }

/// Where the staircase has a corner of the shape rather than a step of a sloping or curved edge,
/// as positions along the chain (see PolygonVertex), in order:
/// - a turn between two runs of at least 2 cracks, one of them at least 3 (a digital line or
///   smooth curve always has runs of 1 in one of its two directions): the vertex there;
/// - a single-crack run between two turns the same way (the end of a one-pixel-wide part): both
///   of its ends, or, when the runs either side are single steps of a diagonal edge (a pointed
///   tip), the middle of that crack.
std::vector<double> staircase_corners(std::span<const LatticePoint> v, bool closed) {
    const size_t n = v.size();
    const size_t cracks = closed ? n : n - 1;
    struct Run {
        int dir;
        size_t length;
        size_t start;  // vertex index where the run starts
    };
    std::vector<Run> runs;
    for (size_t k = 0; k < cracks; ++k) {
        const int d = direction(v[k], v[(k + 1) % n]);
        if (!runs.empty() && runs.back().dir == d) ++runs.back().length;
        else runs.push_back({d, 1, k});
    }
    if (closed && runs.size() > 1 && runs.front().dir == runs.back().dir) {
        // The loop started inside a run: join its two parts.
        runs.front().length += runs.back().length;
        runs.front().start = runs.back().start;
        runs.pop_back();
    }
    std::vector<uint8_t> mark(n, 0);  // 1: the vertex, 2: the middle of the crack starting there
    const size_t r = runs.size();
    if (r < 2) return {};
    // turn(i) lies between runs i and i + 1 (indices wrap when closed): +1 right, -1 left.
    auto has_turn = [&](int64_t i) { return closed || (i >= 0 && size_t(i) + 1 < r); };
    auto turn = [&](int64_t i) {
        const size_t a = size_t((i % int64_t(r) + int64_t(r)) % int64_t(r));
        return runs[(a + 1) % r].dir == ((runs[a].dir + 1) & 3) ? 1 : -1;
    };
    auto run = [&](int64_t j) -> const Run& { return runs[size_t((j % int64_t(r) + int64_t(r)) % int64_t(r))]; };
    for (int64_t i = 0; has_turn(i) && i < int64_t(r); ++i) {
        const Run& a = run(i);
        const Run& b = run(i + 1);
        if (std::min(a.length, b.length) >= 2 && std::max(a.length, b.length) >= 3) mark[b.start % n] = 1;
    }
    for (int64_t j = 0; j < int64_t(r); ++j) {
        if (run(j).length != 1 || !has_turn(j - 1) || !has_turn(j) || turn(j - 1) != turn(j)) continue;
        const bool pointed = run(j - 1).length == 1 && run(j + 1).length == 1 && has_turn(j - 2) &&
                             turn(j - 2) != turn(j - 1) && has_turn(j + 1) && turn(j + 1) != turn(j);
        if (pointed) {
            mark[run(j).start % n] = 2;
        } else {
            mark[run(j).start % n] = 1;
            mark[run(j + 1).start % n] = 1;
        }
    }
    std::vector<double> out;
    for (size_t i = 0; i < n; ++i) {
        if (mark[i] == 1 && (closed || (i > 0 && i + 1 < n))) out.push_back(double(i));
        if (mark[i] == 2) out.push_back(double(i) + 0.5);
    }
    return out;
}

/// One crack of the chain and its dual: the segment through the crack's middle towards the
/// centres of the pixel on its right (`inner`) and on its left (`outer`). A polygon edge that
/// crosses every dual on its way keeps each pixel centre on its own side, so drawn again it
/// reproduces the pixels it replaces, and a digital straight line is exactly a run of cracks one
/// such edge can cross. The duals reach a little past the centres (0.6 instead of 0.5) so that a
/// straight edge with one pixel out of line still counts as straight; vertices stay between.
constexpr double kDualHalf = 0.6;

struct Crack {
    Vec mid;
    Vec inner;
    Vec outer;
};

Crack crack_at(std::span<const LatticePoint> v, size_t k) {
    const Vec a = lattice(v[k % v.size()]);
    const Vec b = lattice(v[(k + 1) % v.size()]);
    const Vec d = b - a;
    const Vec right{-d.y, d.x};  // y points down, so this is the right-hand side
    const Vec mid = (a + b) * 0.5;
    return {mid, mid + right * kDualHalf, mid - right * kDualHalf};
}

/// The directions from `origin` along which a straight edge crosses every dual added so far.
struct Cone {
    Vec origin;
    bool constrained = false;
    Vec right{}, left{}, reference{};

    /// False when no direction crosses this dual as well as the earlier ones.
    bool add(const Crack& c) {
        const Vec a = c.inner - origin;
        const Vec b = c.outer - origin;
        const double turn = cross(a, b);
        if (turn * turn <= 1e-24 * dot(a, a) * dot(b, b) && dot(a, b) <= 0) return true;  // origin on the dual
        if (turn >= 0) return false;  // the dual faces away: the edge would have to turn back
        if (!constrained) {
            constrained = true;
            right = a;
            left = b;
            reference = unit(unit(a) + unit(b));
            return true;
        }
        if (dot(a, reference) <= 0 || dot(b, reference) <= 0) return false;
        Vec r = right, l = left;
        if (cross(r, a) < 0) r = a;
        if (cross(l, b) > 0) l = b;
        if (cross(r, l) > 0) return false;
        right = r;
        left = l;
        return true;
    }

    bool contains(Vec d) const {
        if (!constrained) return true;
        // Relative slack for rounding, scaled by L1 norms (cheaper than lengths, as good here).
        const double scale = 1e-9 * (std::fabs(d.x) + std::fabs(d.y));
        return cross(right, d) <= scale * (std::fabs(right.x) + std::fabs(right.y)) &&
               cross(d, left) <= scale * (std::fabs(left.x) + std::fabs(left.y)) && dot(d, reference) > 0;
    }
};

/// Best straight line through points (least squares), optionally forced through `through`.
struct Line {
    Vec point;
    Vec dir;
};
Line fit_line(std::span<const Vec> p, const Vec* through) {
    Vec c{0, 0};
    if (through) {
        c = *through;
    } else {
        for (const Vec& q : p) c = c + q;
        c = c * (1.0 / double(p.size()));
    }
    double sxx = 0, sxy = 0, syy = 0;
    for (const Vec& q : p) {
        const Vec d = q - c;
        sxx += d.x * d.x;
        sxy += d.x * d.y;
        syy += d.y * d.y;
    }
    // Principal axis of the 2x2 scatter matrix.
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    Vec dir{std::cos(angle), std::sin(angle)};
    if (dot(dir, p.back() - p.front()) < 0) dir = dir * -1.0;
    return {c, dir};
}

/// Where the two lines meet, slid onto the dual of `c`; `fallback` when they are parallel.
Vec slide_onto_dual(const Line& l1, const Line& l2, const Crack& c, Vec fallback) {
    const double den = cross(l1.dir, l2.dir);
    if (std::fabs(den) <= 1e-6) return fallback;
    const Vec meet = l1.point + l1.dir * (cross(l2.point - l1.point, l2.dir) / den);
    const Vec w = c.outer - c.inner;
    // Stay between the two pixel centres even where the cone allowed a little more.
    const double margin = (kDualHalf - 0.5) / (2 * kDualHalf);
    return c.inner + w * std::clamp(dot(meet - c.inner, w) / dot(w, w), margin, 1.0 - margin);
}

struct Run {
    std::span<const LatticePoint> v;
    size_t first;   ///< first crack (indices wrap around a loop)
    size_t count;   ///< cracks
    Vec s, f;       ///< start and end points
    double s_pos, f_pos;
    const Crack* loop_dual;  ///< a whole loop whose start (s == f, on this dual) may slide too
};

/// An edge spans at most this many cracks. Longer straight runs simply get a vertex on the way;
/// the cap keeps the search linear in the boundary length whatever the picture size.
constexpr size_t kMaxEdgeCracks = 2048;

/// Buffers reused from run to run (a picture may have hundreds of thousands of short runs).
struct Scratch {
    std::vector<Crack> cracks;
    std::vector<Vec> p;
    std::vector<double> sx, sy, sxx, sxy, syy, cost;
    std::vector<uint32_t> edges, prev;
    std::vector<size_t> path;
    std::vector<Line> lines;
};
thread_local Scratch scratch;

/// Indices (0 = s, k + 1 = middle of crack first + k, count + 1 = f) of the polygon over a run.
/// Candidate vertices are the crack midpoints; an edge between two of them is allowed when it
/// crosses the dual of every crack in between. Of the polygons with the fewest edges, the one whose
/// edges stay closest (least squares) to the midpoints they skip wins.
const std::vector<size_t>& fewest_edges(const Run& run) {
    std::vector<Crack>& cracks = scratch.cracks;
    std::vector<Vec>& p = scratch.p;
    const size_t total = run.count + 2;
    cracks.resize(run.count);
    p.resize(total);
    p[0] = run.s;
    for (size_t k = 0; k < run.count; ++k) {
        cracks[k] = crack_at(run.v, run.first + k);
        p[k + 1] = cracks[k].mid;
    }
    p[total - 1] = run.f;

    // Prefix sums of coordinates (relative to s, for precision) give any edge's deviation in O(1).
    std::vector<double>&sx = scratch.sx, &sy = scratch.sy, &sxx = scratch.sxx, &sxy = scratch.sxy, &syy = scratch.syy;
    for (auto* sums : {&sx, &sy, &sxx, &sxy, &syy}) sums->assign(total + 1, 0);
    for (size_t k = 0; k < total; ++k) {
        const Vec q = p[k] - run.s;
        sx[k + 1] = sx[k] + q.x;
        sy[k + 1] = sy[k] + q.y;
        sxx[k + 1] = sxx[k] + q.x * q.x;
        sxy[k + 1] = sxy[k] + q.x * q.y;
        syy[k + 1] = syy[k] + q.y * q.y;
    }
    auto deviation = [&](size_t a, size_t b) {
        const size_t lo = a + 1, hi = b;  // points a+1 .. b-1
        if (hi <= lo) return 0.0;
        const Vec u = unit(p[b] - p[a]);
        const double nx = -u.y, ny = u.x;
        const Vec qa = p[a] - run.s;
        const double c = nx * qa.x + ny * qa.y;
        const double n = double(hi - lo);
        const double e = nx * nx * (sxx[hi] - sxx[lo]) + 2 * nx * ny * (sxy[hi] - sxy[lo]) +
                         ny * ny * (syy[hi] - syy[lo]) - 2 * c * (nx * (sx[hi] - sx[lo]) + ny * (sy[hi] - sy[lo])) +
                         n * c * c;
        return std::max(e, 0.0);
    };

    constexpr uint32_t kUnreached = 0xFFFFFFFFu;
    std::vector<uint32_t>&edges = scratch.edges, &prev = scratch.prev;
    std::vector<double>& cost = scratch.cost;
    edges.assign(total, kUnreached);
    prev.assign(total, 0);
    cost.assign(total, 0);
    edges[0] = 0;
    auto relax = [&](size_t a, size_t b) {
        const uint32_t e = edges[a] + 1;
        if (e > edges[b]) return;
        const double c = cost[a] + deviation(a, b);
        if (e < edges[b] || (e == edges[b] && c < cost[b])) {
            edges[b] = e;
            cost[b] = c;
            prev[b] = uint32_t(a);
        }
    };
    for (size_t a = 0; a + 1 < total; ++a) {
        // Unreached, or cannot beat the polygon already found (edge counts only grow from here).
        if (edges[a] == kUnreached || edges[a] + 1 > edges[total - 1]) continue;
        relax(a, a + 1);
        Cone cone;
        cone.origin = p[a];
        const size_t last = std::min(total - 1, a + kMaxEdgeCracks);
        for (size_t b = a + 2; b <= last; ++b) {
            if (!cone.add(cracks[b - 2])) break;
            if (edges[a] + 1 <= edges[b] && cone.contains(p[b] - p[a])) relax(a, b);
        }
    }
    std::vector<size_t>& path = scratch.path;
    path.clear();
    for (size_t k = total - 1; k != 0; k = prev[k]) path.push_back(k);
    path.push_back(0);
    std::reverse(path.begin(), path.end());
    return path;
}

/// Appends the polygon of a run after its start (the end included). Each inner vertex slides
/// along its own dual to where the best-fit lines of its two edges meet; returns the start, which
/// slides likewise when the run is a whole loop.
Vec separating_run(const Run& run, std::vector<PolygonVertex>& out) {
    const std::vector<size_t>& path = fewest_edges(run);
    const std::vector<Vec>& p = scratch.p;
    const std::vector<Crack>& cracks = scratch.cracks;
    const size_t total = run.count + 2;
    std::vector<Line>& lines = scratch.lines;
    lines.resize(path.size() - 1);
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const std::span<const Vec> pts(p.data() + path[i], path[i + 1] - path[i] + 1);
        const Vec* through = nullptr;
        if (!run.loop_dual) through = i == 0 ? &p[0] : (i + 2 == path.size() ? &p[total - 1] : nullptr);
        lines[i] = fit_line(pts, through);
    }
    for (size_t i = 1; i + 1 < path.size(); ++i) {
        const size_t k = path[i] - 1;  // crack index within the run
        const Vec vertex = slide_onto_dual(lines[i - 1], lines[i], cracks[k], p[path[i]]);
        out.push_back({vertex, double(run.first + k) + 0.5});
    }
    Vec start = run.s;
    if (run.loop_dual && lines.size() > 1) start = slide_onto_dual(lines.back(), lines.front(), *run.loop_dual, run.s);
    out.push_back({run.loop_dual ? start : run.f, run.f_pos});
    return start;
}

/// Crack indices where a greedy walk round a loop from crack 0 ends its straight edges: each edge
/// runs as far as some direction still crosses every dual. Linear; only used to pick a start.
std::vector<size_t> greedy_breaks(std::span<const LatticePoint> v) {
    const size_t n = v.size();
    std::vector<size_t> breaks;
    size_t k = 0;
    while (k + 1 < n) {
        Cone cone;
        cone.origin = crack_at(v, k).mid;
        size_t j = k + 1;
        while (j < n && j - k < kMaxEdgeCracks && cone.add(crack_at(v, j))) ++j;
        k = std::max(j - 1, k + 1);
        breaks.push_back(k);
    }
    return breaks;
}

}  // namespace

std::vector<PolygonVertex> staircase_polygon(std::span<const LatticePoint> v, bool closed) {
    const size_t n = v.size();
    std::vector<PolygonVertex> out;
    std::vector<double> fixed = staircase_corners(v, closed);
    // A fixed point at a position: a lattice vertex, or the middle of a crack.
    auto point_at = [&](double pos) {
        const size_t i = size_t(pos);
        return pos == double(i) ? lattice(v[i % n]) : crack_at(v, i).mid;
    };
    // The cracks strictly between two fixed points, which the edges must cross.
    auto run_between = [&](double from, double to) {
        const size_t a = size_t(std::floor(from + 0.5));  // a vertex's crack, or the one after a middle
        const size_t b = size_t(std::floor(to));           // one past the last crack before `to`
        return Run{v, a, b > a ? b - a : 0, point_at(from), point_at(to), from, to, nullptr};
    };
    if (!closed) {
        fixed.insert(fixed.begin(), 0.0);
        fixed.push_back(double(n - 1));
        out.push_back({point_at(0), 0});
        for (size_t k = 0; k + 1 < fixed.size(); ++k) separating_run(run_between(fixed[k], fixed[k + 1]), out);
        return out;
    }
    if (fixed.empty()) {
        // No corner anywhere. A loop has to start at some vertex, and a start picked blindly can
        // sit where no edge would end; so start where a quick greedy walk ended an edge, about
        // halfway round from the first crack.
        const std::vector<size_t> breaks = greedy_breaks(v);
        size_t k = 0;
        if (breaks.size() > 2) k = breaks[(breaks.size() - 1) / 2];
        const Crack c = crack_at(v, k);
        const double s_pos = double(k) + 0.5;
        out.push_back({c.mid, s_pos});
        out.front().point = separating_run({v, k + 1, n - 1, c.mid, c.mid, s_pos, s_pos + double(n), &c}, out);
        out.back().point = out.front().point;
        return out;
    }
    fixed.push_back(fixed.front() + double(n));
    out.push_back({point_at(fixed.front()), fixed.front()});
    for (size_t k = 0; k + 1 < fixed.size(); ++k) separating_run(run_between(fixed[k], fixed[k + 1]), out);
    out.back().point = out.front().point;  // exactly closed
    return out;
}

}  // namespace morvane::vectorize::detail
