// exif_clean_file: the skip checks of the report, the header checks, the choice between a lossless
// rewrite and a re-encode, the in-memory check of the result, then placement.
#include "exif_cleaner/clean.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "exif_cleaner/batch_runner.hpp"
#include "exif_cleaner/container_scan.hpp"
#include "exif_cleaner/inspect.hpp"
#include "exif_cleaner/place_output.hpp"
#include "exif_cleaner/rewrite.hpp"
#include "imaging/codecs/tiff_codec.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/path_text.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/request_background.hpp"
#include "imaging/source_file.hpp"

namespace morvane::exif_cleaner {
namespace {

using imaging::SourceFormat;

constexpr uint8_t kReencodeQuality = 95;

// The source read once; the scans and the write of an unchanged tail all use this one buffer.
// It is left uninitialised before the read: zeroing a photo's worth of memory only to overwrite
// it was a visible share of a batch.
struct SourceBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    std::span<const uint8_t> view() const { return {data.get(), size}; }
};

std::expected<SourceBytes, std::string> read_source(const std::string& path) {
    if (auto text = imaging::check_path_text(path); !text) return std::unexpected(std::move(text.error()));
    const auto failure = [&](const std::string& cause) { return std::unexpected("cannot read " + path + ": " + cause); };
    auto opened = imaging::open_user_file(path);
    if (!opened) return failure(opened.error());
    if (opened->folder) return failure(std::strerror(EISDIR));
    SourceBytes source;
    size_t capacity = static_cast<size_t>(opened->size);
    source.data.reset(new (std::nothrow) uint8_t[capacity == 0 ? 1 : capacity]);
    if (!source.data) return failure(std::strerror(ENOMEM));
    const int fd = opened->fd.get();
    uint8_t more[16384];
    for (;;) {
        const bool full = source.size == capacity;
        // Once the size seen at the open is read, a small probe tells the end from a file that grew.
        const ssize_t n = full ? ::read(fd, more, sizeof more)
                               : ::read(fd, source.data.get() + source.size, capacity - source.size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(std::strerror(errno));
        if (n == 0) break;
        if (full) {
            const size_t bigger = capacity + std::max<size_t>(capacity / 2, sizeof more);
            std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[bigger]);
            if (!grown) return failure(std::strerror(ENOMEM));
            std::memcpy(grown.get(), source.data.get(), source.size);
            std::memcpy(grown.get() + source.size, more, static_cast<size_t>(n));
            source.data = std::move(grown);
            capacity = bigger;
        }
        source.size += static_cast<size_t>(n);
    }
    return source;
}

// What the chosen path made, before it is checked and placed: `bytes`, then (lossless JPEG) the
// source's scan data and what follows it, left where it is.
struct Cleaned {
    std::vector<uint8_t> bytes;
    std::span<const uint8_t> tail;
    uint64_t size() const { return bytes.size() + tail.size(); }
    SourceFormat format = SourceFormat::Jpeg;
    bool lossless = true;
    bool icc_preserved = false;
    const char* warning = nullptr;
};

std::expected<void, std::string> check_header(SourceFormat format, std::span<const uint8_t> b) {
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    switch (format) {
        case SourceFormat::Jpeg:
            if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::unexpected(std::string("invalid JPEG header"));
            break;
        case SourceFormat::Png:
            if (b.size() < 8 || !std::equal(b.begin(), b.begin() + 8, kPngSignature))
                return std::unexpected(std::string("invalid PNG header"));
            break;
        case SourceFormat::Webp: {
            const auto at = [&](size_t i, const char* tag) { return std::equal(tag, tag + 4, b.begin() + i); };
            if (b.size() < 12 || !at(0, "RIFF") || !at(8, "WEBP")) return std::unexpected(std::string("invalid WebP header"));
            break;
        }
        case SourceFormat::Heic:
        case SourceFormat::Tiff: break;
    }
    return {};
}

// Re-encoding: decoded with a wide-gamut profile kept exactly when the profile is to be kept, so
// pixels left in a wide space always travel with the profile that says so.
std::expected<Cleaned, std::string> reencode(const ExifCleanRequest& request, SourceFormat source,
                                             std::span<const uint8_t> bytes, const char* warning) {
    auto loaded = imaging::load_image_rgba(bytes, request.keep_icc);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    std::span<const uint8_t> icc;
    if (request.keep_icc && loaded->icc_profile && !loaded->icc_profile->empty()) icc = *loaded->icc_profile;

    Cleaned out;
    out.lossless = false;
    out.icc_preserved = !icc.empty();
    out.warning = warning;
    const imaging::RgbaImage& image = loaded->image;
    std::expected<std::vector<uint8_t>, std::string> encoded;
    switch (source) {
        case SourceFormat::Jpeg:
        case SourceFormat::Heic: {
            const bool opaque = !imaging::has_translucent_pixel(image.pixels);
            encoded = imaging::encode_jpeg_flattened(image, opaque, imaging::kWhite, kReencodeQuality, icc);
            out.format = SourceFormat::Jpeg;
            break;
        }
        case SourceFormat::Png:
            encoded = imaging::encode_png(image, icc);
            out.format = SourceFormat::Png;
            break;
        case SourceFormat::Webp:
            encoded = imaging::encode_webp(image, kReencodeQuality, icc);
            out.format = SourceFormat::Webp;
            break;
        case SourceFormat::Tiff: {
            auto tiff = imaging::codecs::tiff_encode_rgba(image, icc);
            if (tiff) {
                encoded = std::move(*tiff);
                out.format = SourceFormat::Tiff;
            } else {
                // The TIFF writer's own failure is not the user's concern: the pixels go out as PNG.
                encoded = imaging::encode_png(image, icc);
                out.format = SourceFormat::Png;
                out.warning = kWarningTiffFallbackPng;
            }
            break;
        }
    }
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    out.bytes = std::move(*encoded);
    return out;
}

std::expected<Cleaned, std::string> rewrite(SourceFormat format, std::span<const uint8_t> bytes,
                                            const RewriteOptions& options) {
    std::expected<RewriteOutput, std::string> rewritten;
    switch (format) {
        case SourceFormat::Jpeg: {
            auto split = clean_jpeg_header(bytes, options);
            if (!split) return std::unexpected(std::move(split.error()));
            Cleaned out{std::move(split->header), bytes.subspan(split->tail_offset, split->tail_end - split->tail_offset)};
            out.format = format;
            out.icc_preserved = split->icc_preserved;
            return out;
        }
        case SourceFormat::Png: rewritten = clean_png_chunks(bytes, options); break;
        case SourceFormat::Webp: rewritten = clean_webp_chunks(bytes, options); break;
        case SourceFormat::Heic:
        case SourceFormat::Tiff: return std::unexpected(std::string("no lossless rewrite for this format"));
    }
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    Cleaned out;
    out.bytes = std::move(rewritten->bytes);
    out.format = format;
    out.icc_preserved = rewritten->icc_preserved;
    if (rewritten->raw_profile_dropped) out.warning = kWarningRawProfileDropped;
    return out;
}

std::expected<Cleaned, std::string> clean_bytes(const ExifCleanRequest& request, const ExifInspectReport& report,
                                                std::span<const uint8_t> bytes) {
    const SourceFormat format = report.format;
    if (format == SourceFormat::Heic) return reencode(request, format, bytes, kWarningHeicConvertedToJpeg);
    if (format == SourceFormat::Tiff) {
        // Every page but the first would be lost: refused instead of cleaned.
        if (auto header = imaging::probe_image_bytes(bytes); header && header->pages > 1)
            return std::unexpected(std::string(kTiffSeveralPages));
        return reencode(request, format, bytes, nullptr);
    }
    if (auto ok = check_header(format, bytes); !ok) return std::unexpected(std::move(ok.error()));

    const bool bake = request.mode == ExifCleanMode::All &&
                      request.orientation_policy == OrientationPolicy::BakePixels && report.orientation != 1 &&
                      !(report.is_animated && format != SourceFormat::Jpeg);
    if (bake) return reencode(request, format, bytes, kWarningOrientationBaked);
    const RewriteOptions options{request.mode,   request.keep_icc, request.orientation_policy, report.orientation,
                                 report.is_animated, report.width, report.height};
    return rewrite(format, bytes, options);
}

ExifCleanResult skipped_result(const ExifCleanRequest& request, const ExifInspectReport& report, uint64_t size,
                               ExifSkipReason reason) {
    ExifCleanResult r;
    r.input = request.input;
    r.output = request.input;
    r.skipped = true;
    r.skip_reason = reason;
    r.source_format = report.format;
    r.output_format = report.format;
    r.bytes_in = size;
    r.bytes_out = size;
    r.lossless = true;
    r.icc_preserved = report.has_icc_profile;
    return r;
}

// Writes the cleaned file: the new bytes, then the unchanged tail from the buffer that was
// checked. (An in-kernel copy from the source descriptor measured slower on ext4, which has no
// shared extents, and would write bytes read after the check.)
std::error_code write_cleaned(int out, const Cleaned& cleaned) {
    if (auto ec = imaging::output::write_all(out, cleaned.bytes)) return ec;
    return imaging::output::write_all(out, cleaned.tail);
}

uint32_t source_mode_bits(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return imaging::kNewOutputFileMode;
    return static_cast<uint32_t>(st.st_mode) & 0777;
}

}  // namespace

