// YuNet detection: RGB conversion, the whole-picture pass and the high-recall tiles, the size
// filter, score order, greedy suppression, area order and the face records; and the pass itself
// (shrink, BGR planes, the session made on first use, decoding of the three strides' grids).
#include "face_mosaic/yunet_detector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstring>
#include <limits>

#include "face_mosaic/face_mosaic_manager.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/resample/resample.hpp"
#include "inference/environment.hpp"
#include "inference/session_options.hpp"
#include "inference/tensor.hpp"

namespace morvane::face_mosaic {

namespace {

// Turns a decoded picture into face records by running one network over the whole picture and, for
// large ones, over overlapping tiles. A pass takes a rectangle of pixels, shrinks it if needed,
// lays it out as planes, runs the shared session under its lock and decodes the grids of strides
// 8, 16 and 32. PassFrame carries the scale and offset that bring network coordinates back to
// full-picture pixels, so candidates of different passes can be merged directly. The merged list
// is then filtered by size, sorted by score, thinned by overlap and sorted by area, and that order
// matters because suppression trusts the sorting before it.
constexpr int kStrides[] = {8, 16, 32};
// Tiles of very long, thin pictures can fall below this: a 2000 x 50 picture gives rows only 35
// pixels high, so its tiles are skipped.
constexpr uint32_t kMinTileSide = 64;
constexpr double kDegreesPerRadian = 57.29577951308232;

/// Rounded half away from zero into 1..4294967295 (not-a-number gives 1).
uint32_t rounded_side(double value) {
    // The range tests come before the cast because converting an out-of-range double to an integer
    // is undefined behaviour.
    const double rounded = std::round(value);
    if (!(rounded >= 1.0)) return 1;
    if (rounded >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return uint32_t(rounded);
}

/// The two overlapping ranges [begin, end) of a side of `length` pixels: the halves, each grown by
/// a fifth of the side towards the other.
struct TileRange {
    uint32_t begin = 0;
    uint32_t end = 0;
};
// Example: a side of 1200 has half 600 and margin 240, giving [0, 840) and [360, 1200), which
// share 480 pixels. A face lying across the middle is thus whole in at least one range if it is no
// longer than the shared strip.
std::array<TileRange, 2> tile_ranges(uint32_t length) {
    // Signed 64-bit arithmetic, so that half - margin and half + margin cannot wrap before they
    // are limited to the side.
    const int64_t side = length;
    // The larger half of an odd side, for example 601 of 1201.
    const int64_t half = side - side / 2;
    const int64_t margin = int64_t(std::round(0.2 * double(side)));
    return {TileRange{0, uint32_t(std::min(half + margin, side))},
            TileRange{uint32_t(std::max<int64_t>(half - margin, 0)), uint32_t(side)}};
}

/// Whether the two boxes overlap by more than the suppression limit.
bool overlaps_too_much(const FaceCandidate& a, const FaceCandidate& b) {
    // The floor of 0 matters: boxes apart on both axes would otherwise give two negative extents
    // whose product looks like a real intersection.
    const double iw = std::max(std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x), 0.0);
    const double ih = std::max(std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y), 0.0);
    const double intersection = iw * ih;
    // Boxes that merely touch have intersection 0 and stop here, as do not-a-number values, which
    // fail the negated test.
    if (!(intersection > 0.0)) return false;
    const double union_area = a.width * a.height + b.width * b.height - intersection;
    if (!(union_area > 0.0)) return false;
    // Two 100 x 100 boxes shifted by 50 along one axis share 5000 of 15000, or 0.333, and count as
    // the same face; shifted by 60 they share 4000 of 16000, or 0.25, and both stay.
    return intersection / union_area > kYunetNmsThreshold;
}

/// Greedy: a candidate stays unless it overlaps one kept before it too much.
std::vector<FaceCandidate> suppress_overlaps(std::vector<FaceCandidate> sorted) {
    std::vector<FaceCandidate> kept;
    for (FaceCandidate& candidate : sorted) {
        // Comparison is with kept candidates alone, so a box that overlaps just a dropped one
        // survives.
        const bool overlapped = std::any_of(kept.begin(), kept.end(), [&](const FaceCandidate& earlier) {
            return overlaps_too_much(earlier, candidate);
        });
        if (!overlapped) kept.push_back(std::move(candidate));
    }
    return kept;
}

/// BGR planes of 0..255 in a zeroed 640 x 640 frame, the picture (at most 640 a side) in its
/// top-left corner.
void fill_input_planes(const imaging::RgbImage& rgb, std::vector<float>& planes) {
    // Planes follow one another in the vector, matching the 1 x 3 x 640 x 640 shape that run_yunet
    // gives the tensor.
    constexpr size_t side = kYunetInputSide;
    constexpr size_t plane = side * side;
    // assign overwrites old content too, so the area right of and below a smaller picture is zero
    // even if the vector is reused.
    planes.assign(3 * plane, 0.0f);
    const uint32_t w = std::min(rgb.width, kYunetInputSide);
    const uint32_t h = std::min(rgb.height, kYunetInputSide);
    for (uint32_t y = 0; y < h; ++y) {
        // The row step uses the picture's own width, not the limited w, or rows would shear if the
        // picture were wider than the frame.
        const uint8_t* row = rgb.pixels.data() + size_t(y) * rgb.width * 3;
        for (uint32_t x = 0; x < w; ++x) {
            const size_t to = size_t(y) * side + x;
            planes[to] = row[3 * x + 2];              // blue
            planes[plane + to] = row[3 * x + 1];      // green
            planes[2 * plane + to] = row[3 * x];      // red
        }
    }
}

// Maps network pixels back to the full picture: divide by the scale, clamp to the pass's width and
// height, then add the offset. Clamping after the offset would be wrong for tiles, because width
// and height are measured from the tile's own corner.
struct PassFrame {
    double scale_x = 1.0;
    double scale_y = 1.0;
    double width = 0.0;   ///< of the picture given to the pass
    double height = 0.0;
    double offset_x = 0.0;
    double offset_y = 0.0;
};

/// One stride's grid of cells into candidates, in row-major order.
std::expected<void, std::string> decode_stride(std::span<const inference::NamedOutput> outputs, int stride,
                                               const PassFrame& frame, std::vector<FaceCandidate>& out) {
    const std::string suffix = std::to_string(stride);
    std::array<inference::FloatTensorView, 4> heads;
    const char* const prefixes[] = {"cls_", "obj_", "bbox_", "kps_"};
    for (size_t k = 0; k < heads.size(); ++k) {
        const std::string name = prefixes[k] + suffix;
        const OrtValue* value = inference::find_output(outputs, name);
        if (value == nullptr) return std::unexpected("YuNet missing output tensor " + name);
        auto view = inference::read_float_tensor(*value);
        if (!view) return std::unexpected("cannot extract " + name + ": " + view.error());
        heads[k] = std::move(*view);
    }
    const std::span<const float> cls = heads[0].values, obj = heads[1].values, bbox = heads[2].values,
                                 kps = heads[3].values;
    // 80, 40 and 20 cells a side for strides 8, 16 and 32, which makes 8400 cells over the three
    // grids.
    const size_t cells = kYunetInputSide / uint32_t(stride);
    const float s = float(stride);
    for (size_t r = 0; r < cells; ++r) {
        for (size_t c = 0; c < cells; ++c) {
            // One row-major index serves all heads: one value per cell in cls and obj, four in
            // bbox, ten in kps.
            const size_t i = r * cells + c;
            // A tensor shorter than the grid loses the cells it does not cover instead of being
            // read past its end.
            if (i >= cls.size() || i >= obj.size() || 4 * i + 3 >= bbox.size() || 10 * i + 9 >= kps.size()) continue;
            // The geometric mean of the two clamped values: 0.9 and 0.4 give 0.6 and pass, while
            // 0.5 and 0.2 give about 0.316 and fall below the threshold. A not-a-number input
            // passes through the clamp and is caught by the isfinite test.
            const float score = std::sqrt(std::clamp(cls[i], 0.0f, 1.0f) * std::clamp(obj[i], 0.0f, 1.0f));
            if (!std::isfinite(score) || score < kYunetScoreThreshold) continue;

            // The centre is an offset from the cell index, in units of the stride: column 10 with
            // offset 0.5 at stride 8 gives 84 network pixels.
            const float cx = (float(c) + bbox[4 * i]) * s;
            const float cy = (float(r) + bbox[4 * i + 1]) * s;
            // Sizes are logarithms in units of the stride, so 1.0 at stride 8 gives about 21.7
            // pixels. Limiting the exponent to 10 keeps the result finite, at most about 22026
            // strides.
            const float bw = std::exp(std::clamp(bbox[4 * i + 2], -10.0f, 10.0f)) * s;
            const float bh = std::exp(std::clamp(bbox[4 * i + 3], -10.0f, 10.0f)) * s;
            // With the centre at 84, width 21.7 and scale 0.5, the edges land at about 146.3 and
            // 189.7 in the pass's picture. A box wholly outside collapses to zero width here and
            // is dropped by the test below, which therefore measures unshrunk pixels.
            const double x1 = std::clamp((cx - bw / 2) / frame.scale_x, 0.0, frame.width);
            const double x2 = std::clamp((cx + bw / 2) / frame.scale_x, 0.0, frame.width);
            const double y1 = std::clamp((cy - bh / 2) / frame.scale_y, 0.0, frame.height);
            const double y2 = std::clamp((cy + bh / 2) / frame.scale_y, 0.0, frame.height);
            // Written as "not at least 4" so that a box of not-a-number values goes too.
            if (!(x2 - x1 >= 4.0) || !(y2 - y1 >= 4.0)) continue;

            FaceCandidate candidate;
            candidate.landmarks.reserve(5);
            for (size_t k = 0; k < 5; ++k) {
                // Points are offsets from the same cell index as the box centre and take the same
                // way back through scale, clamp and offset.
                const double lx = ((kps[10 * i + 2 * k] + float(c)) * s) / frame.scale_x;
                const double ly = ((kps[10 * i + 2 * k + 1] + float(r)) * s) / frame.scale_y;
                candidate.landmarks.push_back({std::clamp(lx, 0.0, frame.width) + frame.offset_x,
                                               std::clamp(ly, 0.0, frame.height) + frame.offset_y});
            }
            candidate.x = x1 + frame.offset_x;
            candidate.y = y1 + frame.offset_y;
            candidate.width = x2 - x1;
            candidate.height = y2 - y1;
            candidate.score = score;
            out.push_back(std::move(candidate));
        }
    }
    return {};
}

}  // namespace

