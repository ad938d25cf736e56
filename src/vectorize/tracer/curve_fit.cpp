// Spline mode: cubic Bezier curves over a chain's staircase polygon. The polygon says where the
// corners are and where curves may join (inflections, every splice-threshold of turning); between
// those points cubics are fitted to the polygon by least squares with Newton reparameterisation and
// split at their worst point until they are close enough.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "vectorize/tracer/outline_fit.hpp"

namespace morvane::vectorize::detail {
namespace {

/// A curve stays this close (px) to the polygon it replaces. The polygon keeps every pixel centre
/// on its own side and cuts a curve's bends by a few tenths, which a curve this close rounds off
/// again; a wider limit would let curves drift across pixel centres.
constexpr double kFitTolerance = 0.5;
/// Two turns joined by an edge this short (px) act as one corner of their summed angle.
constexpr double kShortEdge = 1.5;
/// Turns below this (radians, 3 degrees) are ignored when looking for inflections, and so are
/// changes of side on polygon edges shorter than kInflectionEdge (px).
constexpr double kFlatTurn = 0.05;
constexpr double kInflectionEdge = 4.0;

PathSegment line_to(Vec p) {
    PathSegment s;
    s.kind = PathSegment::Kind::Line;
    s.end = to_point(p);
    return s;
}

Vec bezier(const Vec q[4], double u) {
    const double a = 1 - u;
    return q[0] * (a * a * a) + q[1] * (3 * a * a * u) + q[2] * (3 * a * u * u) + q[3] * (u * u * u);
}
Vec bezier_d1(const Vec q[4], double u) {
    const double a = 1 - u;
    return (q[1] - q[0]) * (3 * a * a) + (q[2] - q[1]) * (6 * a * u) + (q[3] - q[2]) * (3 * u * u);
}
Vec bezier_d2(const Vec q[4], double u) {
    return (q[2] - q[1] * 2 + q[0]) * (6 * (1 - u)) + (q[3] - q[2] * 2 + q[1]) * (6 * u);
}

/// A point where one fitted curve ends and the next begins, with the direction both share.
struct Anchor {
    double pos;  ///< along the chain (see PolygonVertex)
    Vec point;
    Vec tangent;
};

class CurveFitter {
public:
    CurveFitter(const TraceSettings& settings, std::vector<PathSegment>& out) : settings_(settings), out_(out) {}

    /// Fits samples (first and last are the ends) with cubics leaving along t0 and arriving along
    /// t3. A curve still off by more than the tolerance after the refinement passes is split at its
    /// worst sample, keeping the curve's own direction there.
    void fit(std::span<const Vec> samples, Vec t0, Vec t3) {
        struct Piece {
            size_t lo, hi;
            Vec t0, t3;
        };
        std::vector<Piece> stack{{0, samples.size() - 1, t0, t3}};
        while (!stack.empty()) {
            const Piece piece = stack.back();
            stack.pop_back();
            const std::span<const Vec> p = samples.subspan(piece.lo, piece.hi - piece.lo + 1);
            if (p.size() == 2) {
                out_.push_back(line_to(p[1]));
                continue;
            }
            u_.assign(p.size(), 0);
            double total = 0;
            for (size_t i = 1; i < p.size(); ++i) u_[i] = total += length(p[i] - p[i - 1]);
            for (double& s : u_) s = total > 0 ? s / total : 0;
            Vec q[4];
            solve(p, piece.t0, piece.t3, q);
            size_t worst = 0;
            double error = max_error(p, q, worst);
            // Refinement: move each sample's parameter to its closest point, refit; keep the best.
            Vec current[4];
            std::copy(q, q + 4, current);
            for (uint32_t it = 0; it < settings_.max_iterations && error > kFitTolerance; ++it) {
                reparameterise(p, current);
                solve(p, piece.t0, piece.t3, current);
                size_t current_worst = 0;
                const double current_error = max_error(p, current, current_worst);
                if (current_error < error) {
                    std::copy(current, current + 4, q);
                    error = current_error;
                    worst = current_worst;
                }
            }
            if (error <= kFitTolerance || p.size() < 4 || total < settings_.length_threshold) {
                emit(q);
                continue;
            }
            // Split where the curve is worst, keeping its direction there: neighbouring samples
            // would give a staircase direction.
            const size_t at = std::clamp<size_t>(worst, 1, p.size() - 2);
            const size_t split = piece.lo + at;
            const Vec t = unit(bezier_d1(q, u_[at]));
            stack.push_back({split, piece.hi, t, piece.t3});
            stack.push_back({piece.lo, split, piece.t0, t});
        }
    }

private:
    /// Control points for fixed end tangents: least squares over the two handle lengths; a
    /// degenerate or backwards solution falls back to a third of the chord.
    void solve(std::span<const Vec> p, Vec t0, Vec t3, Vec q[4]) const {
        const Vec p0 = p.front(), p3 = p.back();
        double c11 = 0, c12 = 0, c22 = 0, x1 = 0, x2 = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            const double s = u_[i], a = 1 - s;
            const Vec a1 = t0 * (3 * a * a * s);
            const Vec a2 = t3 * (-3 * a * s * s);
            const Vec base = p0 * (a * a * a + 3 * a * a * s) + p3 * (3 * a * s * s + s * s * s);
            const Vec rest = p[i] - base;
            c11 += dot(a1, a1);
            c12 += dot(a1, a2);
            c22 += dot(a2, a2);
            x1 += dot(rest, a1);
            x2 += dot(rest, a2);
        }
        const double chord = length(p3 - p0);
        const double det = c11 * c22 - c12 * c12;
        double h1 = chord / 3, h2 = chord / 3;
        if (std::fabs(det) > 1e-12) {
            const double s1 = (x1 * c22 - x2 * c12) / det;
            const double s2 = (c11 * x2 - c12 * x1) / det;
            if (s1 > 1e-3 * chord && s2 > 1e-3 * chord && s1 < 2 * chord && s2 < 2 * chord) {
                h1 = s1;
                h2 = s2;
            }
        }
        q[0] = p0;
        q[1] = p0 + t0 * h1;
        q[2] = p3 - t3 * h2;
        q[3] = p3;
    }

