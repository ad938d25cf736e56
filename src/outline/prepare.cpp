// A prepare holds the cache lock only to look up and to store; the mask work and the previews run
// outside it, so two prepares of one image both compute and the later store wins.
#include "outline/prepare.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/output/replace_file.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/source_file.hpp"
#include "outline/outline_memory.hpp"
#include "outline/subject_mask.hpp"

namespace morvane::outline {

namespace {

// b must lie from 1 to 63: at 0 the right shift would be by 64, which is undefined for a 64-bit
// value. The callers pass fixed counts in that range.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Mixes the four state words in place. Each step reads what the steps before it wrote, so
// reordering them changes every hash and with it the preview names.
void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// An absent path, a missing file and a status that can't be read all give false, without throwing.
// The prepare job then writes the previews again instead of returning paths that may lead nowhere.
bool file_exists(const std::optional<std::filesystem::path>& path) {
    if (!path) return false;
    std::error_code ec;
    const auto status = std::filesystem::status(*path, ec);
    return !ec && std::filesystem::exists(status);
}

// The hash covers the path, both switches and the smoothness, but not the modified time. The
// millisecond time and the process-wide counter after it keep names apart, so a rewritten preview
// of the same key gets a new path instead of replacing the old file.
std::string preview_stem(const OutlineCacheKey& key) {
    std::vector<uint8_t> bytes(key.input.native().begin(), key.input.native().end());
    bytes.push_back(key.auto_cutout);
    bytes.push_back(key.denoise);
    bytes.push_back(key.smoothness_percent);
    // 16 hex digits and the terminating zero.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before the epoch gives 0 here, so no minus sign enters the name; the counter
    // still tells such names apart.
    return std::string(hash) + "-" + std::to_string(ms > 0 ? uint64_t(ms) : 0) + "-" +
           std::to_string(next_outline_file_number());
}

std::expected<void, std::string> write_png(const std::filesystem::path& path, const imaging::RgbaImage& image,
                                           std::string_view what) {
    auto png = imaging::encode_png(image);
    if (!png) return std::unexpected("cannot write " + std::string(what) + " preview PNG: " + png.error());
    if (auto written = imaging::replace_file_contents(path, *png); !written)
        return std::unexpected("cannot write " + std::string(what) + " preview PNG: " + written.error());
    return {};
}

}  // namespace

uint64_t siphash13(std::span<const uint8_t> bytes) {
    uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
             v3 = 0x7465646279746573ull;
    // 13 bytes give whole = 8: one full word goes through the loop and 5 bytes are left for the
    // last word.
    const size_t n = bytes.size(), whole = n / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m |= uint64_t(bytes[i + b]) << (8 * b);
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The length modulo 256 takes the top byte and the at most 7 left-over bytes fill those below,
    // so they never overlap. This word is mixed in even when nothing is left over, and it
    // separates inputs that differ only by trailing zero bytes.
    uint64_t last = uint64_t(n & 0xff) << 56;
    for (size_t i = whole; i < n; ++i) last |= uint64_t(bytes[i]) << (8 * (i - whole));
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::expected<imaging::RgbaImage, std::string> foreground_preview(const imaging::RgbaImage& work, uint32_t width,
                                                                  uint32_t height, uint64_t band_source_pixels) {
    // Equal sizes return a plain copy, with no resampling. Past this point height must be above
    // zero, since step divides by it.
    if (width == work.width && height == work.height) return work;
    const uint64_t sw = work.width, sh = work.height;
    const double step = double(sh) / double(height);
    // Source rows per band stay well under the resampler's limit; the reach of Lanczos-3 when
    // shrinking is 3 source steps on each side.
    const uint64_t reach = uint64_t(std::ceil(3.0 * std::max(step, 1.0))) + 2;
    // For a 10000 x 12000 canvas scaled to 1500 rows, step is 8 and reach 26. The default limit
    // allows 5000 source rows, less 52 for the reach, which gives bands of 618 output rows.
    const uint64_t max_source_rows = std::max<uint64_t>(band_source_pixels / std::max<uint64_t>(sw, 1), 1);
    // When the reach alone uses up the limit, a band falls back to one output row, so the loop
    // still advances; such a band may read more than band_source_pixels.
    const uint64_t band_rows = std::max<uint64_t>(
        1, uint64_t(double(max_source_rows > 2 * reach ? max_source_rows - 2 * reach : 1) / std::max(step, 1.0)));
    imaging::RgbaImage out{width, height, std::vector<uint8_t>(imaging::RgbaImage::byte_size(width, height))};
    for (uint64_t oy0 = 0; oy0 < height; oy0 += band_rows) {
        const uint64_t oy1 = std::min<uint64_t>(height, oy0 + band_rows);
        const double top = double(oy0) * step, bottom = double(oy1) * step;
        // The reach is cut off at the picture's top and bottom, where the kernel has no further
        // rows to read in a single pass either.
        const uint64_t s0 = uint64_t(std::max(0.0, std::floor(top) - double(reach)));
        const uint64_t s1 = std::min<uint64_t>(sh, uint64_t(std::ceil(bottom)) + reach);
        // A window into work's pixels, not a copy; work must stay unchanged while the band is
        // resampled.
        const std::span<const uint8_t> rows(work.pixels.data() + s0 * sw * 4, (s1 - s0) * sw * 4);
        auto view = imaging::wrap_pixels(rows, uint32_t(sw), uint32_t(s1 - s0), 4);
        if (!view) return std::unexpected("cannot create source image view: " + view.error());
        imaging::ResizeOptions options;
        // The crop keeps the fraction of the band's start, so sample positions match those of one
        // pass. With step 2.5 and reach 10, output row 9 starts at source row 22.5; s0 is 12 and
        // the crop begins at 10.5.
        options.crop = imaging::CropBox{0.0, top - double(s0), double(sw), bottom - top};
        auto pixels = imaging::resample_pixels(*view, width, uint32_t(oy1 - oy0), imaging::ResampleKernel::Lanczos3,
                                               options);
        if (!pixels) return std::unexpected("preview resize failed: " + pixels.error());
        // Checked before the copy, which would otherwise read past a short result.
        if (pixels->size() < size_t(width) * (oy1 - oy0) * 4)
            return std::unexpected(std::string("cannot construct resized RGBA preview"));
        std::memcpy(out.pixels.data() + oy0 * width * 4, pixels->data(), size_t(width) * (oy1 - oy0) * 4);
    }
    return out;
}

imaging::RgbaImage distance_preview(const PreparedOutline& entry) {
    const uint32_t pw = entry.preview_width, ph = entry.preview_height;
    const std::vector<float> distance =
        resample_field_bilinear(*entry.distance_field, entry.work_width, entry.work_height, pw, ph);
    const std::vector<float> soft = resample_soft_mask_bilinear(*entry.soft_mask, entry.work_width, entry.work_height, pw, ph);
    // A maximum of almost zero would make the division blow up; the distances are then taken as
    // they are and clamped.
    const float scale = entry.max_distance_px > 0.0001f ? 1.0f / entry.max_distance_px : 1.0f;
    imaging::RgbaImage out{pw, ph, std::vector<uint8_t>(imaging::RgbaImage::byte_size(pw, ph))};
    for (size_t i = 0; i < size_t(pw) * ph; ++i) {
        const float d = std::clamp(distance[i] * scale, 0.0f, 1.0f);
        // High byte first. A distance of 30 with a maximum of 40 gives 0.75, v = 49151, so R is
        // 191 and G is 255.
        const auto v = uint32_t(std::lround(d * 65535.0f));
        uint8_t* px = out.pixels.data() + i * 4;
        px[0] = uint8_t(v >> 8);
        px[1] = uint8_t(v & 0xff);
        px[2] = uint8_t(std::lround(std::clamp(soft[i], 0.0f, 1.0f) * 255.0f));
        // Opaque, so a reader that multiplies colour by alpha leaves the packed values intact.
        px[3] = 255;
    }
    return out;
}

// The entry's key, planes and preview size must be set beforehand. Its paths and the manager's
// list change only after both files are written.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> outline_preview(
    OutlineManager& manager, const std::filesystem::path& dir, PreparedOutline& entry) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create outline preview dir: " + ec.message());
    const std::string stem = preview_stem(entry.key);
    const std::filesystem::path fg = dir / (stem + "-fg.png"), sdf = dir / (stem + "-sdf.png");
    {
        // The block frees the scaled picture before the distance preview is built, so the two are
        // not in memory together.
        auto picture = foreground_preview(*entry.work_image, entry.preview_width, entry.preview_height);
        if (!picture) return std::unexpected(std::move(picture.error()));
        if (auto written = write_png(fg, *picture, "fg"); !written) return std::unexpected(written.error());
    }
    if (auto written = write_png(sdf, distance_preview(entry), "sdf"); !written) return std::unexpected(written.error());
    entry.fg_preview_path = fg;
    entry.sdf_preview_path = sdf;
    const std::filesystem::path both[] = {fg, sdf};
    // Listing the files lets clear_previews find and delete them later.
    manager.record_preview_files(both);
    return std::pair{fg, sdf};
}