PassPicture::PassPicture(const imaging::RgbImage& image)
    : source{image.pixels, image.width, image.height, 3}, width(image.width), height(image.height) {}

PassPicture::PassPicture(const imaging::PixelView& source, uint32_t left, uint32_t top, uint32_t width,
                         uint32_t height)
    : source(source), left(left), top(top), width(width), height(height) {}

// Gives the rectangle as tightly packed RGB. Four-channel rows are gathered as they are and
// flattened onto white at the end; other input goes straight into the RGB buffer.
imaging::RgbImage PassPicture::copy() const {
    const uint32_t channels = source.channels;
    imaging::RgbaImage rgba{width, height, {}};
    imaging::RgbImage rgb{width, height, {}};
    std::vector<uint8_t>& out = channels == 4 ? rgba.pixels : rgb.pixels;
    // The product is formed in 64 bits, since width times height times channels can exceed 32.
    // resize also zeroes the buffer, so rows that are not copied have a defined value.
    out.resize(size_t(uint64_t{width} * height * channels));
    const size_t row_bytes = size_t(width) * channels;
    for (uint32_t y = 0; y < height; ++y) {
        // Skips whole source rows first and then the left margin, both in source pixels, so a tile
        // is cut out without touching its neighbours.
        const size_t from = (size_t(top + y) * source.width + left) * channels;
        if (from + row_bytes > source.bytes.size()) break;  // a short view leaves the rest black
        std::memcpy(out.data() + size_t(y) * row_bytes, source.bytes.data() + from, row_bytes);
    }
    return channels == 4 ? imaging::flatten_onto_white(rgba) : rgb;
}

