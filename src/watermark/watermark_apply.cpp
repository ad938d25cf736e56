/*
 * Checks a watermark configuration, builds the stamp from a picture or a line of text, and blends
 * it into an RGBA image once or as a turned grid. Both public entry points validate first, find
 * out whether the image is opaque, and hand a buffer they may overwrite to one common routine.
 * That routine works out the size, prepares the stamp, has the transforms computed and draws them
 * in bands of rows. Only translucent images are premultiplied before drawing and converted back
 * after it. Errors come back as text, and the later steps count on the ranges the validation has
 * established.
 */
#include "watermark/watermark_apply.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "imaging/colour_strings.hpp"
#include "imaging/helpers/huge_pages.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/request_background.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/source_file.hpp"
#include "watermark/text_stamp.hpp"
#include "watermark/trim.hpp"

namespace morvane::watermark {

namespace {

// The finite test turns away NaN and infinities, so the callers' messages cover those too.
bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

std::expected<imaging::RgbColor, std::string> watermark_colour(const WatermarkConfig& config) {
    if (!config.color) return imaging::kWhite;
    auto parsed = imaging::parse_hex_color(*config.color);
    if (!parsed) return std::unexpected("invalid watermark color: " + parsed.error());
    return *parsed;
}

// A picture drawn at under half its size is first brought to twice that size by the resampler's
// area filter: bilinear sampling alone would skip most of its pixels and alias.
Pixmap shrunk_for_drawing(const Pixmap& picture, double stamp_width, double stamp_height) {
    // Twice the drawn size, but at least 1 and never more than the picture has: a side of 1000
    // drawn at 200 becomes 400, while one drawn at 600 stays 1000. `have` must not be 0, or the
    // clamp's bounds would cross.
    const auto target = [](uint32_t have, double want) {
        return uint32_t(std::clamp<double>(std::round(2 * want), 1.0, double(have)));
    };
    const uint32_t w = target(picture.width, stamp_width), h = target(picture.height, stamp_height);
    // An empty pixmap tells the caller to draw the original. The failures below return the same,
    // so they cost quality but not the watermark.
    if (w >= picture.width && h >= picture.height) return {};
    imaging::ResizeOptions options;
    options.premultiply_alpha = false;  // the channels are premultiplied already: filter them as they are
    auto view = imaging::wrap_pixels(picture.pixels, picture.width, picture.height, 4);
    if (!view) return {};
    auto pixels = imaging::resample_pixels(*view, w, h, imaging::ResampleKernel::Lanczos3, options);
    if (!pixels) return {};
    // Lanczos has negative lobes and can overshoot, leaving a colour above its alpha.
    // Premultiplied pixels must keep colour <= alpha, or blending would come out too bright.
    for (size_t i = 0; i + 3 < pixels->size(); i += 4)
        for (size_t c = 0; c < 3; ++c) (*pixels)[i + c] = std::min((*pixels)[i + c], (*pixels)[i + 3]);
    return {w, h, std::move(*pixels)};
}

// A range of real numbers that starts unbounded and counts as empty once lo > hi.
struct Interval {
    double lo = -HUGE_VAL;
    double hi = HUGE_VAL;
};

// Narrows `range` to the i with lo <= start + step * i <= hi.
void narrow(Interval& range, double start, double step, double lo, double hi) {
    // With almost no slope the value is the same for every i, so either all of them pass or none
    // does. The empty range {1, 0} stays empty, since later calls only raise lo and lower hi.
    if (std::abs(step) < 1e-12) {
        if (start < lo || start > hi) range = {1, 0};
        return;
    }
    double a = (lo - start) / step, b = (hi - start) / step;
    // A negative step reverses the ends: start 10, step -5 and limits 0..20 give 2 and -2, which
    // become -2..2.
    if (a > b) std::swap(a, b);
    range.lo = std::max(range.lo, a);
    range.hi = std::min(range.hi, b);
}

}  // namespace

// Returns the first problem found. Only the fields of the chosen kind are checked, so an image
// watermark may have empty text and a text watermark no path.
std::expected<void, std::string> validate_watermark_config(const WatermarkConfig& c) {
    if (c.size_mode == WatermarkSizeMode::Percent) {
        if (!within(c.size, 1, 100)) return std::unexpected(std::string("watermark size must be between 1 and 100%"));
    } else if (!within(c.size, 4, 4096)) {
        return std::unexpected(std::string("watermark size must be between 4 and 4096 px"));
    }
    if (!within(c.opacity, 0, 100)) return std::unexpected(std::string("watermark opacity must be between 0 and 100"));
    if (!std::isfinite(c.rotation)) return std::unexpected(std::string("watermark rotation must be a finite number"));
    // The finite test is needed as well, because NaN < 0 is false and would slip through.
    if (!std::isfinite(c.margin) || c.margin < 0)
        return std::unexpected(std::string("watermark margin cannot be negative"));
    if (!std::isfinite(c.gap_x) || !std::isfinite(c.gap_y) || c.gap_x < 0 || c.gap_y < 0)
        return std::unexpected(std::string("watermark spacing cannot be negative"));
    if (c.kind == WatermarkKind::Image) {
        if (!c.image_path || trim_white_space(*c.image_path).empty())
            return std::unexpected(std::string("please choose a watermark image"));
    } else {
        if (trim_white_space(c.text).empty()) return std::unexpected(std::string("watermark text cannot be empty"));
        if (auto colour = watermark_colour(c); !colour) return std::unexpected(colour.error());
    }
    return {};
}

std::expected<SharedWatermarkImage, std::string> load_watermark_image(std::string_view path) {
    const std::string trimmed(trim_white_space(path));
    if (trimmed.empty()) return std::unexpected(std::string("watermark image path is empty"));
    imaging::OpenedFile file;
    std::vector<uint8_t> bytes;
    {
        auto opened = imaging::open_user_file(trimmed);
        if (!opened) return std::unexpected("cannot read watermark image " + trimmed + ": " + opened.error());
        auto read = imaging::read_opened_file(*opened);
        if (!read) return std::unexpected("cannot read watermark image " + trimmed + ": " + read.error());
        bytes = std::move(*read);
    }
    auto loaded = imaging::load_image_rgba(bytes, false);
    if (!loaded) return std::unexpected("cannot decode watermark image: " + loaded.error());
    const imaging::RgbaImage& picture = loaded->image;
    // Later steps divide by the picture's width and clamp against both sides, so an empty picture
    // has to stop here.
    if (picture.width == 0 || picture.height == 0)
        return std::unexpected(std::string("watermark image has zero dimensions"));
    auto image = std::make_shared<WatermarkImage>();
    // Premultiplied once at load time; a caller can pass the shared result to many calls and skip
    // reading and decoding.
    image->pixmap = {picture.width, picture.height, premultiply_rgba(picture.pixels)};
    return SharedWatermarkImage(std::move(image));
}

std::expected<std::vector<Affine>, std::string> watermark_stamp_transforms(uint32_t W, uint32_t H, uint32_t pw,
                                                                         uint32_t ph, double sw, double sh,
                                                                         const WatermarkConfig& config) {
    const double theta = config.rotation;
    // Puts the centre of the stamp at the origin and scales it to its drawn size. Turning
    // afterwards then happens about the stamp's own centre, and a final translation places that
    // centre.
    const Affine base = Affine::translation(-double(pw) / 2, -double(ph) / 2).then(Affine::scaling(sw / pw, sh / ph));
    const Affine turn = Affine::rotation_degrees(theta);
    std::vector<Affine> transforms;
    if (config.position == WatermarkPosition::Fixed) {
        const double t = theta * M_PI / 180.0;
        // The box around the turned stamp: 100 x 20 at 90 degrees takes up 20 x 100.
        const double bw = sw * std::abs(std::cos(t)) + sh * std::abs(std::sin(t));
        const double bh = sw * std::abs(std::sin(t)) + sh * std::abs(std::cos(t));
        const double m = std::max(config.margin, 0.0);
        const int index = int(config.anchor);
        // The anchors are numbered row by row from the top left, so index 5 is the right column of
        // the middle row. The enumerators have to keep that order.
        const int column = index % 3, row = index / 3;
        // The margin is measured from the turned box, so the corners stay inside it: a box 100
        // wide with margin 10 on a canvas of 1000 is centred at 940. The middle column and row
        // ignore the margin.
        const double cx = column == 0 ? bw / 2 + m : column == 1 ? W / 2.0 : W - m - bw / 2;
        const double cy = row == 0 ? bh / 2 + m : row == 1 ? H / 2.0 : H - m - bh / 2;
        transforms.push_back(base.then(turn).then(Affine::translation(cx, cy)));
        return transforms;
    }
    // A step of at least 1 keeps the divisions below defined and limits how many stamps fit on a
    // canvas.
    const double step_x = std::max(sw + std::max(config.gap_x, 0.0), 1.0);
    const double step_y = std::max(sh + std::max(config.gap_y, 0.0), 1.0);
    // Half the diagonal: a circle of this radius about its centre holds the stamp at any angle.
    const double r = std::hypot(sw, sh) / 2;
    const double cx = W / 2.0, cy = H / 2.0;
    const double cs = turn.xx, sn = turn.yx;
    // A row of the turned grid lies |j| x stepY from the centre; beyond the canvas grown by the
    // stamp's reach no stamp of it can touch.
    const double reach = std::hypot(W + 2 * r, H + 2 * r) / 2;
    const int64_t rows = int64_t(std::ceil(reach / step_y));
    struct Row {
        int64_t j, first, last;
    };
    // The rows are measured and counted first, so a pattern that is too dense is refused before
    // memory is reserved for its transforms.
    std::vector<Row> spans;
    uint64_t count = 0;
    for (int64_t j = -rows; j <= rows; ++j) {
        const double oy = double(j) * step_y;
        Interval range;
        // Stamp i of this row is centred at x = cx + i step_x cos - oy sin, and y follows
        // likewise. Each call keeps the i whose centre is within r of the canvas on one axis.
        // Cosine and sine are never both near zero, so at least one call bounds the range.
        narrow(range, cx - oy * sn, step_x * cs, -r, W + r);
        narrow(range, cy + oy * cs, step_x * sn, -r, H + r);
        // Written as a negation so that a NaN bound also skips the row.
        if (!(range.lo <= range.hi)) continue;
        // The small slack keeps rounding errors from losing a stamp right at the edge; the test on
        // the actual centre below drops any that do not belong.
        const int64_t first = int64_t(std::ceil(range.lo - 1e-9)), last = int64_t(std::floor(range.hi + 1e-9));
        if (first > last) continue;
        spans.push_back({j, first, last});
        count += uint64_t(last - first + 1);
    }
    if (count > kMaxTileStamps)
        return std::unexpected("watermark pattern is too dense (" + std::to_string(count) + " stamps)");
    transforms.reserve(size_t(count));
    for (const Row& row : spans) {
        const double oy = double(row.j) * step_y;
        for (int64_t i = row.first; i <= row.last; ++i) {
            const double ox = double(i) * step_x;
            const double x = cx + ox * cs - oy * sn, y = cy + ox * sn + oy * cs;
            if (x + r < 0 || x - r > W || y + r < 0 || y - r > H) continue;
            // The grid offset is applied before the turn, so the whole pattern turns as one about
            // the canvas centre, where stamp (0, 0) sits.
            transforms.push_back(
                base.then(Affine::translation(ox, oy)).then(turn).then(Affine::translation(cx, cy)));
        }
    }
    return transforms;
}

std::expected<void, std::string> place_watermark_stamp(Pixmap& canvas, const PixmapView& stamp, double sw, double sh,
                                                       const WatermarkConfig& config, float opacity) {
    auto transforms = watermark_stamp_transforms(canvas.width, canvas.height, stamp.width, stamp.height, sw, sh,
                                                 config);
    if (!transforms) return std::unexpected(std::move(transforms.error()));
    // The rows each stamp can touch, so a band of rows passes over the others at once.
    struct Placed {
        Affine t;
        double top, bottom;
    };
    std::vector<Placed> placed;
    placed.reserve(transforms->size());
    for (const Affine& t : *transforms) {
        double top = HUGE_VAL, bottom = -HUGE_VAL;
        // An affine image of a rectangle has its highest and lowest points at corners, so four of
        // them are enough.
        for (const auto& [px, py] : {std::pair<double, double>{0, 0}, {double(stamp.width), 0},
                                     {0, double(stamp.height)}, {double(stamp.width), double(stamp.height)}}) {
            const double y = t.yx * px + t.yy * py + t.y0;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        // One extra pixel each way, since bilinear sampling reaches slightly past the stamp's
        // edge. The test below may let a stamp through needlessly but must not skip one that
        // touches the band.
        placed.push_back({t, top - 1, bottom + 1});
    }
    // Prepared once and then only read, so all bands can share it.
    const PreparedSource source = prepare_source(stamp);
    // Each band writes its own rows only, so the bands need no lock. All go through the stamps in
    // the same order, so overlapping stamps blend alike wherever the bands are cut.
    imaging::run_in_parts(canvas.height, imaging::compute_threads(), 64, [&](size_t begin, size_t end) {
        for (const Placed& p : placed) {
            if (p.bottom < double(begin) || p.top > double(end)) continue;
            draw_pixmap(canvas, source, p.t, opacity, uint32_t(begin), uint32_t(end));
        }
    });
    return {};
}

namespace {

bool is_opaque(std::span<const uint8_t> pixels) {
    // Atomic because the pieces may be scanned at the same time. It only ever goes from false to
    // true, so the order of writes does not matter.
    std::atomic<bool> translucent{false};
    imaging::run_over_pixels(pixels.size(), [&](size_t from, size_t to) {
        if (imaging::has_translucent_pixel(pixels.subspan(from, to - from))) translucent = true;
    });
    return !translucent;
}

// `opaque` must be true only if every alpha is 255: it switches off the premultiplying, and
// straight translucent colours would then be blended wrongly. The configuration must already be
// validated.
std::expected<imaging::RgbaImage, std::string> stamp_image(imaging::RgbaImage&& image, bool opaque,
                                                          const WatermarkConfig& config,
                                                          const SharedWatermarkImage& shared);

}  // namespace

// Leaves the caller's image untouched by working on a copy.
std::expected<imaging::RgbaImage, std::string> apply_watermark(const imaging::RgbaImage& image,
                                                              const WatermarkConfig& config,
                                                              const SharedWatermarkImage& shared) {
    if (auto valid = validate_watermark_config(config); !valid) return std::unexpected(valid.error());
    imaging::RgbaImage copy{image.width, image.height, {}};
    std::atomic<bool> translucent{false};
    try {
        // Huge pages and a copy in parts that checks the alpha of each piece while it is in cache.
        imaging::resize_huge(copy.pixels, image.pixels.size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("cannot construct watermark canvas"));
    }
    imaging::run_over_pixels(image.pixels.size(), [&](size_t from, size_t to) {
        constexpr size_t kPiece = size_t(64) << 10;
        for (size_t at = from; at < to; at += kPiece) {
            const size_t n = std::min(kPiece, to - at);
            std::memcpy(copy.pixels.data() + at, image.pixels.data() + at, n);
            // Once a translucent pixel is known the scan is skipped and only the copying goes on.
            // A stale relaxed read costs no more than one needless scan.
            if (!translucent.load(std::memory_order_relaxed) &&
                imaging::has_translucent_pixel(std::span<const uint8_t>(copy.pixels).subspan(at, n)))
                translucent = true;
        }
    });
    return stamp_image(std::move(copy), !translucent, config, shared);
}

// Draws in the buffer handed over, without a copy. If validation fails, the image has not been
// moved from.
std::expected<imaging::RgbaImage, std::string> apply_watermark(imaging::RgbaImage&& image,
                                                              const WatermarkConfig& config,
                                                              const SharedWatermarkImage& shared) {
    if (auto valid = validate_watermark_config(config); !valid) return std::unexpected(valid.error());
    const bool opaque = is_opaque(image.pixels);
    return stamp_image(std::move(image), opaque, config, shared);
}

namespace {

std::expected<imaging::RgbaImage, std::string> stamp_image(imaging::RgbaImage&& image, bool opaque,
                                                          const WatermarkConfig& config,
                                                          const SharedWatermarkImage& shared) {
    const float f = float(std::clamp(config.opacity / 100.0, 0.0, 1.0));
    try {
        // At zero opacity the image goes back as it came, before its dimensions are checked or a
        // watermark picture is loaded, so neither can fail the call.
        if (f <= 0) return std::move(image);
        if (image.width == 0 || image.height == 0)
            return std::unexpected("invalid image dimensions (" + std::to_string(image.width) + "x" +
                                   std::to_string(image.height) + ")");
        // A percentage refers to the shorter side: 10% of 1920 x 1080 is 108.
        double s = config.size_mode == WatermarkSizeMode::Px
                       ? config.size
                       : config.size / 100.0 * double(std::min(image.width, image.height));
        SharedWatermarkImage picture;
        if (config.kind == WatermarkKind::Image) {
            // A picture that was passed in wins over the configured path, which is then not read.
            if (shared) {
                picture = shared;
            } else {
                auto loaded = load_watermark_image(config.image_path.value_or(std::string()));
                if (!loaded) return std::unexpected(loaded.error());
                picture = std::move(*loaded);
            }
        }
        auto colour = watermark_colour(config);
        if (!colour) return std::unexpected(colour.error());

        // Drawn in the picture's own buffer. An opaque picture is its own premultiplied form, and
        // source-over onto alpha 255 leaves alpha 255, so it needs neither conversion.
        const uint32_t width = image.width, height = image.height;
        Pixmap canvas{width, height, std::move(image.pixels)};
        // Resets the dimensions too, so the moved-from image does not claim a size it has no
        // pixels for. A failure after this point returns an error without the image.
        image = {};
        if (!opaque) premultiply_rgba_in_place(canvas.pixels);
        // A percentage can fall outside the pixel limits: 1% of 200 is 2 and becomes 4.
        s = std::clamp(s, 4.0, 4096.0);

        Pixmap text_pixmap, shrunk;
        PixmapView stamp;
        double sw = 0, sh = 0;
        if (picture) {
            const Pixmap& p = picture->pixmap;
            // For a picture the size is its width and the height follows the proportions: 400 x
            // 100 at size 200 is drawn 200 x 50. For text the size is the font size.
            sw = s;
            sh = std::max(double(p.height) * s / double(p.width), 1.0);
            try {
                shrunk = shrunk_for_drawing(p, sw, sh);
            } catch (const std::bad_alloc&) {
                return std::unexpected(std::string("cannot construct watermark stamp pixmap"));
            }
            // Whichever pixmap is viewed, sw and sh remain the drawn size, so shrinking alters the
            // sampling but not the placement. The view borrows its pixels, so `shrunk` and
            // `picture` have to outlive the drawing.
            stamp = shrunk.width ? view_of(shrunk) : view_of(p);
        } else {
            // Turned text is resampled, so up to size 256 it is rendered at double size for
            // smoother edges. Upright text and larger sizes use one stamp pixel per target pixel.
            const float k = s <= 256 && std::abs(config.rotation) > 0.01 ? 2.0f : 1.0f;
            auto text = render_text_stamp(config.text, config.font_family, *colour, s, k);
            if (!text) return std::unexpected(text.error());
            // Moved to the outer variable because `text` ends with this block while the view is
            // still needed for drawing.
            text_pixmap = std::move(text->pixmap);
            sw = text->logical_width;
            sh = text->logical_height;
            stamp = view_of(text_pixmap);
        }
        if (auto drawn = place_watermark_stamp(canvas, stamp, sw, sh, config, f); !drawn)
            return std::unexpected(drawn.error());
        if (!opaque) unpremultiply_rgba(canvas.pixels);
        return imaging::RgbaImage{width, height, std::move(canvas.pixels)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("cannot construct watermarked RGBA image"));
    }
}

}  // namespace

}  // namespace morvane::watermark
