// The face-mosaic operations on the imaging core: a file is read, decoded upright with a kept
// wide-gamut profile, covered over the regions given or detected, encoded and placed; the batch
// runs that per item behind the process memory gate; the clipboard copy writes a private PNG.
#include "face_mosaic/face_mosaic_ops.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "face_mosaic/mosaic_renderer.hpp"
#include "face_mosaic/mosaic_stickers.hpp"
#include "face_mosaic/yunet_detector.hpp"
#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "imaging/batch/item_memory.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/output/unique_fd.hpp"
#include "imaging/source_file.hpp"
#include "imaging/tool_quality.hpp"

namespace morvane::face_mosaic {
namespace {

// Covers given or detected regions of a picture, for a single file, a batch, a clipboard PNG or a
// picture already in memory. The file roads share cover_file, which decodes, settles the regions
// and renders; face_mosaic_file then encodes in the requested format and places the output, while
// the clipboard road encodes a PNG and writes it under a random name. The batch runs
// face_mosaic_file once per admitted item. Errors travel back as text, and the first failing step
// ends that item. Sessions, cached detections and the detection batch's cancel flag live in the
// manager passed in.
constexpr double kMinConfidenceFloor = 0.35;
constexpr double kMinConfidenceCeiling = 0.99;

// The detector's input and output tensors beside the picture; they do not grow with it.
constexpr uint64_t kDetectorFixedBytes = uint64_t{kYunetInputSide} * kYunetInputSide * 3 * 4 * 2;

// The span borrows from the loaded image, which must stay alive until the encoder is done; it is
// empty when the image has no profile.
std::span<const uint8_t> profile_of(const imaging::LoadedImage& loaded) {
    return loaded.icc_profile ? std::span<const uint8_t>(*loaded.icc_profile) : std::span<const uint8_t>();
}

// The comparison is strict, so a picture of exactly the limit passes. It needs the decoded size
// and therefore runs after decoding, but before detection or rendering.
std::expected<void, std::string> check_pixel_limit(const imaging::RgbaImage& image) {
    if (uint64_t{image.width} * image.height > imaging::kMaxImagePixels) {
        return std::unexpected("image (" + std::to_string(image.width) + "x" + std::to_string(image.height) +
                               ") exceeds the 100 MP safety limit");
    }
    return {};
}

// What cover_file hands to the encoding step. The byte count is that of the source file as read,
// and the region count is taken after the confidence filter.
struct Covered {
    imaging::LoadedImage loaded;  // its picture is the covered one
    uint64_t bytes_in = 0;
    size_t region_count = 0;
};

// Steps 3 to 8 of a file's mosaic: read, decode, limit, (format check by the caller), regions,
// stickers, render.
std::expected<Covered, std::string> cover_file(
    const std::string& input, const MosaicGlobalStyle& style, const std::optional<std::vector<MosaicRegion>>& given,
    FaceMosaicManager& manager, const std::function<std::expected<void, std::string>(uint32_t, uint32_t)>& check) {
    const std::filesystem::path path(input);
    auto source = imaging::read_source_file(path);
    if (!source) return std::unexpected(std::move(source.error()));
    // True keeps a wide-gamut profile for the encoder to embed; detect_faces passes false for its
    // own decode.
    auto loaded = imaging::load_image_rgba(*source, true);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (auto ok = check_pixel_limit(loaded->image); !ok) return std::unexpected(std::move(ok.error()));
    // Runs before detection, so a picture too large for the output format costs no inference. The
    // clipboard road passes an empty function and skips this.
    if (check) {
        if (auto ok = check(loaded->image.width, loaded->image.height); !ok)
            return std::unexpected(std::move(ok.error()));
    }

    std::vector<MosaicRegion> regions;
    // A list that is present but empty means no regions at all; only an absent list starts
    // detection.
    if (given) {
        regions = *given;
    } else {
        // Goes by path rather than by the picture decoded above so that the cache can answer; on a
        // miss detect_faces reads and decodes the file itself.
        auto detection = detect_faces(manager, path, style.high_recall);
        if (!detection) return std::unexpected(std::move(detection.error()));
        regions = faces_to_mosaic_regions(detection->faces, face_confidence_threshold(style.min_confidence));
    }
    // Stickers load before rendering whatever the styles, so a missing file fails every style.
    auto stickers = load_custom_stickers(style, regions);
    if (!stickers) return std::unexpected(std::move(stickers.error()));

    Covered covered;
    covered.bytes_in = source->size();
    covered.region_count = regions.size();
    // The loaded image, profile and header included, moves over before rendering, so that the
    // profile stays beside the covered picture; loaded must not be read after this.
    covered.loaded = std::move(*loaded);
    covered.loaded.image = render_mosaic(std::move(covered.loaded.image), style, regions, *stickers);
    return covered;
}

// Looks at every fourth byte from index 3, the alpha of each RGBA pixel, and stops at the first
// one below 255. For two pixels those are bytes 3 and 7.
bool has_transparency(const imaging::RgbaImage& image) {
    for (size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 255) return true;
    return false;
}

// Only JPEG uses the background, so an unreadable colour text fails a JPEG and is ignored for WebP
// and PNG. Warnings are appended to the caller's list.
std::expected<std::vector<uint8_t>, std::string> encode_covered(const FaceMosaicRequest& request,
                                                                const imaging::LoadedImage& loaded,
                                                                std::vector<std::string>& warnings) {
    const uint8_t quality = imaging::clamp_tool_quality(request.quality);
    const std::span<const uint8_t> icc = profile_of(loaded);
    switch (request.format) {
        case imaging::OutputFormat::Webp: return imaging::encode_webp(loaded.image, quality, icc);
        case imaging::OutputFormat::Png: return imaging::encode_png(loaded.image, icc);
        case imaging::OutputFormat::Jpeg: break;
    }
    imaging::RgbColor background = imaging::kWhite;
    if (request.background) {
        auto parsed = imaging::parse_hex_color(*request.background);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        background = *parsed;
    }
    // Judged by the pixels, not by the format: a picture with an alpha channel that is opaque
    // throughout gets no warning.
    if (has_transparency(loaded.image)) warnings.emplace_back(face_mosaic_warnings::kAlphaFlattened);
    return imaging::encode_jpeg(imaging::flatten_onto_color(loaded.image, background), quality, icc);
}

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

// Clamps the requested value: 0.1 becomes 0.35, 0.6 stays and 1.0 becomes 0.99. NaN is caught
// first because std::clamp would return it unchanged, and faces_to_mosaic_regions, whose test
// against NaN is false, would then keep every face.
double face_confidence_threshold(double min_confidence) {
    if (std::isnan(min_confidence)) return kMinConfidenceFloor;
    return std::clamp(min_confidence, kMinConfidenceFloor, kMinConfidenceCeiling);
}

// Keeps the order of the faces, and a face exactly at the threshold stays: at 0.5 a confidence of
// 0.49 is dropped and 0.5 is kept. Region fields not copied here keep their defaults.
std::vector<MosaicRegion> faces_to_mosaic_regions(std::span<const DetectedFace> faces, double threshold) {
    std::vector<MosaicRegion> regions;
    for (const DetectedFace& face : faces) {
        if (face.confidence < threshold) continue;
        MosaicRegion region;
        region.x = face.x;
        region.y = face.y;
        region.width = face.width;
        region.height = face.height;
        region.roll_deg = face.roll_deg;
        regions.push_back(std::move(region));
    }
    return regions;
}

std::expected<FaceMosaicResult, std::string> face_mosaic_file(const FaceMosaicRequest& request,
                                                              FaceMosaicManager& manager) {
    const imaging::Stopwatch clock;
    const std::filesystem::path input(request.input), output(request.output);
    // Refused before the input is read, and whatever the overwrite flag says, because placing the
    // output would replace the source.
    if (imaging::same_file_path(input, output)) return std::unexpected(std::string(kSameFileRefusal));
    // A NUL or a folder as the output is refused before any decoding or detection is spent on it.
    if (auto ok = imaging::check_output_path(output); !ok) return std::unexpected(std::move(ok.error()));

    auto covered = cover_file(request.input, request.global_style, request.regions, manager,
                              [&](uint32_t width, uint32_t height) {
                                  return imaging::check_output_dimensions(request.format, width, height);
                              });
    if (!covered) return std::unexpected(std::move(covered.error()));

    FaceMosaicResult result;
    result.input = request.input;
    result.source_format = covered->loaded.header.format;
    result.format = request.format;
    result.bytes_in = covered->bytes_in;
    result.width = covered->loaded.image.width;
    result.height = covered->loaded.image.height;
    result.region_count = covered->region_count;
    // Finding nothing to cover is not a failure: the picture is still encoded and written, and the
    // warning tells the caller that it is uncovered.
    if (covered->region_count == 0) result.warnings.emplace_back(face_mosaic_warnings::kNoRegionsApplied);
    // Must follow the result's other warnings only in order of listing; an encoding error here
    // leaves no output, since placement comes after it.
    auto bytes = encode_covered(request, covered->loaded, result.warnings);
    if (!bytes) return std::unexpected(std::move(bytes.error()));

    auto written = imaging::unique_output_path(output, *bytes, request.overwrite);
    if (!written) return std::unexpected(std::move(written.error()));
    // The path reported is the one the placement answered with, not the one requested.
    result.output = imaging::lossy_utf8(written->native());
    result.bytes_out = bytes->size();
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

std::size_t face_mosaic_worker_count() noexcept { return imaging::batch_worker_count(imaging::BatchTool::face_mosaic); }

// Estimates the item's memory from the image header, before the batch decodes anything. The 4
// bytes per pixel added to the encoder's share are one more RGBA picture, 48 MB for 12 million
// pixels. The detector's fixed part is counted even when the request brings its own regions.
uint64_t face_mosaic_item_bytes(const FaceMosaicRequest& request) {
    return imaging::item_memory_bytes(std::filesystem::path(request.input), [&](const imaging::ImageHeader& header) {
        // The rendered copy sits beside the decoded picture until the encoder's road begins.
        return imaging::ItemWork{imaging::encode_bytes_per_pixel(request.format, header.has_alpha) + 4,
                                 kDetectorFixedBytes};
    });
}

// Each item first obtains a memory permit sized by face_mosaic_item_bytes and then runs
// face_mosaic_file, so one item's error becomes that item's result text. The targets object is
// static and its callback captures nothing, so it holds no reference to the arguments of the call
// that first made it.
std::expected<std::vector<FaceMosaicBatchItem>, std::string> face_mosaic_images_job(
    std::span<const FaceMosaicRequest> requests, FaceMosaicManager& manager, const imaging::CancelFlag& cancel,
    const FaceMosaicProgress& progress, std::size_t workers) {
    // Only the gate answers "cancelled" (rendering never looks at the flag): an item still waiting
    // there when the flag is set counts as cancelled, like one not yet started.
    static const auto targets = imaging::output_batch_targets<FaceMosaicRequest, FaceMosaicResult>(
        [](FaceMosaicResult& earlier, FaceMosaicResult& later, const imaging::BatchReplacement&) {
            // Both results are marked: the earlier item did succeed, but its file has since been
            // replaced by the later item's.
            earlier.warnings.emplace_back(face_mosaic_warnings::kOutputReplaced);
            later.warnings.emplace_back(face_mosaic_warnings::kReplacedEarlierOutput);
        });
    return imaging::run_batch(
        requests, workers, cancel, imaging::batch_failure_cancel_rule(imaging::BatchTool::face_mosaic), targets,
        [&](const FaceMosaicRequest& request) -> std::expected<FaceMosaicResult, std::string> {
            // Held until the item's result is made: by then its pictures and encodings are gone.
            const imaging::MemoryPermit permit =
                imaging::MemoryGate::process().admit(face_mosaic_item_bytes(request), cancel);
            // Without a permit face_mosaic_file is not entered, so nothing is rendered or written
            // for the item.
            if (!permit) return std::unexpected(std::string("cancelled"));
            return face_mosaic_file(request, manager);
        },
        [&progress](const FaceMosaicBatchItem& item) {
            // Calling an empty std::function throws, so a caller that wants no progress may pass
            // an empty one.
            if (progress) progress(item);
        });
}

// PNG keeps the alpha channel, so no background is needed, and there is no warning list: a picture
// without regions comes back as a plain PNG with no notice.
std::expected<std::vector<uint8_t>, std::string> render_face_mosaic_png(const FaceMosaicCopyRequest& request,
                                                                        FaceMosaicManager& manager) {
    auto covered = cover_file(request.input, request.global_style, request.regions, manager, {});
    if (!covered) return std::unexpected(std::move(covered.error()));
    return imaging::encode_png(covered->loaded.image, profile_of(covered->loaded));
}

// Fills 16 bytes from the kernel's generator and writes them as lower-case hex. getrandom may be
// interrupted or return fewer bytes than asked, so the loop continues from what is already filled.
std::expected<std::string, std::string> random_uuid_v4() {
    std::array<uint8_t, 16> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        filled += size_t(got);
    }
    // Only the high bits are fixed here and below, which leaves 122 random bits: 0xAB in byte 6
    // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits
        // and 4 hyphens fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

// Renders first, so a failed picture creates neither folder nor file. On success the file stays on
// disk and the caller receives its path; nothing here deletes it later.
std::expected<std::filesystem::path, std::string> face_mosaic_copy_job(const FaceMosaicCopyRequest& request,
                                                                       const std::filesystem::path& clipboard_dir,
                                                                       FaceMosaicManager& manager) {
    auto png = render_face_mosaic_png(request, manager);
    if (!png) return std::unexpected(std::move(png.error()));

    std::error_code failed;
    // A folder that already exists is not an error, so repeated copies can share it.
    std::filesystem::create_directories(clipboard_dir, failed);
    if (failed) return std::unexpected("cannot create clipboard temp dir: " + failed.message());

    const std::string write_failure = "cannot write clipboard temp png: ";
    auto uuid = random_uuid_v4();
    if (!uuid) return std::unexpected(write_failure + uuid.error());
    const std::filesystem::path file = clipboard_dir / ("copy-" + *uuid + ".png");
    // Create-new: an existing file of that name (or a link planted there) is never written through.
    imaging::output::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(write_failure + errno_text(errno));
    size_t done = 0;
    while (done < png->size()) {
        // write may accept only part of the data; the next round continues at the first byte not
        // yet written.
        const ssize_t wrote = ::write(fd.get(), png->data() + done, png->size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            // Saved before the file is removed, because that call can change errno and the message
            // would then name the wrong cause.
            const int error = errno;
            std::filesystem::remove(file, failed);
            return std::unexpected(write_failure + errno_text(error));
        }
        done += size_t(wrote);
    }
    // release gives up ownership, so the descriptor is not closed a second time on return. The
    // result is checked because some file systems report a failed write only at close.
    if (::close(fd.release()) != 0) {
        const int error = errno;
        std::filesystem::remove(file, failed);
        return std::unexpected(write_failure + errno_text(error));
    }
    return file;
}

// Works on a picture in memory with no file behind it, so there is no cache key and detection runs
// on each call. The picture passed in is left unchanged.
std::expected<imaging::RgbaImage, std::string> face_mosaic_apply_step(const imaging::RgbaImage& image,
                                                                      const MosaicGlobalStyle& style,
                                                                      FaceMosaicManager& manager) {
    auto faces = detect_faces_in_image(manager, image, style.high_recall);
    if (!faces) return std::unexpected(std::move(faces.error()));
    const std::vector<MosaicRegion> regions =
        faces_to_mosaic_regions(*faces, face_confidence_threshold(style.min_confidence));
    // Returns a copy before stickers are loaded, so a missing sticker file does not fail a picture
    // without faces here, whereas cover_file loads them in any case.
    if (regions.empty()) return image;
    auto stickers = load_custom_stickers(style, regions);
    if (!stickers) return std::unexpected(std::move(stickers.error()));
    return render_mosaic(image, style, regions, *stickers);
}

std::expected<std::vector<FaceDetectBatchItem>, std::string> face_detect_batch_job(
    FaceMosaicManager& manager, std::span<const std::string> paths, std::optional<bool> high_recall,
    const FaceDetectProgress& progress) {
    // The guard lives until the function returns, so the batch stays registered throughout:
    // cancel_detect can reach it and evict_idle leaves the session alone.
    auto guard = manager.begin_detect_batch();
    if (!guard) return std::unexpected(std::move(guard.error()));
    std::vector<FaceDetectBatchItem> items;
    items.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        FaceDetectBatchItem item;
        item.index = i;
        item.path = paths[i];
        // The flag is looked at between files, so a detection already running finishes. Each
        // remaining path still gets an item: with five paths and a cancel during index 1, items 0
        // and 1 carry their outcome and 2 to 4 are marked cancelled.
        if (imaging::cancel_requested(guard->flag())) {
            item.cancelled = true;
        } else {
            auto detection = detect_faces(manager, std::filesystem::path(paths[i]), high_recall);
            // A failed file puts its text in its own item and the batch goes on with the next
            // path.
            if (detection) item.detection = std::move(*detection);
            else item.error = std::move(detection.error());
        }
        // Must come before the move below, which would leave the callback an emptied item.
        if (progress) progress(item);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace morvane::face_mosaic