// 4000 x 3000 has scale 0.16 and becomes 640 x 480. For 10000 x 5 the short side would be 0.32,
// which rounds to 0 and is raised to 1.
YunetInputSize yunet_input_size(uint32_t width, uint32_t height) {
    const uint32_t longer = std::max(width, height);
    if (longer <= kYunetInputSide) return {width, height};
    const double scale = double(kYunetInputSide) / double(longer);
    return {rounded_side(scale * width), rounded_side(scale * height)};
}

std::expected<std::vector<DetectedFace>, std::string> detect_faces_in_image(FaceMosaicManager& manager,
                                                                            const imaging::RgbaImage& image,
                                                                            std::optional<bool> high_recall) {
    if (image.width == 0 || image.height == 0) return std::unexpected("image has zero dimensions");
    auto view = imaging::wrap_rgba(image);
    if (!view) return std::unexpected(std::move(view.error()));

    // The whole-picture pass must succeed, unlike the tiles, and its zero offsets mean its
    // coordinates are already final.
    auto whole = manager.run_pass(PassPicture(*view, 0, 0, image.width, image.height), 0.0, 0.0);
    if (!whole) return std::unexpected(std::move(whole.error()));
    std::vector<FaceCandidate> candidates = std::move(*whole);

    // Small distant faces vanish when a large picture is shrunk to 640: tiles shrink less.
    if (high_recall.value_or(true) && std::max(image.width, image.height) > 1199) {
        // Each tile spans about 70 % of both sides, so when it too is shrunk to 640 a face reaches
        // the network about 1.4 times larger than in the whole-picture pass.
        const std::array<TileRange, 2> columns = tile_ranges(image.width);
        const std::array<TileRange, 2> rows = tile_ranges(image.height);
        for (const TileRange& row : rows) {
            for (const TileRange& column : columns) {
                if (column.end - column.begin < kMinTileSide || row.end - row.begin < kMinTileSide) continue;
                const PassPicture tile(*view, column.begin, row.begin, column.end - column.begin, row.end - row.begin);
                // The tile's corner goes in as the offset, so its candidates come back in
                // full-picture coordinates. A face found by several passes appears several times
                // until suppression.
                auto found = manager.run_pass(tile, double(column.begin), double(row.begin));
                if (!found) continue;  // a failed tile only adds nothing
                candidates.insert(candidates.end(), std::make_move_iterator(found->begin()),
                                  std::make_move_iterator(found->end()));
            }
        }
    }

    // 0.4 % of the shorter side, but at least 8 pixels: a shorter side of 3000 asks for 12, while
    // anything up to 2000 asks for 8.
    const double min_side = std::max(std::min(image.width, image.height) * 0.004, 8.0);
    // Done before suppression, so a tiny box with a high score cannot remove a larger one and then
    // be dropped itself.
    std::erase_if(candidates, [&](const FaceCandidate& c) { return c.width < min_side || c.height < min_side; });

    // strong_order is a total order, which the sort needs. Being stable, it leaves equal scores in
    // pass order, so the whole-picture candidate precedes a tile's.
    std::stable_sort(candidates.begin(), candidates.end(), [](const FaceCandidate& a, const FaceCandidate& b) {
        return std::strong_order(a.score, b.score) == std::strong_ordering::greater;
    });
    std::vector<FaceCandidate> kept = suppress_overlaps(std::move(candidates));
    // A second sort, possible only once suppression no longer needs score order. Record ids are
    // positions, so the largest box becomes face-0.
    std::stable_sort(kept.begin(), kept.end(), [](const FaceCandidate& a, const FaceCandidate& b) {
        return std::strong_order(a.width * a.height, b.width * b.height) == std::strong_ordering::greater;
    });
    return build_face_records(kept, image.width, image.height);
}