    /// One Newton step per sample towards the curve point nearest to it.
    void reparameterise(std::span<const Vec> p, const Vec q[4]) {
        for (size_t i = 1; i + 1 < p.size(); ++i) {
            const Vec d = bezier(q, u_[i]) - p[i];
            const Vec d1 = bezier_d1(q, u_[i]);
            const double den = dot(d1, d1) + dot(d, bezier_d2(q, u_[i]));
            if (std::fabs(den) > 1e-12) u_[i] = std::clamp(u_[i] - dot(d, d1) / den, 0.0, 1.0);
        }
        std::sort(u_.begin() + 1, u_.end() - 1);  // parameters stay in sample order
    }

    double max_error(std::span<const Vec> p, const Vec q[4], size_t& worst) const {
        double best = 0;
        worst = p.size() / 2;
        for (size_t i = 1; i + 1 < p.size(); ++i) {
            const Vec d = bezier(q, u_[i]) - p[i];
            const double e = dot(d, d);
            if (e > best) {
                best = e;
                worst = i;
            }
        }
        return std::sqrt(best);
    }

    void emit(const Vec q[4]) {
        PathSegment s;
        s.kind = PathSegment::Kind::Cubic;
        s.control1 = to_point(q[1]);
        s.control2 = to_point(q[2]);
        s.end = to_point(q[3]);
        out_.push_back(s);
    }

    const TraceSettings& settings_;
    std::vector<PathSegment>& out_;
    std::vector<double> u_;
};

}  // namespace

