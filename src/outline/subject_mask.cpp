// The mask work runs under a memory-gate admission: prepares, copies and a batch may overlap, and
// one 200 MP canvas with its planes peaks near 2.2 GB. A caller that sized its admission from the
// header holds it already; otherwise the canvas is planned (and refused) in 64-bit arithmetic and
// admitted before any plane is allocated. Planes are freed as soon as the next step no longer
// reads them, and the soft mask is kept as one byte a pixel.
#include "outline/subject_mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "imaging/distance/distance_transform.hpp"
#include "imaging/helpers/huge_pages.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/saturating_cast.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"

namespace morvane::outline {

namespace {

std::string size_text(uint64_t w, uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

OutlineBox mask_bbox(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
    uint32_t left = width, right = 0, top = height, bottom = 0;
    bool any = false;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = mask.data() + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            if (!row[x]) continue;
            any = true;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (!any) return {0, 0, std::max(width, 1u), std::max(height, 1u)};
    return {left, top, right - left + 1, bottom - top + 1};
}

/// padPx for a reference dimension: ceil(0.28 refDim) in single precision, kept in 16..1200.
uint32_t plan_work_canvas_pad(uint32_t ref_dim) {
    const float pad = std::ceil(0.28f * float(ref_dim));
    return std::clamp<uint32_t>(imaging::saturating_cast<uint32_t>(pad), 16, 1200);
}

uint32_t round_to_u32(float v) { return imaging::saturating_cast<uint32_t>(std::round(v)); }

/// A per-pixel loop over [0, n) on every processor, in blocks of at least 256 K elements.
template <class Body>
void parallel_range(size_t n, Body body) {
    imaging::run_in_parts(n, imaging::compute_threads(), size_t(1) << 18, body);
}

}  // namespace

bool has_meaningful_alpha(const imaging::RgbaImage& image) {
    const uint64_t pixels = uint64_t{image.width} * image.height;
    uint64_t count = 0;
    for (uint64_t i = 0; i < pixels; ++i) count += image.pixels[i * 4 + 3] < 245;
    return pixels > 0 && count >= 16 && double(count) / double(pixels) >= 0.002;
}

uint64_t largest_work_pixels(uint32_t source_width, uint32_t source_height) {
    const uint32_t pad = plan_work_canvas_pad(std::max({source_width, source_height, 1u}));
    const uint64_t w = uint64_t{source_width} + 2ull * pad, h = uint64_t{source_height} + 2ull * pad;
    return std::min(w * h, kMaxWorkPixels);
}

std::expected<WorkCanvas, std::string> plan_work_canvas(uint32_t source_width, uint32_t source_height,
                                                        const OutlineBox& bbox) {
    WorkCanvas canvas;
    canvas.ref_dim = std::max({bbox.width, bbox.height, 1u});
    canvas.pad_px = plan_work_canvas_pad(canvas.ref_dim);
    const uint64_t w = uint64_t{source_width} + 2ull * canvas.pad_px;
    const uint64_t h = uint64_t{source_height} + 2ull * canvas.pad_px;
    if (w * h > kMaxWorkPixels) return std::unexpected("padded work canvas " + size_text(w, h) + " exceeds safe memory limit");
    canvas.work_width = uint32_t(w);
    canvas.work_height = uint32_t(h);
    return canvas;
}

FloatPlane box_blur(std::span<const float> values, uint32_t width, uint32_t height, uint32_t radius) {
    FloatPlane rows, result;
    box_blur(values, width, height, radius, rows, result);
    return result;
}

void box_blur(std::span<const float> values, uint32_t width, uint32_t height, uint32_t radius, FloatPlane& rows,
              FloatPlane& result) {
    const size_t w = width, h = height;
    if (w == 0 || h == 0 || radius == 0 || values.size() < w * h) {
        result.assign(values.begin(), values.end());
        return;
    }
    const float scale = 1.0f / float(2 * radius + 1);
    const auto r = int64_t(radius);
    const auto clamp_index = [](int64_t i, size_t n) { return size_t(std::clamp<int64_t>(i, 0, int64_t(n) - 1)); };

    // Rows, a band of rows per thread; the sums run in double so that long rows of fractional
    // values do not drift. Each line's sums run in the same order however the lines are shared
    // out, so the result does not depend on the number of threads. A line is first copied with
    // its clamped ends laid out (r values before, r + 1 after), so the window needs no clamping.
    rows.resize(w * h);
    imaging::run_in_parts(h, imaging::compute_threads(), 16, [&](size_t y0, size_t y1) {
        std::vector<float> padded(w + 2 * size_t(r) + 1);
        for (size_t y = y0; y < y1; ++y) {
            const float* line = values.data() + y * w;
            for (size_t k = 0; k < padded.size(); ++k) padded[k] = line[clamp_index(int64_t(k) - r, w)];
            const float* p = padded.data();
            float* dst = rows.data() + y * w;
            double sum = 0;
            for (int64_t j = 0; j <= 2 * r; ++j) sum += p[j];
            for (size_t x = 0; x < w; ++x) {
                dst[x] = float(sum) * scale;
                sum += p[x + 2 * size_t(r) + 1];
                sum -= p[x];
            }
        }
    });
    // Columns, a band of columns per thread: one running sum per column, so the pass reads rows.
    result.resize(w * h);
    imaging::run_in_parts(w, imaging::compute_threads(), 256, [&](size_t x0, size_t x1) {
        const size_t n = x1 - x0;
        std::vector<double> sums(n, 0.0);
        for (int64_t j = -r; j <= r; ++j) {
            const float* src = rows.data() + clamp_index(j, h) * w + x0;
            for (size_t x = 0; x < n; ++x) sums[x] += src[x];
        }
        for (size_t y = 0; y < h; ++y) {
            float* dst = result.data() + y * w + x0;
            const float* enter = rows.data() + clamp_index(int64_t(y) + r + 1, h) * w + x0;
            const float* leave = rows.data() + clamp_index(int64_t(y) - r, h) * w + x0;
            for (size_t x = 0; x < n; ++x) {
                dst[x] = float(sums[x]) * scale;
                sums[x] += double(enter[x]) - double(leave[x]);
            }
        }
    });
}

void box_blur_in_place(std::span<float> plane, uint32_t width, uint32_t height, uint32_t radius) {
    const size_t w = width, h = height;
    if (w == 0 || h == 0 || radius == 0 || plane.size() < w * h) return;
    const float scale = 1.0f / float(2 * radius + 1);
    const auto r = int64_t(radius);
    const auto clamp_index = [](int64_t i, size_t n) { return size_t(std::clamp<int64_t>(i, 0, int64_t(n) - 1)); };

    // Rows as in box_blur: each line is copied out with its clamped ends before it is written.
    imaging::run_in_parts(h, imaging::compute_threads(), 16, [&](size_t y0, size_t y1) {
        std::vector<float> padded(w + 2 * size_t(r) + 1);
        for (size_t y = y0; y < y1; ++y) {
            float* line = plane.data() + y * w;
            for (size_t k = 0; k < padded.size(); ++k) padded[k] = line[clamp_index(int64_t(k) - r, w)];
            const float* p = padded.data();
            double sum = 0;
            for (int64_t j = 0; j <= 2 * r; ++j) sum += p[j];
            for (size_t x = 0; x < w; ++x) {
                line[x] = float(sum) * scale;
                sum += p[x + 2 * size_t(r) + 1];
                sum -= p[x];
            }
        }
    });
    // Columns as in box_blur, the same sums in the same order. Row y is written once its value is
    // taken; a row the window still needs after that (the leaving one, and the clamped last row
    // at the bottom) is read back from a ring of the last r + 1 rows as they were.
    const size_t ring_rows = size_t(r) + 1;
    imaging::run_in_parts(w, imaging::compute_threads(), 256, [&](size_t x0, size_t x1) {
        const size_t n = x1 - x0;
        std::vector<double> sums(n, 0.0);
        std::vector<float> ring(ring_rows * n);
        for (int64_t j = -r; j <= r; ++j) {
            const float* src = plane.data() + clamp_index(j, h) * w + x0;
            for (size_t x = 0; x < n; ++x) sums[x] += src[x];
        }
        const auto original = [&](size_t row, size_t y) -> const float* {
            return row <= y ? ring.data() + (row % ring_rows) * n : plane.data() + row * w + x0;
        };
        for (size_t y = 0; y < h; ++y) {
            float* dst = plane.data() + y * w + x0;
            std::copy_n(dst, n, ring.data() + (y % ring_rows) * n);
            for (size_t x = 0; x < n; ++x) dst[x] = float(sums[x]) * scale;
            const float* enter = original(clamp_index(int64_t(y) + r + 1, h), y);
            const float* leave = original(clamp_index(int64_t(y) - r, h), y);
            for (size_t x = 0; x < n; ++x) sums[x] += double(enter[x]) - double(leave[x]);
        }
    });
}

SoftMask blurred_soft_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
    SoftMask soft;
    const size_t w = width, h = height;
    if (w == 0 || h == 0 || mask.size() < w * h) return soft;
    // box_blur with r = 1 on 0 / 1 values: the row pass gives count x (1 / 3) for the 0..3 set
    // pixels of a row window; the column pass sums three of those, all multiples of 2^-25 below 4,
    // so its running sum is exact and depends only on the three counts. A level is the three
    // counts above, at and below the pixel; its value is computed as the blur computes it.
    const float scale = 1.0f / 3.0f;
    float row_value[4];
    for (int k = 0; k < 4; ++k) row_value[k] = float(double(k)) * scale;
    for (int above = 0; above < 4; ++above)
        for (int at = 0; at < 4; ++at)
            for (int below = 0; below < 4; ++below) {
                const double sum = double(row_value[above]) + double(row_value[at]) + double(row_value[below]);
                soft.values[size_t(above * 16 + at * 4 + below)] = float(sum) * scale;
            }
    soft.levels.resize(w * h);
    const auto count = [&](size_t y, size_t x) {
        const uint8_t* row = mask.data() + y * w;
        return (row[x == 0 ? 0 : x - 1] != 0) + (row[x] != 0) + (row[x + 1 < w ? x + 1 : w - 1] != 0);
    };
    imaging::run_in_parts(h, imaging::compute_threads(), 64, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const size_t up = y == 0 ? 0 : y - 1, down = y + 1 < h ? y + 1 : h - 1;
            uint8_t* out = soft.levels.data() + y * w;
            for (size_t x = 0; x < w; ++x) out[x] = uint8_t(count(up, x) * 16 + count(y, x) * 4 + count(down, x));
        }
    });
    return soft;
}