std::expected<ExifCleanResult, std::string> exif_clean_file(const ExifCleanRequest& request) {
    const imaging::Stopwatch clock;
    auto source = read_source(request.input);
    if (!source) return std::unexpected(std::move(source.error()));
    const std::span<const uint8_t> bytes = source->view();
    auto report = inspect_metadata(request.input, bytes);
    if (!report) return std::unexpected(std::move(report.error()));

    const uint64_t size_in = bytes.size();
    std::optional<ExifSkipReason> skip;
    if (request.mode == ExifCleanMode::GpsOnly && !report->has_gps) skip = ExifSkipReason::NoGpsFound;
    else if (request.mode == ExifCleanMode::All && !report->has_removable_all) skip = ExifSkipReason::AlreadyClean;
    else if (report->format == SourceFormat::Heic && request.heic_windows_policy == HeicWindowsPolicy::Skip)
        skip = ExifSkipReason::HeicWriteUnsupportedOnWindows;
    if (skip) {
        ExifCleanResult r = skipped_result(request, *report, size_in, *skip);
        r.elapsed_ms = clock.elapsed_ms();
        return r;
    }

    auto cleaned = clean_bytes(request, *report, bytes);
    if (!cleaned) return std::unexpected(std::move(cleaned.error()));

    // Nothing is written until the cleaned bytes, read back as a file would be, show no location.
    // An unchanged tail is read in place behind the new header; the location test needs no
    // header probe.
    std::expected<ExifInspectReport, std::string> check;
    if (cleaned->tail.empty()) {
        check = inspect_metadata(request.input, cleaned->bytes);
    } else {
        SplicedSource spliced(cleaned->bytes, cleaned->tail);
        check = inspect_source(request.input, spliced, std::nullopt);
    }
    if (!check) return std::unexpected("cannot check the cleaned file: " + check.error());
    if (check->has_gps) return std::unexpected(std::string(kLocationStillPresent));

    const uint32_t mode_bits = source_mode_bits(request.input);
    if (cleaned->tail.empty()) {
        source->data.reset();
        source->size = 0;
    }
    const Cleaned& out = *cleaned;
    auto placed = place_clean_output(request, report->format, cleaned->format,
                                     [&out](int fd) { return write_cleaned(fd, out); }, mode_bits);
    if (!placed) return std::unexpected(std::move(placed.error()));

    ExifCleanResult r;
    r.input = request.input;
    r.output = std::move(placed->output);
    r.overwritten = placed->overwritten;
    r.source_format = report->format;
    r.output_format = cleaned->format;
    r.bytes_in = size_in;
    r.bytes_out = cleaned->size();
    r.metadata_removed_bytes = r.bytes_in > r.bytes_out ? r.bytes_in - r.bytes_out : 0;
    r.lossless = cleaned->lossless;
    r.icc_preserved = cleaned->icc_preserved;
    r.orientation_preserved = true;
    if (cleaned->warning) r.warnings.emplace_back(cleaned->warning);
    r.elapsed_ms = clock.elapsed_ms();
    return r;
}

std::vector<ExifCleanBatchItem> run_batch_exif_clean(const std::vector<ExifCleanRequest>& requests, size_t workers,
                                                     imaging::CancelFlag cancel, const CleanEmit& emit) {
    // In place, two cleanings of one file run in list order, the second on what the first wrote; a
    // file saved as new takes a free name, and only the source itself is ever replaced.
    static const imaging::BatchTargets<ExifCleanRequest, ExifCleanResult> targets{
        [](const ExifCleanRequest& request) {
            return std::optional<imaging::BatchTarget>(imaging::BatchTarget{
                std::filesystem::path(request.output),
                request.overwrite && imaging::same_file_path(request.input, request.output)});
        },
        {},
        {}};
    return run_exif_batch<ExifCleanBatchItem>(
        requests, workers, std::move(cancel), targets,
        [](const ExifCleanRequest& request) { return exif_clean_file(request); }, emit);
}

}  // namespace morvane::exif_cleaner