ChainShape fit_curves(std::span<const PolygonVertex> polygon, std::span<const LatticePoint> v, bool closed,
                      const TraceSettings& settings) {
    ChainShape shape;
    shape.start = to_point(polygon.front().point);
    std::vector<PathSegment>& out = shape.segments;

    std::vector<PolygonVertex> p;
    for (const PolygonVertex& q : polygon) {
        if (p.empty() || length(q.point - p.back().point) > 1e-9) p.push_back(q);
    }
    if (closed && p.size() > 1 && length(p.back().point - p.front().point) <= 1e-9) p.pop_back();
    if (closed) p.push_back({p.front().point, p.front().position + double(v.size())});
    if (p.size() < 2 || (closed && p.size() < 4)) {  // a loop of under three edges has nothing to curve
        for (size_t i = 1; i < polygon.size(); ++i) out.push_back(line_to(polygon[i].point));
        return shape;
    }

    const double corner_limit = settings.corner_threshold * std::numbers::pi / 180.0;
    const double splice_limit = settings.splice_threshold * std::numbers::pi / 180.0;
    size_t edges = 0;
    std::vector<Vec> dir;
    std::vector<double> len, turn;
    std::vector<uint8_t> corner;
    auto analyse = [&] {
        edges = p.size() - 1;
        dir.assign(edges, {});
        len.assign(edges, 0);
        for (size_t i = 0; i < edges; ++i) {
            dir[i] = unit(p[i + 1].point - p[i].point);
            len[i] = length(p[i + 1].point - p[i].point);
        }
        turn.assign(edges + 1, 0);  // at vertex i; vertex `edges` is vertex 0 again when closed
        for (size_t i = 0; i <= edges; ++i) {
            if (!closed && (i == 0 || i == edges)) continue;
            const Vec in = dir[(i + edges - 1) % edges];
            const Vec o = dir[i % edges];
            turn[i] = std::atan2(cross(in, o), dot(in, o));
        }
        corner.assign(edges + 1, 0);
        if (!closed) corner[0] = corner[edges] = 1;
        for (size_t i = 0; i < edges; ++i) {
            if (std::fabs(turn[i]) > corner_limit) corner[i] = 1;
            const size_t j = (i + 1) % (closed ? edges : edges + 1);
            const bool interior = closed || (i > 0 && i + 1 < edges);
            if (interior && len[i] <= kShortEdge && turn[i] * turn[j] > 0 &&
                std::fabs(turn[i] + turn[j]) > corner_limit) {
                corner[i] = 1;
                corner[j] = 1;
            }
        }
        if (closed) corner[edges] = corner[0];
    };
    analyse();

    bool loop = false;
    if (closed) {
        size_t first = edges;
        for (size_t i = 0; i < edges; ++i) {
            if (corner[i]) {
                first = i;
                break;
            }
        }
        if (first == edges) {
            loop = true;  // smooth all round: one stretch, its start tangent shared with its end
        } else if (first != 0) {
            std::vector<PolygonVertex> rotated(p.begin() + long(first), p.end() - 1);
            for (size_t i = 0; i <= first; ++i) rotated.push_back({p[i].point, p[i].position + double(v.size())});
            p = std::move(rotated);
            analyse();
        }
        shape.start = to_point(p[0].point);
    }

    const size_t n = v.size();
    CurveFitter fitter(settings, out);
    std::vector<Vec> samples, path;
    std::vector<Anchor> anchors;
    // Joins inside a smooth stretch go at edge middles, where the polygon runs along the curve;
    // at its vertices it stands off it.
    auto edge_anchor = [&](size_t i, double shift) {
        return Anchor{(p[i].position + p[i + 1].position) * 0.5 + shift, (p[i].point + p[i + 1].point) * 0.5, dir[i]};
    };

    size_t a = 0;
    while (a < edges) {
        size_t b = a + 1;
        while (b < edges && !corner[b]) ++b;
        double stretch = 0;
        for (size_t i = a; i < b; ++i) stretch += len[i];
        if (b - a == 1 || stretch < settings.length_threshold) {
            for (size_t i = a + 1; i <= b; ++i) out.push_back(line_to(p[i].point));
            a = b;
            continue;
        }
        anchors.clear();
        anchors.push_back(loop ? edge_anchor(0, 0) : Anchor{p[a].position, p[a].point, dir[a]});
        if (loop) shape.start = to_point(anchors.front().point);
        // Turning since the last join, which is on edge `on` (or at the corner before it).
        double turned = 0;
        size_t on = a;
        auto join_at = [&](size_t edge) {
            const Anchor join = edge_anchor(edge, 0);
            if (anchors.back().pos >= join.pos) return;  // already there (a loop starts on edge 0)
            anchors.push_back(join);
            on = edge;
        };
        const size_t last_vertex = loop ? edges : b - 1;  // a loop also turns at its start vertex
        for (size_t i = a + 1; i <= last_vertex; ++i) {
            const double t = turn[i];
            // An inflection: the curve changes side on edge i - 1. A short wiggle of the polygon
            // is left to the fitter (a cubic can turn both ways); a real change of side is not.
            if (std::fabs(t) >= kFlatTurn && std::fabs(turned) >= kFlatTurn && (t > 0) != (turned > 0) &&
                len[i - 1] >= kInflectionEdge) {
                join_at(i - 1);
                turned = 0;
            }
            if (std::fabs(turned + t) > splice_limit && on != i - 1) {
                join_at(i - 1);
                turned = 0;
            }
            turned += t;
        }
        anchors.push_back(loop ? edge_anchor(0, double(n)) : Anchor{p[b].position, p[b].point, dir[b - 1]});
        for (size_t k = 0; k + 1 < anchors.size(); ++k) {
            const Anchor& from = anchors[k];
            const Anchor& to = anchors[k + 1];
            // The polygon from one join to the next, sampled at least every pixel.
            samples.clear();
            auto add_span = [&](Vec e0, Vec e1) {
                const double gap = length(e1 - e0);
                const int steps = std::max(1, int(std::min(std::ceil(gap), 1.0e6)));
                for (int j = 0; j <= steps; ++j) samples.push_back(e0 + (e1 - e0) * (double(j) / steps));
            };
            path.assign(1, from.point);
            for (size_t i = a; i <= b; ++i) {
                if (p[i].position > from.pos && p[i].position < to.pos) path.push_back(p[i].point);
            }
            path.push_back(to.point);
            for (size_t i = 0; i + 1 < path.size(); ++i) add_span(path[i], path[i + 1]);
            samples.erase(std::unique(samples.begin(), samples.end(),
                                      [](Vec x, Vec y) { return length(x - y) < 1e-9; }),
                          samples.end());
            if (samples.size() < 2) samples.push_back(to.point);
            fitter.fit(samples, from.tangent, to.tangent);
        }
        a = b;
    }
    if (closed) out.back().end = shape.start;  // close exactly
    return shape;
}

}  // namespace morvane::vectorize::detail