SoftMask hard_soft_mask(imaging::UninitVector<uint8_t> mask) {
    SoftMask soft;
    soft.levels = std::move(mask);
    soft.values[1] = 1.0f;
    return soft;
}

namespace {

template <class Values>
std::vector<float> resample_bilinear(const Values& values, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
    std::vector<float> out(size_t(dw) * dh, 0.0f);
    if (sw == dw && sh == dh) {
        for (size_t i = 0; i < out.size() && i < values.size(); ++i) out[i] = values[i];
        return out;
    }
    if (sw == 0 || sh == 0 || values.size() < size_t(sw) * sh) return out;
    const float fx = float(sw) / float(dw), fy = float(sh) / float(dh);
    for (uint32_t y = 0; y < dh; ++y) {
        const float syf = std::clamp((float(y) + 0.5f) * fy - 0.5f, 0.0f, float(sh - 1));
        const uint32_t y0 = uint32_t(syf), y1 = std::min(y0 + 1, sh - 1);
        const float ty = syf - float(y0);
        const size_t r0 = size_t(y0) * sw, r1 = size_t(y1) * sw;
        float* dst = out.data() + size_t(y) * dw;
        for (uint32_t x = 0; x < dw; ++x) {
            const float sxf = std::clamp((float(x) + 0.5f) * fx - 0.5f, 0.0f, float(sw - 1));
            const uint32_t x0 = uint32_t(sxf), x1 = std::min(x0 + 1, sw - 1);
            const float tx = sxf - float(x0);
            const float a = values[r0 + x0], b = values[r0 + x1], c = values[r1 + x0], d = values[r1 + x1];
            const float top = a + (b - a) * tx;
            const float bottom = c + (d - c) * tx;
            dst[x] = top + (bottom - top) * ty;
        }
    }
    return out;
}

}  // namespace

