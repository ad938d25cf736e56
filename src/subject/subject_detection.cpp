// The decision chain of subject detection (alpha, model matte, centred fallback), the detection
// copy, the cached road from a file, and the one-worker batch.
#include "subject/subject_detection.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "face_mosaic/yunet_detector.hpp"
#include "imaging/batch/batch_runner.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/source_file.hpp"
#include "subject/auto_crop.hpp"

namespace morvane::subject {

namespace {

// Thresholds of the chain: the image's own alpha, the model's matte, and what counts as clear.
constexpr uint8_t kAlphaSubjectThreshold = 16;
// Matte pixels below 24 are treated as background. The value is higher than the one for the
// image's own alpha, so faint haze in a predicted matte does not widen the box.
constexpr uint8_t kMatteThreshold = 24;
// Alpha 0 to 10 counts as clear. With a subject threshold of 16, values 11 to 15 are neither clear
// nor subject.
constexpr uint8_t kClearAlphaBelow = 11;
constexpr double kMinClearShare = 0.01;
// Shared by both roads: a region under 0.2 % of the pixels is treated as no subject, whether it
// comes from the image's alpha or from the matte.
constexpr double kMinCoverage = 0.002;
// Above this share the image's own alpha says too little about a subject, so the chain goes on to
// the model.
constexpr double kMaxAlphaCoverage = 0.985;
// Unlike the limits above, this one rejects nothing; a matte covering more than 96 % only gets the
// lower confidence.
constexpr double kHighConfidenceMaxCoverage = 0.96;
// A context without its managers counts as no context at all.
constexpr const char* kContextMissing = "AutoCrop requires subject detection runtime context";

// The upper bound is applied last, so `hi` wins if the bounds ever cross.
double clamp_to(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Faces are extra: a failing detector leaves the list empty.
std::vector<DetectionRect> face_list(face_mosaic::FaceMosaicManager& detector, const imaging::RgbaImage& image) {
    auto faces = face_mosaic::detect_faces_in_image(detector, image, false);
    if (!faces) return {};
    return confident_face_boxes(*faces);
}

// The error_code overload keeps a bad path from throwing; an unreadable path simply answers false.
// The status follows symbolic links, so a link to a regular file is accepted.
bool names_regular_file(const std::optional<std::filesystem::path>& model) {
    if (!model) return false;
    std::error_code failed;
    const auto status = std::filesystem::status(*model, failed);
    return !failed && std::filesystem::is_regular_file(status);
}

}  // namespace

std::string model_required_text() {
    std::string text(kModelRequiredPrefix);
    text.append(kSubjectModelId);
    return text;
}

face_mosaic::FaceMosaicManager& subject_face_detector() {
    // Kept for the life of the process (never destroyed, so no session outlives the runtime).
    static face_mosaic::FaceMosaicManager* const detector = new face_mosaic::FaceMosaicManager();
    return *detector;
}

namespace {

// The sums of one band of rows. Integer sums keep the weighted centre exact: weight a / 255 at the
// pixel centre (x + 0.5, y + 0.5).
struct AlphaSums {
    // Counted against kClearAlphaBelow, whatever threshold the subject pixels are held to.
    uint64_t clear = 0;
    uint64_t count = 0;
    uint64_t sum_a = 0;
    uint64_t sum_ax = 0;
    uint64_t sum_ay = 0;
    // The extremes start inverted (minimum at the top, maximum at 0), so a band without subject
    // pixels changes nothing when merged. They mean something only once `count` is above 0.
    uint32_t min_x = UINT32_MAX;
    uint32_t max_x = 0;
    uint32_t min_y = UINT32_MAX;
    uint32_t max_y = 0;