std::vector<DetectedFace> build_face_records(std::span<const FaceCandidate> candidates, uint32_t width,
                                             uint32_t height) {
    const double w = width, h = height;
    std::vector<DetectedFace> faces;
    faces.reserve(candidates.size());
    for (size_t n = 0; n < candidates.size(); ++n) {
        const FaceCandidate& c = candidates[n];
        DetectedFace face;
        face.id = "face-" + std::to_string(n);
        face.x = std::min(w, std::max(0.0, c.x));
        face.y = std::min(h, std::max(0.0, c.y));
        // The width is limited to the room right of the clamped left edge, then raised to 1: in a
        // picture 100 wide, x 95 and width 20 leave 5.
        face.width = std::max(std::min(c.width, w - std::max(c.x, 0.0)), 1.0);
        face.height = std::max(std::min(c.height, h - std::max(c.y, 0.0)), 1.0);
        face.confidence = std::clamp(c.score, 0.0, 1.0);
        if (c.landmarks.size() >= 2) {
            const double dx = c.landmarks[1].x - c.landmarks[0].x;
            // With eyes this close together small errors in the points would swing the angle
            // widely, so roll_deg keeps its default. The test also ensures a positive dx for boxes
            // of positive width, which keeps atan2 within a quarter turn of level.
            if (dx > 0.12 * c.width) {
                const double dy = c.landmarks[1].y - c.landmarks[0].y;
                // Eyes 40 apart across and 10 apart down give about 14 degrees; positive means the
                // second point is lower, as y grows downwards.
                face.roll_deg = std::clamp(std::atan2(dy, dx) * kDegreesPerRadian, -45.0, 45.0);
            }
        }
        face.landmarks = c.landmarks;
        faces.push_back(std::move(face));
    }
    return faces;
}