std::vector<float> resample_field_bilinear(std::span<const float> values, uint32_t sw, uint32_t sh, uint32_t dw,
                                           uint32_t dh) {
    if (sw == dw && sh == dh) return std::vector<float>(values.begin(), values.end());
    return resample_bilinear(values, sw, sh, dw, dh);
}

std::vector<float> resample_soft_mask_bilinear(const SoftMask& values, uint32_t sw, uint32_t sh, uint32_t dw,
                                           uint32_t dh) {
    return resample_bilinear(values, sw, sh, dw, dh);
}

namespace {

struct Seed {
    uint32_t x, y;
};

/// Scanline flood fill from `seed` on an explicit stack (no recursion, whatever the shape): runs
/// of member pixels are taken whole, so the work is per run, not per pixel. `member(i)` says
/// whether pixel i belongs and is not yet taken; `take(row, x0, x1)` takes [x0, x1] of a row,
/// after which member is false there. Returns the number of pixels taken.
template <class Member, class Take>
uint64_t scan_fill(size_t w, size_t h, Seed seed, std::vector<Seed>& stack, Member member, Take take) {
    uint64_t count = 0;
    stack.clear();
    stack.push_back(seed);
    while (!stack.empty()) {
        const Seed s = stack.back();
        stack.pop_back();
        const size_t row = size_t(s.y) * w;
        if (!member(row + s.x)) continue;
        size_t x0 = s.x, x1 = s.x;
        while (x0 > 0 && member(row + x0 - 1)) --x0;
        while (x1 + 1 < w && member(row + x1 + 1)) ++x1;
        take(row, x0, x1);
        count += x1 - x0 + 1;
        // One seed per run of members in the rows above and below, within [x0, x1].
        for (const int64_t dy : {-1, 1}) {
            const int64_t ny = int64_t(s.y) + dy;
            if (ny < 0 || ny >= int64_t(h)) continue;
            const size_t nrow = size_t(ny) * w;
            for (size_t x = x0; x <= x1; ++x) {
                if (!member(nrow + x)) continue;
                stack.push_back({uint32_t(x), uint32_t(ny)});
                while (x + 1 <= x1 && member(nrow + x + 1)) ++x;
            }
        }
    }
    return count;
}

}  // namespace