std::expected<OutlinePrepareResult, std::string> outline_prepare_job(
    OutlineManager& manager, const OutlinePrepareRequest& request, const std::optional<std::filesystem::path>& model,
    remove_bg::RemoveBgManager& remove_bg, const std::filesystem::path& preview_dir) {
    const imaging::Stopwatch clock;
    // Taken before the image is read: if the file changes during the work, the result is stored
    // under the older time and the next request misses it.
    const OutlineCacheKey key = make_cache_key(request.input, request.auto_cutout, request.denoise, request.smoothness);
    std::optional<PreparedOutline> entry = manager.lookup_prepared(key);
    const bool cached = entry.has_value();
    if (!entry) {
        // Admitted before the read, for the decode and the mask work; held through the previews.
        const imaging::MemoryPermit permit =
            imaging::MemoryGate::process().admit(outline_mask_bytes(request.input, request.auto_cutout), {});
        SubjectMaskInputs inputs{request.input, request.auto_cutout, request.denoise, request.smoothness, model,
                                 &remove_bg, nullptr, {}, true};
        auto made = outline_subject_mask(inputs);
        if (!made) return std::unexpected(std::move(made.error()));
        // Set before the previews, whose names are hashed from the key, and before the store,
        // which files the entry under it.
        made->key = key;
        if (auto written = outline_preview(manager, preview_dir, *made); !written)
            return std::unexpected(std::move(written.error()));
        // Stored only once the previews exist, so a failed write leaves the cache as it was. The
        // copy shares its planes with the entry kept here.
        manager.store_prepared(*made);
        entry = std::move(*made);
    } else if (!file_exists(entry->fg_preview_path) || !file_exists(entry->sdf_preview_path)) {
        // A hit whose preview files have gone: they are drawn again from the cached planes,
        // without a new mask. Storing the entry again replaces the one with the old paths.
        if (auto written = outline_preview(manager, preview_dir, *entry); !written)
            return std::unexpected(std::move(written.error()));
        manager.store_prepared(*entry);
    }
    OutlinePrepareResult result;
    result.input = request.input;
    result.source_format = entry->source_format;
    result.bytes_in = entry->bytes_in;
    result.source_width = entry->source_width;
    result.source_height = entry->source_height;
    result.has_source_alpha = entry->has_source_alpha;
    result.ref_dim = entry->ref_dim;
    result.bbox = entry->bbox;
    result.pad_px = entry->pad_px;
    result.work_width = entry->work_width;
    result.work_height = entry->work_height;
    result.preview_width = entry->preview_width;
    result.preview_height = entry->preview_height;
    result.max_distance_px = entry->max_distance_px;
    // Both paths are set on every road to this point: found on disk, or just written by
    // outline_preview.
    result.fg_preview_path = imaging::lossy_utf8(entry->fg_preview_path->string());
    result.sdf_preview_path = imaging::lossy_utf8(entry->sdf_preview_path->string());
    result.elapsed_ms = clock.elapsed_ms();
    // Also true when the previews had to be rewritten; it tells that the mask work was reused.
    result.cached = cached;
    return result;
}

}  // namespace morvane::outline