// run_yunet calls this with session_mutex_ held, so two first passes cannot both build a session.
// Later calls return at once.
std::expected<void, std::string> FaceMosaicManager::ensure_session() {
    if (session_) return {};
    auto env = inference::init_onnx_runtime();
    if (!env) return std::unexpected(std::move(env.error()));
    auto options = inference::create_session_options();
    if (!options) return std::unexpected("cannot create YuNet session builder: " + options.error());
    if (auto set = inference::set_graph_optimisation_level(**options); !set) {
        return std::unexpected("cannot set YuNet opt level: " + set.error());
    }
    const int threads = inference::intra_op_thread_count(inference::available_logical_processors());
    if (auto set = inference::set_intra_op_threads(**options, threads); !set) {
        return std::unexpected("cannot set YuNet threads: " + set.error());
    }
    // The one provider, default options (arena on). If it cannot be registered the library's own
    // CPU provider runs the model all the same.
    (void)inference::register_cpu_provider(**options, true);
    auto bytes = model_();
    if (!bytes) return std::unexpected("cannot load embedded YuNet ONNX model: " + bytes.error());
    auto session = inference::create_session_from_bytes(**env, *bytes, **options);
    if (!session) return std::unexpected("cannot load embedded YuNet ONNX model: " + session.error());
    // Set as the last step, so any failure above leaves session_ empty and the next pass tries
    // again from the start.
    session_.emplace(std::move(*session));
    return {};
}