void remove_specks(std::span<uint8_t> mask, uint32_t width, uint32_t height) {
    const size_t w = width, h = height, n = w * h;
    if (n == 0 || mask.size() < n) return;
    struct Component {
        Seed seed;
        uint64_t size;
    };
    std::vector<uint8_t> seen(n, 0);
    std::vector<Component> components;
    std::vector<Seed> stack;
    stack.reserve(1024);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = mask.data() + y * w;
        for (size_t x = 0; x < w; ++x) {
            if (!row[x] || seen[y * w + x]) continue;
            const Seed seed{uint32_t(x), uint32_t(y)};
            const uint64_t size = scan_fill(
                w, h, seed, stack, [&](size_t i) { return mask[i] != 0 && !seen[i]; },
                [&](size_t r, size_t x0, size_t x1) { std::fill(seen.begin() + std::ptrdiff_t(r + x0), seen.begin() + std::ptrdiff_t(r + x1 + 1), 1); });
            components.push_back({seed, size});
        }
    }
    if (components.empty()) return;
    uint64_t largest = 0;
    for (const Component& c : components) largest = std::max(largest, c.size);
    const uint64_t threshold = std::max<uint64_t>(16, uint64_t(std::llround(double(largest) * 0.0015)));
    seen = {};
    // Each small component is filled again from its seed, clearing it.
    for (const Component& c : components) {
        if (c.size >= threshold) continue;
        scan_fill(
            w, h, c.seed, stack, [&](size_t i) { return mask[i] != 0; },
            [&](size_t r, size_t x0, size_t x1) { std::fill(mask.begin() + std::ptrdiff_t(r + x0), mask.begin() + std::ptrdiff_t(r + x1 + 1), 0); });
    }
}

FloatPlane outside_distance_field(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                  float max_distance) {
    return imaging::distance_transform_offset(mask, width, height, 0.5f, max_distance);
}

std::expected<PreparedOutline, std::string> outline_subject_mask(const SubjectMaskInputs& inputs) {
    auto bytes = imaging::read_source_file(inputs.input);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const OutlineCacheKey key = make_cache_key(inputs.input, inputs.auto_cutout, inputs.denoise, inputs.smoothness);
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const uint64_t bytes_in = bytes->size();
    *bytes = {};
    auto prepared = outline_subject_mask_from_pixels(std::move(loaded->image), inputs);
    if (!prepared) return prepared;
    prepared->key = key;
    prepared->bytes_in = bytes_in;
    prepared->source_format = loaded->header.format;
    if (loaded->icc_profile)
        prepared->color_profile = std::make_shared<const std::vector<uint8_t>>(std::move(*loaded->icc_profile));
    return prepared;
}

