// Preparation keeps the cache lock out of every slow step: the cache is asked, the work is done,
// and the result is stored; two preparations of one image may both run and the later one wins.
#include "white_bg/cutout_preparation.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <system_error>
#include <utility>

#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/huge_pages.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/helpers/saturating_cast.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/replace_file.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/source_file.hpp"

namespace morvane::white_bg {

namespace {

// Shared by the whole process, so two previews of one input named in the same millisecond still
// get different names.
std::atomic<uint64_t> preview_counter{1};

// A failed query gives nullopt instead of throwing; the cache is then asked without a time, and an
// unreadable input is reported by the read that follows a miss.
std::optional<std::filesystem::file_time_type> last_write(const std::filesystem::path& path) {
    std::error_code ec;
    auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

// True for anything that exists at the path, a directory included; a failed query counts as
// absent, so the caller writes a new preview.
bool readable_metadata(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

/// FNV-1a over the path's bytes: stable across runs, enough to tell inputs apart in a name.
uint64_t path_hash(const std::filesystem::path& path) {
    uint64_t h = 1469598103934665603ull;
    // The unsigned type keeps bytes above 127 from being sign-extended, which would flip the upper
    // bits of h.
    for (unsigned char c : path.native()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string preview_name(const std::filesystem::path& input) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // Sixteen zero-padded hex digits and the terminating zero.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(path_hash(input)));
    // A clock set before the epoch gives 0 here; a negative count cast to unsigned would become a
    // huge number.
    return "wbg-" + std::string(hash) + "-cutout-" + std::to_string(ms > 0 ? uint64_t(ms) : 0) + "-" +
           std::to_string(preview_counter.fetch_add(1)) + ".png";
}

std::string size_text(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

namespace {

// Both ends are inclusive, and the four numbers mean something only when any is true.
struct Bounds {
    uint32_t left, right, top, bottom;
    bool any = false;
};

/// The box of the pixels whose alpha exceeds 10. Each row is searched from both ends for its
/// outermost such pixels (the inside of a row is never read), rows in parallel; the bounds are
/// merged after, so the split does not matter.
Bounds foreground_bounds(const imaging::RgbaImage& image) {
    const uint32_t width = image.width;
    const auto opaque = [](const uint8_t* px) { return px[3] > 10; };
    const auto scan = [&](size_t begin, size_t end) {
        // The minima start at the far edge and the maxima at 0, so the first row found replaces
        // them through plain min and max.
        Bounds b{width, 0, image.height, 0};
        for (size_t y = begin; y < end; ++y) {
            const uint8_t* row = image.pixels.data() + y * width * 4;
            uint32_t first = 0;
            while (first < width && !opaque(row + size_t(first) * 4)) ++first;
            // Leaving here on an empty row also guarantees that the backward search below ends:
            // pixel first is known to pass, so last stops there at the latest.
            if (first == width) continue;
            uint32_t last = width - 1;
            while (!opaque(row + size_t(last) * 4)) --last;
            // Rows come in ascending order, so top is set once by the first hit while bottom is
            // overwritten by each later one.
            if (!b.any) b.top = uint32_t(y);
            b.any = true;
            b.left = std::min(b.left, first);
            b.right = std::max(b.right, last);
            b.bottom = uint32_t(y);
        }
        return b;
    };
    const size_t parts = std::max<size_t>(1, imaging::pass_threads());
    // One slot per part: each part writes only its own, so the threads need no lock.
    std::vector<Bounds> found(parts, Bounds{width, 0, image.height, 0});
    // Rounded up so that the parts cover all rows: 10 rows in 4 parts give 3 rows each, as 0-3,
    // 3-6, 6-9 and 9-10.
    const size_t part_rows = std::max<size_t>(1, (size_t(image.height) + parts - 1) / parts);
    imaging::run_in_parts(parts, parts, 1, [&](size_t first_part, size_t end_part) {
        for (size_t k = first_part; k < end_part; ++k) {
            // With more parts than rows the later ones start past the end; clamping gives them an
            // empty range, and their slot keeps any false.
            const size_t begin = std::min<size_t>(k * part_rows, image.height);
            found[k] = scan(begin, std::min<size_t>(begin + part_rows, image.height));
        }
    });
    Bounds all{width, 0, image.height, 0};
    for (const Bounds& b : found) {
        if (!b.any) continue;
        all.left = std::min(all.left, b.left);
        all.right = std::max(all.right, b.right);
        all.top = std::min(all.top, b.top);
        all.bottom = std::max(all.bottom, b.bottom);
        all.any = true;
    }
    return all;
}

constexpr const char* kNoSubject = "No foreground subject detected after cutout";

}  // namespace

std::expected<imaging::RgbaImage, std::string> crop_to_foreground(const imaging::RgbaImage& image) {
    const Bounds box = foreground_bounds(image);
    // This must come before the subtraction: the starting values of an empty box would wrap around
    // in unsigned arithmetic.
    if (!box.any) return std::unexpected(std::string(kNoSubject));
    // The +1 follows from the inclusive bounds: left 10 and right 19 make a width of 10.
    const uint32_t w = box.right - box.left + 1, h = box.bottom - box.top + 1;
    imaging::RgbaImage out{w, h, {}};
    imaging::resize_huge(out.pixels, imaging::RgbaImage::byte_size(w, h));
    // Each output row has its own byte range, so the parts can copy at the same time.
    imaging::run_in_parts(h, imaging::pass_threads(), 64, [&](size_t begin, size_t end) {
        for (size_t y = begin; y < end; ++y) {
            std::memcpy(out.pixels.data() + y * w * 4,
                        image.pixels.data() + ((box.top + y) * size_t(image.width) + box.left) * 4, size_t(w) * 4);
        }
    });
    return out;
}

std::expected<imaging::RgbaImage, std::string> crop_to_foreground(imaging::RgbaImage&& image) {
    const Bounds box = foreground_bounds(image);
    if (!box.any) return std::unexpected(std::string(kNoSubject));
    const uint32_t w = box.right - box.left + 1, h = box.bottom - box.top + 1;
    // For a 1000 x 1000 picture (4,000,000 bytes) the limit is 3,000,000: a 900 x 800 box keeps
    // 2,880,000 and is copied out, a 900 x 850 box keeps 3,060,000 and stays in place.
    const uint64_t kept = imaging::RgbaImage::byte_size(w, h);
    // A crop that keeps most of the picture is moved to the front of its own buffer: no fresh
    // buffer to fault in and fill, and no second copy alive. The spare capacity would stay with
    // the cached cut-out, so a smaller crop is copied out instead.
    if (kept * 4 < uint64_t(image.pixels.size()) * 3) return crop_to_foreground(std::as_const(image));
    uint8_t* p = image.pixels.data();
    // Row y moves to y * w * 4 from at least that far in: in order, no row is overwritten unread.
    for (size_t y = 0; y < h; ++y) {
        // Source and target can overlap within one row, which memcpy does not allow: with width
        // 100, left 10 and w 90, the first row moves 360 bytes down by only 40.
        std::memmove(p + y * w * 4, p + ((box.top + y) * size_t(image.width) + box.left) * 4, size_t(w) * 4);
    }
    // Size and dimensions change only after the loop, which needs the old width as the source
    // stride and the old length to read from.
    image.pixels.resize(kept);
    image.width = w;
    image.height = h;
    return std::move(image);
}

std::pair<uint32_t, uint32_t> preview_size(uint32_t width, uint32_t height) {
    if (width <= kPreviewMaxSide && height <= kPreviewMaxSide) return {width, height};
    // 4000 x 3000 gives 0.256 and so 1024 x 768. The floor of 1 below matters for extreme shapes:
    // 5000 x 2 scales the short side to about 0.41, which rounds to 0.
    const float scale = float(kPreviewMaxSide) / float(std::max(width, height));
    const auto side = [scale](uint32_t v) {
        return std::max<uint32_t>(imaging::saturating_cast<uint32_t>(std::round(float(v) * scale)), 1);
    };
    return {side(width), side(height)};
}

std::expected<std::filesystem::path, std::string> write_cutout_preview(const std::filesystem::path& dir,
                                                                       const std::filesystem::path& input,
                                                                       const imaging::RgbaImage& cutout) {
    std::error_code ec;
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create preview directory: " + ec.message());
    const auto [w, h] = preview_size(cutout.width, cutout.height);
    imaging::RgbaImage scaled;
    // Points at the cut-out itself unless it has to shrink, so a small one is encoded without a
    // copy; scaled is declared outside the branch because the pointer may refer to it until the
    // encoding.
    const imaging::RgbaImage* picture = &cutout;
    if (w != cutout.width || h != cutout.height) {
        auto view = imaging::wrap_rgba(cutout);
        if (!view) return std::unexpected("preview buffer error: " + view.error());
        auto pixels = imaging::resample_pixels(*view, w, h, imaging::ResampleKernel::Lanczos3);
        if (!pixels) return std::unexpected("preview resize failed: " + pixels.error());
        scaled = imaging::RgbaImage{w, h, std::move(*pixels)};
        picture = &scaled;
    }
    const std::filesystem::path path = dir / preview_name(input);
    auto png = imaging::encode_png(*picture);
    if (!png) return std::unexpected("cannot write preview PNG " + path.string() + ": " + png.error());
    if (auto written = imaging::replace_file_contents(path, *png); !written) {
        return std::unexpected("cannot write preview PNG " + path.string() + ": " + written.error());
    }
    return path;
}

std::expected<PreparedResult, std::string> prepare_white_bg_cutout(
    WhiteBgManager& manager, remove_bg::RemoveBgManager& remove_bg, const std::optional<std::filesystem::path>& model,
    const std::optional<std::filesystem::path>& preview_dir, const std::filesystem::path& input, bool auto_cutout) {
    // Taken before the file is read: if the file changes during the work, the entry carries the
    // older time, not one that would pass stale pixels off as current.
    const auto modified = last_write(input);
    if (auto hit = manager.lookup_prepared(input, modified, auto_cutout)) {
        // A hit may lack a usable preview, because it was prepared without a folder or its file
        // has since been deleted. Only the preview is then rebuilt from the cached cut-out, with
        // no decoding and no model run.
        if (!preview_dir || (hit->preview && readable_metadata(*hit->preview))) {
            return PreparedResult{std::move(*hit), true};
        }
        auto preview = write_cutout_preview(*preview_dir, input, *hit->cutout);
        if (!preview) return std::unexpected(std::move(preview.error()));
        manager.record_preview_file(*preview);
        hit->preview = std::move(*preview);
        // Stored again so that the next hit finds the new path, and before the entry is moved into
        // the result.
        manager.store_prepared(*hit);
        return PreparedResult{std::move(*hit), true};
    }

    auto bytes = imaging::read_source_file(input);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const uint32_t width = loaded->image.width, height = loaded->image.height;
    // Widened before multiplying: 70000 x 70000 is 4.9 billion, which would wrap in 32 bits to
    // about 605 million.
    if (uint64_t{width} * height > imaging::kMaxImagePixels) {
        return std::unexpected("image (" + size_text(width, height) + ") exceeds the " +
                               std::to_string(imaging::kMaxImagePixels / 1'000'000) + " MP safety limit");
    }
    PreparedCutout entry;
    entry.input = input;
    entry.modified = modified;
    entry.auto_cutout = auto_cutout;
    entry.source_format = loaded->header.format;
    entry.bytes_in = bytes->size();
    entry.source_width = width;
    entry.source_height = height;
    // The encoded file is no longer needed once its size is noted, and clear alone would keep its
    // memory allocated during the model run.
    bytes->clear();
    bytes->shrink_to_fit();

    imaging::RgbaImage source;
    if (auto_cutout) {
        // Checked only after a cache miss, so cached cut-outs and requests without auto_cutout
        // work with no model present.
        if (!model) {
            return std::unexpected("AI cutout model '" + std::string(kDefaultCutoutModelId) +
                                   "' is not downloaded yet");
        }
        auto predicted = remove_bg.predict_alpha(*model, std::move(loaded->image));
        if (!predicted) return std::unexpected(std::move(predicted.error()));
        source = std::move(predicted->image);
    } else {
        source = std::move(loaded->image);
    }
    auto cropped = crop_to_foreground(std::move(source));
    if (!cropped) return std::unexpected(std::move(cropped.error()));
    // When the crop was copied out, source still holds the full picture; it is released before the
    // preview is scaled and encoded.
    source = {};
    // Shared and const, so copies of the entry refer to the same pixels instead of duplicating
    // them.
    entry.cutout = std::make_shared<const imaging::RgbaImage>(std::move(*cropped));
    if (preview_dir) {
        auto preview = write_cutout_preview(*preview_dir, input, *entry.cutout);
        // A failed preview fails the whole preparation before the entry is stored, so the next
        // request starts again from the file.
        if (!preview) return std::unexpected(std::move(preview.error()));
        manager.record_preview_file(*preview);
        entry.preview = std::move(*preview);
    }
    manager.store_prepared(entry);
    return PreparedResult{std::move(entry), false};
}

std::expected<WhiteBgPrepareResult, std::string> white_bg_prepare_job(
    WhiteBgManager& manager, remove_bg::RemoveBgManager& remove_bg, const WhiteBgPrepareRequest& request,
    const std::optional<std::filesystem::path>& model, const std::filesystem::path& preview_dir) {
    const imaging::Stopwatch clock;
    // The folder is always passed here, so a successful preparation, cached or new, comes back
    // with a preview path.
    auto prepared = prepare_white_bg_cutout(manager, remove_bg, model, preview_dir, request.input, request.auto_cutout);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // Refers into prepared, which must therefore stay alive and unmoved until the result is
    // filled.
    const PreparedCutout& entry = prepared->entry;
    if (!entry.preview) return std::unexpected(std::string("missing cutout preview file"));
    WhiteBgPrepareResult result;
    result.input = request.input;
    result.source_format = entry.source_format;
    result.bytes_in = entry.bytes_in;
    result.source_width = entry.source_width;
    result.source_height = entry.source_height;
    result.crop_width = entry.cutout->width;
    result.crop_height = entry.cutout->height;
    result.cutout_preview_path = imaging::lossy_utf8(entry.preview->string());
    result.elapsed_ms = clock.elapsed_ms();
    result.cached = prepared->cached;
    return result;
}

}  // namespace morvane::white_bg
