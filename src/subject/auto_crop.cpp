// compute_auto_crop_rect, step by step: the subject box (or the fallback one), the face box that
// must stay in frame, the window of "smartCover" or the margin frame of "fitSubject", the overflow
// policy, then the output size. Everything is 64-bit float geometry on values already checked;
// no request value is used in integer arithmetic.
#include "subject/auto_crop.hpp"

#include <algorithm>
#include <cmath>

namespace morvane::subject {

namespace {

// Bounds lo <= hi; a value that is not a number takes the lower bound.
double clamp_to(double v, double lo, double hi) {
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

// The edges and centres are computed from the position and size on each call, so a box can be
// moved or resized without anything else to update.
struct Box {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    double centre_x() const { return x + width * 0.5; }
    double centre_y() const { return y + height * 0.5; }
};

// The smallest box holding both. The floor of 1 on each side keeps the sizes usable as divisors
// later on.
Box union_of(const Box& a, const Box& b) {
    const double left = std::min(a.x, b.x);
    const double top = std::min(a.y, b.y);
    const double right = std::max(a.right(), b.right());
    const double bottom = std::max(a.bottom(), b.bottom());
    return {left, top, std::max(right - left, 1.0), std::max(bottom - top, 1.0)};
}

// Keeps the faces (start f, length m) inside the window (start s, length n) when they fit, else
// centres the window on them.
double place_window(double s, double n, double f, double m) {
    // With s = 0, n = 100 and faces from 80 to 120, the last edge test gives 80 + 40 - 100 = 20,
    // the smallest shift that takes the faces in.
    if (m > n) return f + m / 2 - n / 2;
    if (f < s) return f;
    if (f + m > s + n) return f + m - n;
    return s;
}

// Half a pixel of tolerance on each edge: a crop starting at -0.4 still counts as inside.
bool reaches_past_edges(const Box& crop, double w, double h) {
    return crop.x < -0.5 || crop.y < -0.5 || crop.right() > w + 0.5 || crop.bottom() > h + 0.5;
}

// Moves the crop inside the image; true when it moved by more than half a pixel on an axis.
bool clamp_position(Box& crop, double w, double h) {
    // A crop larger than the image gets an upper bound of 0 and so starts at 0, instead of handing
    // clamp_to reversed bounds.
    const double x = clamp_to(crop.x, 0.0, std::max(w - crop.width, 0.0));
    const double y = clamp_to(crop.y, 0.0, std::max(h - crop.height, 0.0));
    // Must be computed before the new position is stored, as it compares against the old one.
    const bool moved = std::abs(x - crop.x) > 0.5 || std::abs(y - crop.y) > 0.5;
    crop.x = x;
    crop.y = y;
    return moved;
}

// The faces grown by their headroom (15 % of the width each side, 35 % of the height above and
// 20 % below), united; none when no face has a usable size.
std::optional<Box> face_box(const std::vector<DetectionRect>& faces, double w, double h) {
    std::optional<Box> united;
    for (const DetectionRect& face : faces) {
        if (!std::isfinite(face.width) || !std::isfinite(face.height) || !(face.width > 0) || !(face.height > 0)) {
            continue;
        }
        // The far edges are measured from the face's origin, so 1.15 is the face plus 15 %. A face
        // at 100, 100 of 100 x 100 grows to 85..215 across and 65..220 down, then is cut at the
        // image edges.
        const double left = std::max(face.x - 0.15 * face.width, 0.0);
        const double top = std::max(face.y - 0.35 * face.height, 0.0);
        const double right = std::min(face.x + 1.15 * face.width, w);
        const double bottom = std::min(face.y + 1.2 * face.height, h);
        const Box grown{left, top, std::max(right - left, 1.0), std::max(bottom - top, 1.0)};
        united = united ? union_of(*united, grown) : grown;
    }
    return united;
}

}  // namespace

uint32_t rounded_size(double s) {
    // This test and the next keep the cast in range; converting a double that uint32_t cannot hold
    // is undefined behaviour.
    if (!std::isfinite(s) || s <= 1.0) return 1;
    if (s >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(std::round(s));
}

std::expected<AutoCropPlan, std::string> compute_auto_crop_rect(uint32_t width, uint32_t height,
                                                                const SubjectDetection* subject,
                                                                const AutoCropParams& params,
                                                                bool without_enlargement) {
    if (width == 0 || height == 0) return std::unexpected("source image has zero dimensions");
    const double w = width;
    const double h = height;

    AutoCropPlan plan;
    // The fallback subject is the central 70 % of each side: 1000 x 800 gives 700 x 560 at 150,
    // 120.
    DetectionRect rect{0.15 * w, 0.15 * h, std::max(0.7 * w, 1.0), std::max(0.7 * h, 1.0)};
    // Borrowed from the detection. It stays null without one, which turns face protection off.
    const std::vector<DetectionRect>* faces = nullptr;
    if (subject == nullptr) {
        plan.fallback_center = true;
    } else {
        rect = subject->subject;
        faces = &subject->faces;
        plan.fallback_center = subject->source == SubjectSource::FallbackCenter;
    }

    // Stays empty only for AutoCropFitContent. Whether it is set picks the branches below.
    std::optional<double> aspect;
    const AutoCropFixedSize* fixed_size = std::get_if<AutoCropFixedSize>(&params.size_spec);
    if (fixed_size != nullptr) {
        if (fixed_size->width == 0 || fixed_size->height == 0) {
            return std::unexpected("target dimensions must be greater than 0");
        }
        aspect = double(fixed_size->width) / double(fixed_size->height);
    } else if (const auto* ratio = std::get_if<AutoCropFixedRatio>(&params.size_spec)) {
        const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
        if (!usable(ratio->ratio_w) || !usable(ratio->ratio_h)) {
            return std::unexpected("target aspect ratio must be greater than 0");
        }
        aspect = ratio->ratio_w / ratio->ratio_h;
    }

    Box crop;
    // A custom rectangle is taken as it stands: strategy, margins, face protection and overflow
    // policy have no effect on it, but the size checks above still apply.
    if (params.custom_rect) {
        const SubjectRect& c = *params.custom_rect;
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.width) || !std::isfinite(c.height) ||
            c.width < 1 || c.height < 1) {
            return std::unexpected("invalid custom auto-crop rectangle");
        }
        crop = {c.x, c.y, c.width, c.height};
        plan.canvas_padded = reaches_past_edges(crop, w, h);
    } else {
        // The start stops at w - 1, so start + 1 never exceeds w and the box keeps at least one
        // pixel. With w = 100, a subject at x = 150 becomes 99..100.
        const double sx = clamp_to(rect.x, 0.0, w - 1);
        const double sy = clamp_to(rect.y, 0.0, h - 1);
        const double right = clamp_to(rect.x + rect.width, sx + 1, w);
        const double bottom = clamp_to(rect.y + rect.height, sy + 1, h);
        const Box subject_box{sx, sy, right - sx, bottom - sy};
        const std::optional<Box> faces_box =
            params.protect_faces && faces != nullptr ? face_box(*faces, w, h) : std::nullopt;
        const Box united = faces_box ? union_of(subject_box, *faces_box) : subject_box;
        const auto keep_faces = [&](Box& window) {
            if (!faces_box) return;
            window.x = place_window(window.x, window.width, faces_box->x, faces_box->width);
            window.y = place_window(window.y, window.height, faces_box->y, faces_box->height);
        };

        // Without an aspect there is no window shape to maximise, so smartCover falls through to
        // the margin frame.
        if (params.strategy == AutoCropStrategy::SmartCover && aspect) {
            // The largest window of the aspect inside the image.
            const double a = *aspect;
            // For 1600 x 900, aspect 1 gives 900 x 900 and aspect 2 gives 1600 x 800.
            crop.width = std::min(w, a * h);
            crop.height = crop.width / a;
            double cx = subject_box.centre_x();
            double cy = subject_box.centre_y();
            if (faces_box) {
                // Across, the subject's centre weighs more; down, the faces do, aimed at a point
                // slightly above the middle of their box.
                cx = 0.65 * cx + 0.35 * faces_box->centre_x();
                cy = 0.4 * cy + 0.6 * (faces_box->y + 0.45 * faces_box->height);
            }
            crop.x = cx - crop.width / 2;
            crop.y = cy - crop.height / 2;
            // Faces first, image edges last: the final clamp has the last word, and
            // subject_near_edge reports only the shift that clamp made.
            keep_faces(crop);
            plan.subject_near_edge = clamp_position(crop, w, h);
        } else {
            const double q = std::isfinite(params.margin_percent) ? clamp_to(params.margin_percent, 0.0, 45.0) / 100
                                                                  : 0.1;
            if (aspect) {
                // The united box fills 1 - 2q of the crop in its limiting direction.
                const double a = *aspect;
                // The cap of 45 % on the margin keeps this at about 0.1 or more, so the divisions
                // stay bounded.
                const double fill = std::max(1 - 2 * q, 0.1);
                const double rw = united.width / fill;
                const double rh = united.height / fill;
                // A 400 x 200 box at 10 % gives rw = 500 and rh = 250. Aspect 1 is limited by
                // width and yields 500 x 500; aspect 3 is limited by height and yields 750 x 250.
                if (rw / rh >= a) {
                    crop.width = rw;
                    crop.height = rw / a;
                } else {
                    crop.width = a * rh;
                    crop.height = rh;
                }
            } else {
                // The pixel margin counts only here, without an aspect. A percentage is taken of
                // the longer side and used on all four: 400 x 200 at 10 % becomes 480 x 280.
                const double m = params.margin_unit == MarginUnit::Px ? double(params.margin_px)
                                                                      : std::max(united.width, united.height) * q;
                crop.width = united.width + 2 * m;
                crop.height = united.height + 2 * m;
            }
            crop.x = united.centre_x() - crop.width / 2;
            crop.y = united.centre_y() - crop.height / 2;

            if (params.overflow == AutoCropOverflow::PadCanvas) {
                plan.canvas_padded = reaches_past_edges(crop, w, h);
            } else {
                if (crop.width > w || crop.height > h) {
                    if (aspect) {
                        // One factor for both sides keeps the aspect: 1200 x 1200 in a 1000 x 600
                        // image gets k = 0.5 and becomes 600 x 600.
                        const double k = std::min(w / crop.width, h / crop.height);
                        crop.width = std::max(crop.width * k, 1.0);
                        crop.height = std::max(crop.height * k, 1.0);
                        // The size changed, so the crop is centred again; the smaller window may
                        // now cut a face, hence the second placement.
                        crop.x = united.centre_x() - crop.width / 2;
                        crop.y = united.centre_y() - crop.height / 2;
                        keep_faces(crop);
                    } else {
                        // With no aspect to keep, each side is trimmed on its own to the part
                        // inside the image.
                        const double left = std::max(crop.x, 0.0);
                        const double top = std::max(crop.y, 0.0);
                        const double right = std::min(crop.right(), w);
                        const double bottom = std::min(crop.bottom(), h);
                        crop = {left, top, std::max(right - left, 1.0), std::max(bottom - top, 1.0)};
                    }
                    // Set only when the crop was too large. One that fits but sticks out is just
                    // moved, which subject_near_edge reports.
                    plan.margin_clamped = true;
                }
                plan.subject_near_edge = clamp_position(crop, w, h);
            }
        }
    }