    // Sums, minima and maxima do not depend on order, so bands may be merged in whatever order
    // their threads finish.
    void add(const AlphaSums& o) {
        clear += o.clear;
        count += o.count;
        sum_a += o.sum_a;
        sum_ax += o.sum_ax;
        sum_ay += o.sum_ay;
        min_x = std::min(min_x, o.min_x);
        max_x = std::max(max_x, o.max_x);
        min_y = std::min(min_y, o.min_y);
        max_y = std::max(max_y, o.max_y);
    }
};

// Pixels per block: the block's own column sums (a x local column) stay within 32 bits, so the
// inner loop vectorises on 32-bit lanes.
constexpr uint32_t kAlphaBlock = 256;

uint32_t alpha_of(const uint8_t* pixel) {
    uint32_t word;
    // Copying the bytes avoids an unaligned or aliased read. Alpha is the fourth byte in memory,
    // which is the top byte of the word on little-endian machines and the lowest on big-endian
    // ones.
    std::memcpy(&word, pixel, 4);
    if constexpr (std::endian::native == std::endian::little) return word >> 24;
    else return word & 0xffu;
}

struct BlockSums {
    uint32_t count = 0;
    uint32_t clear = 0;
    uint32_t sum_a = 0;
    uint32_t sum_alx = 0;  ///< a x column within the block
};

// A full block has a fixed trip count, so the compiler vectorises it without a remainder loop.
template <uint32_t N = 0>
BlockSums block_sums(const uint8_t* p, uint8_t threshold, uint32_t n = N) {
    BlockSums b;
    // N = 0 selects the run-time length `n`, used for the short block at the end of a row.
    for (uint32_t i = 0; i < (N ? N : n); ++i) {
        const uint32_t a = alpha_of(p + size_t{i} * 4);
        const uint32_t in = a >= threshold ? 1u : 0u;
        // A mask instead of a branch: for a qualifying pixel 0 - 1 wraps to all ones and keeps
        // `a`, otherwise the mask is 0 and the weight vanishes.
        const uint32_t weight = a & (0u - in);
        b.count += in;
        b.clear += a < kClearAlphaBelow ? 1u : 0u;
        b.sum_a += weight;
        // The largest possible sum is 255 x (0 + 1 + ... + 255) = 8,323,200, far inside 32 bits. A
        // larger block size needs this bound worked out again.
        b.sum_alx += weight * i;
    }
    return b;
}

// Adds rows [y_begin, y_end) to `out`. Each row is summed block by block, and the exact left and
// right edges are searched only inside the outermost blocks that hold subject pixels.
void alpha_rows(const imaging::RgbaImage& image, uint8_t threshold, size_t y_begin, size_t y_end, AlphaSums& out) {
    const uint32_t width = image.width;
    for (size_t y = y_begin; y < y_end; ++y) {
        const uint8_t* row = image.pixels.data() + y * width * 4;
        uint64_t row_count = 0;
        uint64_t row_sum_a = 0;
        uint64_t row_sum_ax = 0;
        uint32_t first_block = UINT32_MAX;
        uint32_t last_block = 0;
        for (uint32_t base = 0; base < width; base += kAlphaBlock) {
            // A row 600 pixels wide gives two full blocks at 0 and 256 and a last one of 88 pixels
            // at 512.
            const uint32_t n = std::min(kAlphaBlock, width - base);
            const BlockSums b = n == kAlphaBlock ? block_sums<kAlphaBlock>(row + size_t{base} * 4, threshold)
                                                 : block_sums(row + size_t{base} * 4, threshold, n);
            // Added before the skip below, because blocks without a subject pixel still count
            // towards the clear share.
            out.clear += b.clear;
            if (b.count == 0) continue;
            row_count += b.count;
            row_sum_a += b.sum_a;
            // Turns local columns into image columns: the sum of a * (base + i) is base * sum_a +
            // sum_alx. One pixel of alpha 200 at x = 300 lies in block 256 at column 44, giving
            // 200 * 256 + 8800 = 60000 = 200 * 300. The product is widened to 64 bits first.
            row_sum_ax += uint64_t{b.sum_a} * base + b.sum_alx;
            first_block = std::min(first_block, base);
            last_block = base;
        }
        if (row_count == 0) continue;
        // The scan needs no bound, since this block is known to hold a qualifying pixel; the skip
        // of empty rows above guarantees that.
        uint32_t first = first_block;
        while (alpha_of(row + size_t{first} * 4) < threshold) ++first;
        // Starts at the last pixel of the last block with a hit, limited to the row's end when
        // that block is short, and walks left to the hit.
        uint32_t last = std::min(last_block + kAlphaBlock, width) - 1;
        while (alpha_of(row + size_t{last} * 4) < threshold) --last;
        out.count += row_count;
        out.sum_a += row_sum_a;
        out.sum_ax += row_sum_ax;
        // All pixels of the row share the same y, so the weighted row sum needs a single
        // multiplication.
        out.sum_ay += row_sum_a * y;
        out.min_x = std::min(out.min_x, first);
        out.max_x = std::max(out.max_x, last);
        out.min_y = std::min(out.min_y, uint32_t(y));
        out.max_y = std::max(out.max_y, uint32_t(y));
    }
}

}  // namespace

std::optional<AlphaRegion> alpha_region_stats(const imaging::RgbaImage& image, uint8_t threshold,
                                              bool require_clear_pixels) {
    const uint32_t width = image.width;
    const uint32_t height = image.height;
    // The size check must come before the pass, as the row loop reads width * height * 4 bytes
    // without looking at the buffer's length again. It also keeps the division by `width` below
    // from meeting zero.
    if (width == 0 || height == 0 || image.pixels.size() < imaging::RgbaImage::byte_size(width, height)) {
        return std::nullopt;
    }

    // One pass over the pixels, in bands on a few threads: it is bound by memory bandwidth.
    AlphaSums sums;
    std::mutex merge;
    // Asks for bands of about a million pixels, so small images are not split for nothing: at
    // width 4000 that is 262 rows. Very wide images still get at least one row.
    const size_t min_rows = std::max<size_t>(1, (size_t{1} << 20) / width);
    imaging::run_in_parts(height, imaging::pass_threads(), min_rows, [&](size_t begin, size_t end) {
        AlphaSums part;
        alpha_rows(image, threshold, begin, end, part);
        // Each band sums into its own `part`, and the lock covers only the short merge, so the
        // threads do not wait on each other while reading pixels.
        std::lock_guard lock(merge);
        sums.add(part);
    });
    // Without a qualifying pixel the extremes are still inverted, and the box arithmetic below
    // would wrap around.
    if (sums.count == 0) return std::nullopt;
    const double total = double(width) * double(height);
    if (require_clear_pixels && double(sums.clear) / total < kMinClearShare) return std::nullopt;

    AlphaRegion region;
    region.x = sums.min_x;
    region.y = sums.min_y;
    // The extremes are inclusive, so columns 10 to 19 give 9 + 1 = 10 pixels.
    region.width = double(sums.max_x - sums.min_x) + 1.0;
    region.height = double(sums.max_y - sums.min_y) + 1.0;
    // The weight can be zero although pixels qualified: with a threshold of 0, fully transparent
    // pixels count too. The centre of the box then stands in and the division by zero is avoided.
    if (sums.sum_a > 0) {
        // The sums use pixel indexes; the added half moves the result to pixel centres, so a lone
        // pixel at x = 7 gives 7.5.
        region.centroid = {double(sums.sum_ax) / double(sums.sum_a) + 0.5, double(sums.sum_ay) / double(sums.sum_a) + 0.5};
    } else {
        region.centroid = {region.x + region.width * 0.5, region.y + region.height * 0.5};
    }
    region.coverage = double(sums.count) / total;
    return region;
}

std::vector<DetectionRect> confident_face_boxes(std::span<const face_mosaic::DetectedFace> faces) {
    std::vector<DetectionRect> boxes;
    for (const auto& face : faces) {
        if (face.confidence >= kConfidentFaceScore) boxes.push_back({face.x, face.y, face.width, face.height});
    }
    return boxes;
}

DetectionCopySize detection_copy_size(uint32_t width, uint32_t height) {
    const uint32_t longer = std::max(width, height);
    if (longer <= kDetectionCopyMaxSide) return {width, height};
    const double side = kDetectionCopyMaxSide;
    // Both sides are scaled by the same factor in floating point: 4000 x 3000 becomes 1024 x 768.
    return {rounded_size(double(width) * side / double(longer)), rounded_size(double(height) * side / double(longer))};
}

std::expected<imaging::RgbaImage, std::string> make_detection_copy(const imaging::RgbaImage& image) {
    const DetectionCopySize size = detection_copy_size(image.width, image.height);
    // A small image is returned as a full copy of its pixels, so the caller owns the result in
    // both cases and may move it away.
    if (size.width == image.width && size.height == image.height) return image;
    auto view = imaging::wrap_rgba(image);
    if (!view) return std::unexpected("cannot prepare detection buffer: " + view.error());
    imaging::ResizeOptions options;
    // Weighting colours by alpha keeps the hidden colours of transparent pixels from bleeding into
    // the subject's edge as pixels are averaged.
    options.premultiply_alpha = true;
    auto pixels = imaging::resample_pixels(*view, size.width, size.height, imaging::ResampleKernel::Bilinear, options);
    if (!pixels) return std::unexpected("detection downsample failed: " + pixels.error());
    if (pixels->size() < imaging::RgbaImage::byte_size(size.width, size.height)) {
        return std::unexpected("detection downsample buffer mismatch");
    }
    return imaging::RgbaImage{size.width, size.height, std::move(*pixels)};
}

std::expected<SubjectDetection, std::string> detect_subject_in_image(
    const imaging::RgbaImage& image, remove_bg::RemoveBgManager& remove_bg,
    const std::optional<std::filesystem::path>& model, face_mosaic::FaceMosaicManager* faces,
    const std::optional<std::filesystem::path>& accelerator_cache) {
    const imaging::Stopwatch stopwatch;
    if (image.width == 0 || image.height == 0) return std::unexpected("image has zero dimensions");
    // The process-wide detector is only asked for when the caller brings none, so passing one
    // never creates the other.
    face_mosaic::FaceMosaicManager& detector = faces ? *faces : subject_face_detector();
    const double width = image.width;
    const double height = image.height;

    SubjectDetection result;
    result.width = image.width;
    result.height = image.height;

    // An opaque photo has no clear pixels and so gives no region here, which sends it on to the
    // model.
    const auto own = alpha_region_stats(image, kAlphaSubjectThreshold, true);
    if (own && own->coverage >= kMinCoverage && own->coverage <= kMaxAlphaCoverage) {
        result.faces = face_list(detector, image);
        result.subject = {own->x, own->y, own->width, own->height};
        result.centroid = own->centroid;
        result.source = SubjectSource::Alpha;
        result.confidence = 0.99;
        result.elapsed_ms = stopwatch.elapsed_ms();
        return result;
    }

    // Checked before the faces and the copy, so a missing model is reported without spending that
    // work.
    if (!names_regular_file(model)) return std::unexpected(model_required_text());
    // Faces are looked for in the full image rather than the reduced copy, so their boxes skip the
    // scaling used for the matte.
    result.faces = face_list(detector, image);

    auto copy = make_detection_copy(image);
    if (!copy) return std::unexpected(std::move(copy.error()));
    // One factor per axis, because the copy's sides are rounded separately. They are taken before
    // the copy is moved into the model call, and they fit only a matte of the copy's size.
    const double sx = width / double(copy->width);
    const double sy = height / double(copy->height);
    auto predicted = remove_bg.predict_alpha(*model, accelerator_cache, std::move(*copy));
    if (!predicted) return std::unexpected(std::move(predicted.error()));

    // No clear pixels are asked for here: a subject filling the frame is a valid matte, only a
    // less certain one.
    const auto matte = alpha_region_stats(predicted->image, kMatteThreshold, false);
    if (matte && matte->coverage >= kMinCoverage) {
        // Scaled back to source pixels; the far edges are not clipped further.
        result.subject = {clamp_to(matte->x * sx, 0.0, width), clamp_to(matte->y * sy, 0.0, height),
                          clamp_to(matte->width * sx, 1.0, width), clamp_to(matte->height * sy, 1.0, height)};
        result.centroid = {clamp_to(matte->centroid.x * sx, 0.0, width), clamp_to(matte->centroid.y * sy, 0.0, height)};
        result.source = SubjectSource::Birefnet;
        result.confidence = matte->coverage <= kHighConfidenceMaxCoverage ? 0.92 : 0.65;
    } else {
        // For a 1000 x 800 image this is x 150, y 120, 700 wide and 560 high. The floor of 1 keeps
        // the box from being thinner than a pixel on tiny images.
        result.subject = {0.15 * width, 0.15 * height, std::max(0.7 * width, 1.0), std::max(0.7 * height, 1.0)};
        result.centroid = {0.5 * width, 0.5 * height};
        result.source = SubjectSource::FallbackCenter;
        result.confidence = 0.0;
    }
    result.elapsed_ms = stopwatch.elapsed_ms();
    return result;
}

std::expected<SubjectDetection, std::string> detect_subject_in_image(const imaging::RgbaImage& image,
                                                                     SubjectEngine /*engine*/,
                                                                     const SubjectDetectContext& context) {
    // Both pointers are required, although only the session is used on this road; both context
    // overloads thus refuse the same contexts.
    if (context.manager == nullptr || context.remove_bg == nullptr) return std::unexpected(kContextMissing);
    return detect_subject_in_image(image, *context.remove_bg, context.model_path, nullptr, context.accelerator_cache);
}

SubjectCacheKey subject_cache_key(const std::filesystem::path& path, SubjectEngine engine) {
    // The file's stamp as the face cache takes it: last-write time and size, each none when unreadable.
    face_mosaic::DetectionCacheKey stamp = face_mosaic::detection_cache_key(path, std::nullopt);
    return {std::move(stamp.path), stamp.modified, stamp.size, engine};
}

std::expected<SubjectDetection, std::string> detect_subject_cached(
    const std::filesystem::path& path, SubjectEngine engine, SubjectDetectManager& manager,
    remove_bg::RemoveBgManager& remove_bg, const std::optional<std::filesystem::path>& model,
    face_mosaic::FaceMosaicManager* faces, const std::optional<std::filesystem::path>& accelerator_cache) {
    // The key is taken before the file is read. If the file changes in between, the result is
    // stored under the old stamp, and a lookup with the new stamp does not match it.
    const SubjectCacheKey key = subject_cache_key(path, engine);
    if (std::optional<SubjectDetection> hit = manager.find_cached(key)) return std::move(*hit);

    imaging::RgbaImage image;
    {
        // The file's bytes are let go before detection starts.
        auto bytes = imaging::read_source_file(path);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto loaded = imaging::load_image_rgba(*bytes, false);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        image = std::move(loaded->image);
    }
    // Widened before multiplying: in 32 bits 65536 x 65536 would wrap to 0 and pass the limit.
    if (uint64_t{image.width} * image.height > imaging::kMaxImagePixels) {
        return std::unexpected("image (" + std::to_string(image.width) + "x" + std::to_string(image.height) +
                               ") exceeds the 100 MP safety limit");
    }
    auto detection = detect_subject_in_image(image, remove_bg, model, faces, accelerator_cache);
    if (!detection) return std::unexpected(std::move(detection.error()));
    // Set before storing, so the cached entry carries the path as well. Every failure has returned
    // by now, which keeps errors out of the cache.
    detection->path = path.string();
    manager.store(key, *detection);
    return detection;
}

std::expected<SubjectDetection, std::string> detect_subject_cached(const std::filesystem::path& path,
                                                                   SubjectEngine engine,
                                                                   const SubjectDetectContext& context) {
    if (context.manager == nullptr || context.remove_bg == nullptr) return std::unexpected(kContextMissing);
    return detect_subject_cached(path, engine, *context.manager, *context.remove_bg, context.model_path, nullptr,
                                 context.accelerator_cache);
}

std::expected<std::vector<SubjectDetectBatchItem>, std::string> detect_subjects_batch_job(
    SubjectDetectManager& manager, remove_bg::RemoveBgManager& remove_bg, std::span<const std::string> paths,
    SubjectEngine engine, const std::optional<std::filesystem::path>& model, const SubjectDetectProgress& progress,
    face_mosaic::FaceMosaicManager* faces) {
    // The slot is taken first, so even an empty list cancels the batch that runs.
    auto guard = manager.begin_batch();
    // The guard lives until the function returns, so the slot and its cancel flag outlast the
    // whole run below.
    if (!guard) return std::unexpected(std::move(guard.error()));
    return imaging::run_batch(
        paths, 1, guard->flag(), imaging::FailureCancelRule::never,
        [&](const std::string& path) {
            // Going through the cache lets a path that appears twice in the list reuse its first
            // result.
            return detect_subject_cached(std::filesystem::path(path), engine, manager, remove_bg, model, faces);
        },
        [&](const SubjectDetectBatchItem& item) {
            // An empty std::function would throw when called, so progress stays optional.
            if (progress) progress(item);
        },
        [](imaging::BatchItem<SubjectDetection>&& item) {
            return SubjectDetectBatchItem{item.index, std::move(item.input), std::move(item.outcome),
                                          std::move(item.error), item.cancelled};
        });
}

}  // namespace morvane::subject
