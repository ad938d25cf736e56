// SVG path data text for a traced outline. Numbers are rounded in integers of 10^-precision and
// printed digit by digit, so the text never depends on the C library's locale or float printing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "vectorize/tracer/tracer.hpp"

namespace morvane::vectorize {
namespace {

constexpr int64_t kPowers[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

/// v in units of 10^-precision, saturating (|v| never comes near the limit for a real picture).
int64_t scaled(double v, double origin, uint32_t precision) {
    const double s = std::round((v - origin) * double(kPowers[precision]));
    if (!(s == s)) return 0;
    return int64_t(std::clamp(s, -9.0e15, 9.0e15));
}

void append_number(std::string& out, int64_t units, uint32_t precision) {
    if (units < 0) {
        out += '-';
        units = -units;
    }
    const int64_t scale = kPowers[precision];
    out += std::to_string(units / scale);
    int64_t frac = units % scale;
    if (frac == 0) return;
    char digits[8];
    int n = int(precision);
    for (int i = n - 1; i >= 0; --i) {
        digits[i] = char('0' + frac % 10);
        frac /= 10;
    }
    while (n > 0 && digits[n - 1] == '0') --n;
    out += '.';
    out.append(digits, size_t(n));
}

}  // namespace

std::string svg_path_data(const TracedPath& path, uint32_t precision, PathPoint origin) {
    if (precision > 6) precision = 6;
    std::string out;
    auto point = [&](PathPoint p, int64_t& x, int64_t& y) {
        x = scaled(p.x, origin.x, precision);
        y = scaled(p.y, origin.y, precision);
    };
    auto write = [&](int64_t x, int64_t y) {
        append_number(out, x, precision);
        out += ' ';
        append_number(out, y, precision);
    };
    for (const PathContour& c : path.contours) {
        if (!out.empty()) out += ' ';
        int64_t x0, y0;
        point(c.start, x0, y0);
        out += 'M';
        write(x0, y0);
        int64_t px = x0, py = y0;
        for (const PathSegment& s : c.segments) {
            int64_t x, y;
            point(s.end, x, y);
            if (s.kind == PathSegment::Kind::Line) {
                if (x == px && y == py) continue;  // vanished at this precision
                out += " L";
                write(x, y);
            } else {
                int64_t x1, y1, x2, y2;
                point(s.control1, x1, y1);
                point(s.control2, x2, y2);
                out += " C";
                write(x1, y1);
                out += ' ';
                write(x2, y2);
                out += ' ';
                write(x, y);
            }
            px = x;
            py = y;
        }
        out += " Z";
    }
    return out;
}

}  // namespace morvane::vectorize