// Returns candidates in full-picture coordinates. Expected failures come back as text and leave
// the session usable; an exception under the lock marks it poisoned.
std::expected<std::vector<FaceCandidate>, std::string> FaceMosaicManager::run_yunet(const PassPicture& picture,
                                                                                    double offset_x, double offset_y) {
    // Everything before the session lock: shrinking, planes, tensor.
    const YunetInputSize size = yunet_input_size(picture.width, picture.height);
    // Scales of 1 hold for a picture that already fits; the shrinking branch replaces them.
    PassFrame frame{1.0, 1.0, double(picture.width), double(picture.height), offset_x, offset_y};
    imaging::RgbImage rgb;
    if (size.width != picture.width || size.height != picture.height) {
        // Shrinking straight from the rectangle, alpha-weighted, then flattening the small result
        // gives what flattening first would (both steps are linear) at a fraction of the cost.
        auto source = imaging::wrap_pixels(picture.source.bytes, picture.source.width, picture.source.height,
                                           picture.source.channels);
        if (!source) return std::unexpected("YuNet resize src failed: " + source.error());
        // Summed in 64 bits so that a large left or top cannot wrap round and pass the test.
        if (uint64_t{picture.left} + picture.width > source->width ||
            uint64_t{picture.top} + picture.height > source->height) {
            return std::unexpected(std::string("YuNet resize src failed: the region lies outside the picture"));
        }
        imaging::ResizeOptions options;
        options.crop = imaging::CropBox{double(picture.left), double(picture.top), double(picture.width),
                                        double(picture.height)};
        auto shrunk = imaging::resample_pixels(*source, size.width, size.height,
                                               imaging::ResampleKernel::Bilinear, options);
        if (!shrunk) return std::unexpected("YuNet resize failed: " + shrunk.error());
        // Checked here because copy() stops quietly at a short buffer, which would hide the
        // mismatch.
        if (shrunk->size() < uint64_t{size.width} * size.height * picture.source.channels) {
            return std::unexpected("YuNet resized buffer mismatch");
        }
        const PassPicture small(imaging::PixelView{*shrunk, size.width, size.height, picture.source.channels}, 0, 0,
                                size.width, size.height);
        rgb = small.copy();
        // The ratio really used on each axis, as rounding makes them differ: 1000 x 333 becomes
        // 640 x 213, with scales 0.64 and about 0.6396.
        frame.scale_x = double(size.width) / double(picture.width);
        frame.scale_y = double(size.height) / double(picture.height);
    } else {
        rgb = picture.copy();
    }
    std::vector<float> planes;
    fill_input_planes(rgb, planes);
    const int64_t shape[] = {1, 3, kYunetInputSide, kYunetInputSide};
    auto input = inference::create_float_tensor(planes, shape);
    if (!input) return std::unexpected("cannot create YuNet input tensor: " + input.error());

    note_use();
    // Held through building, running and decoding, so passes on the same manager take turns from
    // here on.
    std::lock_guard lock(session_mutex_);
    if (session_poisoned_) return std::unexpected("YuNet session lock poisoned");
    try {
        if (auto made = ensure_session(); !made) return std::unexpected(std::move(made.error()));
        const inference::TensorInput inputs[] = {{"input", input->get()}};
        auto outputs = session_->run(inputs, session_->output_names());
        if (!outputs) return std::unexpected("YuNet inference failed: " + outputs.error());
        // Local to the call: if a later stride fails, the candidates of earlier ones are discarded
        // with it.
        std::vector<FaceCandidate> candidates;
        for (const int stride : kStrides) {
            if (auto decoded = decode_stride(*outputs, stride, frame, candidates); !decoded) {
                return std::unexpected(std::move(decoded.error()));
            }
        }
        return candidates;
    } catch (...) {
        // Once set, the check above turns later passes away before they reach a session that an
        // exception may have left half-way.
        session_poisoned_ = true;
        return std::unexpected("YuNet session lock poisoned");
    }
}

}  // namespace morvane::face_mosaic