std::expected<PreparedOutline, std::string> outline_subject_mask_from_pixels(imaging::RgbaImage image,
                                                                             const SubjectMaskInputs& inputs) {
    const uint32_t sw = image.width, sh = image.height;
    if (uint64_t{sw} * sh > imaging::kMaxImagePixels)
        return std::unexpected("image dimensions " + size_text(sw, sh) + " exceed the 100 MP limit");
    PreparedOutline entry;
    entry.key.input = inputs.input;
    entry.key.auto_cutout = inputs.auto_cutout;
    entry.key.denoise = inputs.denoise;
    entry.key.smoothness_percent = smoothness_percent(inputs.smoothness);
    entry.source_width = sw;
    entry.source_height = sh;
    entry.has_source_alpha = has_meaningful_alpha(image);

    if (inputs.auto_cutout) {
        if (!inputs.model || inputs.remove_bg == nullptr)
            return std::unexpected(std::string("BiRefNet_lite model is required for automatic subject cutout"));
        auto predicted = inputs.remove_bg->predict_alpha(*inputs.model, std::move(image));
        if (!predicted) return std::unexpected(std::move(predicted.error()));
        image = std::move(predicted->image);
    }

    const size_t source_pixels = size_t(sw) * sh;
    std::vector<uint8_t> mask;
    imaging::resize_huge(mask, source_pixels);
    parallel_range(source_pixels, [&](size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i) mask[i] = image.pixels[i * 4 + 3] >= 128;
    });
    if (inputs.denoise) remove_specks(mask, sw, sh);
    entry.bbox = mask_bbox(mask, sw, sh);

    auto canvas = plan_work_canvas(sw, sh, entry.bbox);
    if (!canvas) return std::unexpected(std::move(canvas.error()));
    const uint32_t ww = canvas->work_width, wh = canvas->work_height, pad = canvas->pad_px;
    const size_t work_pixels = size_t(ww) * wh;
    imaging::MemoryPermit permit;
    if (!inputs.admitted) {
        imaging::MemoryGate& gate = inputs.gate ? *inputs.gate : imaging::MemoryGate::process();
        permit = gate.admit(uint64_t(work_pixels) * kMaskBytesPerWorkPixel, inputs.cancel);
        if (!permit) return std::unexpected(std::string(kOutlineCancelled));
    }
    entry.ref_dim = canvas->ref_dim;
    entry.pad_px = pad;
    entry.work_width = ww;
    entry.work_height = wh;

    // The subject and its mask on the padded canvas.
    auto work = std::make_shared<imaging::RgbaImage>();
    work->width = ww;
    work->height = wh;
    imaging::resize_huge(work->pixels, work_pixels * 4);
    imaging::UninitVector<uint8_t> work_mask(work_pixels);
    parallel_range(work_pixels, [&](size_t i0, size_t i1) { std::memset(work_mask.data() + i0, 0, i1 - i0); });
    imaging::run_in_parts(sh, imaging::compute_threads(), 64, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const size_t dst = (y + pad) * ww + pad;
            std::memcpy(work->pixels.data() + dst * 4, image.pixels.data() + y * sw * 4, size_t(sw) * 4);
            std::memcpy(work_mask.data() + dst, mask.data() + y * sw, sw);
        }
    });
    image = {};
    mask = {};
    mask.shrink_to_fit();

    // One float plane, blurred in place twice and thresholded back into the mask; it is gone
    // before the distance field is made.
    const float s = std::isnan(inputs.smoothness) ? 0.0f : std::clamp(inputs.smoothness, 0.0f, 1.0f);
    const bool smoothed = s > 0.005f;
    if (smoothed) {
        const uint32_t r = std::clamp<uint32_t>(round_to_u32(float(entry.ref_dim) * 0.008f * s), 1, 12);
        FloatPlane plane(work_pixels);
        parallel_range(work_pixels, [&](size_t i0, size_t i1) {
            for (size_t i = i0; i < i1; ++i) plane[i] = work_mask[i];
        });
        box_blur_in_place(plane, ww, wh, r);
        box_blur_in_place(plane, ww, wh, r);
        parallel_range(work_pixels, [&](size_t i0, size_t i1) {
            for (size_t i = i0; i < i1; ++i) work_mask[i] = plane[i] >= 0.5f;
        });
    }

    entry.max_distance_px = std::max(float(pad), 1.0f);
    FloatPlane field = outside_distance_field(work_mask, ww, wh, entry.max_distance_px);
    // The soft mask last, so that it is not held beside the distance transform's own planes.
    SoftMask soft = smoothed ? blurred_soft_mask(work_mask, ww, wh) : hard_soft_mask(std::move(work_mask));
    work_mask = {};

    const uint32_t longest = std::max(ww, wh);
    const float k = longest <= 512 ? 1.0f : 512.0f / float(longest);
    entry.grid_width = std::max(16u, round_to_u32(float(ww) * k));
    entry.grid_height = std::max(16u, round_to_u32(float(wh) * k));
    entry.contour_grid = std::make_shared<const std::vector<float>>(
        resample_field_bilinear(field, ww, wh, entry.grid_width, entry.grid_height));

    const float kp = longest <= 1280 ? 1.0f : 1280.0f / float(longest);
    entry.preview_width = std::max(1u, round_to_u32(float(ww) * kp));
    entry.preview_height = std::max(1u, round_to_u32(float(wh) * kp));

    entry.work_image = std::move(work);
    entry.distance_field = std::make_shared<const FloatPlane>(std::move(field));
    entry.soft_mask = std::make_shared<const SoftMask>(std::move(soft));
    return entry;
}

}  // namespace morvane::outline