    plan.x = crop.x;
    plan.y = crop.y;
    plan.width = crop.width;
    plan.height = crop.height;
    plan.output_width = rounded_size(crop.width);
    plan.output_height = rounded_size(crop.height);
    plan.scale = 1.0;
    if (fixed_size != nullptr) {
        const double tw = fixed_size->width;
        const double th = fixed_size->height;
        plan.output_width = fixed_size->width;
        plan.output_height = fixed_size->height;
        // The larger ratio makes the scaled crop cover the target on both axes: 400 x 300 for 800
        // x 800 gives 2.67, not 2.
        plan.scale = std::max(tw / crop.width, th / crop.height);
        if (without_enlargement && plan.scale > 1.0001) {
            // Shrinks the target by one factor until neither side exceeds the crop: 1200 x 1200
            // from a 600 x 600 crop gives k = 0.5 and an output of 600 x 600.
            const double k = std::min({crop.width / tw, crop.height / th, 1.0});
            plan.output_width = rounded_size(tw * k);
            plan.output_height = rounded_size(th * k);
            // Taken again from the rounded sizes, so the scale matches the output actually
            // reported.
            plan.scale = std::max(plan.output_width / crop.width, plan.output_height / crop.height);
            plan.not_enlarged = true;
        }
    }
    return plan;
}

}  // namespace morvane::subject
