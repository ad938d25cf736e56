/*
 * Loads a device's frame and mask from WebP files and derives what a render needs beside them: the
 * solid silhouette and the safe inset at the top of the screen. A request first asks the cache
 * with the files' current stamps; on a miss both files are read, checked for size, decoded and
 * compared in size, and the finished set is inserted and returned. Stamps are taken again from the
 * opened files, so a cache entry describes the bytes it was made from. The cache is the state
 * shared between calls, and it is not locked during decoding, so two renders may decode the same
 * device at once and the later insertion replaces the earlier.
 */
#include "imaging/resample/fp_contract_off.hpp"

#include "mockup/frame_assets.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "imaging/codecs/webp_codec.hpp"
#include "imaging/source_file.hpp"

namespace morvane::mockup {

namespace {

// A negative size counts as 0. The time is seconds and nanoseconds joined in one number: 2 s and 5
// ns give 2'000'000'005.
FileStamp stamp_of(const struct stat& st) {
    return {st.st_size > 0 ? uint64_t(st.st_size) : 0,
            int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + int64_t(st.st_mtim.tv_nsec)};
}

// None when stat fails. The cache look-up then accepts the stored stamp, so a frame decoded
// earlier can still be served after its file is gone.
std::optional<FileStamp> stamp_of_path(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

struct ReadFile {
    std::vector<uint8_t> bytes;
    std::optional<FileStamp> stamp;  ///< of the descriptor the bytes came from
};

std::expected<ReadFile, std::string> read_whole(const std::filesystem::path& path) {
    auto opened = imaging::open_user_file(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    ReadFile out;
    // Asked of the open descriptor and before the read. A path replaced meanwhile cannot pair one
    // file's stamp with another's bytes, and a file written to during the read tends to show a
    // newer time at the next look-up. If fstat fails the stamp stays none, which matches no
    // stamped look-up.
    if (struct stat st {}; ::fstat(opened->fd.get(), &st) == 0) out.stamp = stamp_of(st);
    auto bytes = imaging::read_opened_file(*opened);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out.bytes = std::move(*bytes);
    return out;
}

// The picture's size from its header, refused above kMaxFramePixels before anything is decoded.
std::expected<void, std::string> check_picture_size(std::span<const uint8_t> bytes) {
    auto header = imaging::codecs::webp_read_header(bytes);
    if (!header) return std::unexpected(std::move(header.error()));
    // Multiplied in 64 bits so that large header values cannot wrap below the limit. 8000x5000 is
    // exactly 40'000'000 and passes; 8000x5001 is refused.
    if (uint64_t{header->width} * header->height > kMaxFramePixels)
        return std::unexpected("the picture is " + std::to_string(header->width) + "x" +
                               std::to_string(header->height) + ", above the limit of " +
                               std::to_string(kMaxFramePixels) + " pixels");
    return {};
}

std::expected<imaging::RgbaImage, std::string> decode_picture(std::span<const uint8_t> bytes) {
    if (auto size = check_picture_size(bytes); !size) return std::unexpected(std::move(size.error()));
    return imaging::codecs::webp_decode_rgba(bytes);
}

// Rec. 709 luma of each pixel, alpha ignored.
std::vector<uint8_t> grey_of(const imaging::RgbaImage& image) {
    std::vector<uint8_t> grey(size_t(image.width) * image.height);
    const uint8_t* px = image.pixels.data();
    for (size_t i = 0; i < grey.size(); ++i, px += 4) {
        // The weights add up to 1, so white gives about 255; adding 0.5 rounds, and the cap keeps
        // the result within a byte. Pure green gives 0.7152 * 255 = 182.4, stored as 182.
        const float y = 0.2126f * float(px[0]) + 0.7152f * float(px[1]) + 0.0722f * float(px[2]);
        grey[i] = uint8_t(std::min(y + 0.5f, 255.0f));
    }
    return grey;
}

}  // namespace

// Copies the alpha, floods the clear area inwards from the border, then fills the clear pixels the
// flood did not reach. A 3x3 opaque ring with a clear centre queues nothing, so the centre becomes
// 255. An opening joined to the border by clear pixels is flooded and stays clear.
std::vector<uint8_t> frame_silhouette(const imaging::RgbaImage& frame) {
    const size_t w = frame.width, h = frame.height, n = w * h;
    std::vector<uint8_t> silhouette(n);
    const uint8_t* px = frame.pixels.data();
    for (size_t i = 0; i < n; ++i) silhouette[i] = px[i * 4 + 3];
    if (n == 0) return silhouette;

    // Marks of the clear pixels reached from the border; one FIFO queue of pixel indices, each
    // pixel queued at most once.
    std::vector<uint8_t> reached(n, 0);
    // 32-bit indices suffice for frames within kMaxFramePixels and halve the queue's memory
    // against size_t on 64-bit platforms.
    std::vector<uint32_t> queue;
    size_t head = 0;
    // Marks a pixel when it is queued, not when it is processed; otherwise several neighbours
    // could queue it again.
    const auto reach = [&](size_t i) {
        if (reached[i] || silhouette[i] > kClearAlpha) return;
        reached[i] = 1;
        queue.push_back(uint32_t(i));
    };
    // The four edges seed the flood. Corners are offered twice, and the mark drops the second
    // offer.
    for (size_t x = 0; x < w; ++x) reach(x);
    for (size_t x = 0; x < w; ++x) reach((h - 1) * w + x);
    for (size_t y = 0; y < h; ++y) reach(y * w);
    for (size_t y = 0; y < h; ++y) reach(y * w + w - 1);
    while (head < queue.size()) {
        const size_t i = queue[head++];
        const size_t x = i % w, y = i / w;
        // The column tests stop the flood from wrapping between rows: at width 5, index 5 is the
        // start of row 1, and index 4 is the far end of row 0.
        if (x > 0) reach(i - 1);
        if (x + 1 < w) reach(i + 1);
        if (y > 0) reach(i - w);
        if (y + 1 < h) reach(i + w);
        // The processed front is dropped now and then, so the queue holds about the fill's front.
        if (head >= (size_t(1) << 20) && head * 2 >= queue.size()) {
            // At least half the queue is dropped, so no more entries are moved than were processed
            // since the last drop, and the total cost stays linear.
            queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(head));
            head = 0;
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (!reached[i] && silhouette[i] <= kClearAlpha) silhouette[i] = 255;
    return silhouette;
}

ScreenSafeInsets detect_notch_inset(const imaging::RgbaImage& frame, const ScreenRect& screen) {
    // Besides empty screens, this rules out an origin beyond the frame, which would make the
    // unsigned subtractions below wrap.
    if (screen.width == 0 || screen.height == 0 || screen.x >= frame.width || screen.y >= frame.height) return {};
    const uint32_t hv = std::min(screen.height, frame.height - screen.y);
    // At least one row is scanned: 1000 visible rows give 140, while 3 give 0.42, rounded to 0 and
    // raised to 1.
    const uint32_t depth = std::min(hv, uint32_t(std::max(std::lround(float(hv) * 0.14f), 1L)));
    const uint32_t wv = std::min(screen.width, frame.width - screen.x);
    // With x = 100 and 400 visible columns, the scan covers columns 200 up to but not including
    // 400, which leaves out rounded screen corners.
    const uint64_t from = uint64_t{screen.x} + uint64_t(std::lround(float(wv) * 0.25f));
    const uint64_t to = std::min(uint64_t{screen.x} + uint64_t(std::lround(float(wv) * 0.75f)),
                                 uint64_t{screen.x} + wv);
    if (from >= to) return {};
    uint32_t top = 0;
    for (uint32_t r = 0; r < depth; ++r) {
        const uint8_t* row = frame.pixels.data() + (uint64_t{screen.y} + r) * frame.width * 4;
        for (uint64_t x = from; x < to; x += 2) {
            if (row[x * 4 + 3] > 128) {
                // Later rows overwrite this, so the deepest opaque row counts even with clear rows
                // above it: an island on rows 10 to 39 gives 40.
                top = r + 1;
                break;
            }
        }
    }
    return {top, 0, 0, 0};
}

std::expected<std::shared_ptr<const FrameAssets>, std::string> decode_frame_assets(
    FrameAssetCache& cache, const std::filesystem::path& frame_path, const std::filesystem::path& mask_path,
    std::string_view frame_key, std::string_view mask_key, const ScreenRect& screen,
    const std::optional<ScreenSafeInsets>& safe_insets) {
    try {
        FrameCacheKey key{{std::string(frame_key), frame_path.string(), stamp_of_path(frame_path)},
                          {std::string(mask_key), mask_path.string(), stamp_of_path(mask_path)}};
        if (auto cached = cache.find(key)) return cached;

        auto frame_file = read_whole(frame_path);
        if (!frame_file) return std::unexpected("cannot read device frame " + frame_path.string() + ": " + frame_file.error());
        auto mask_file = read_whole(mask_path);
        if (!mask_file) return std::unexpected("cannot read device mask " + mask_path.string() + ": " + mask_file.error());
        // The entry is stamped as the bytes were read, so a file replaced meanwhile is read again.
        key.frame.stamp = frame_file->stamp;
        key.mask.stamp = mask_file->stamp;

        auto frame = decode_picture(frame_file->bytes);
        if (!frame) return std::unexpected("cannot decode device frame WebP: " + frame.error());
        // Swapping with an empty vector releases the memory, which clear() need not do, before the
        // mask is decoded.
        std::vector<uint8_t>().swap(frame_file->bytes);
        std::vector<uint8_t> mask;
        uint32_t mask_width = 0, mask_height = 0;
        {
            // The block ends the four-byte mask picture's life once its grey copy exists, before
            // the silhouette is allocated.
            auto mask_rgba = decode_picture(mask_file->bytes);
            if (!mask_rgba) return std::unexpected("cannot decode device mask WebP: " + mask_rgba.error());
            std::vector<uint8_t>().swap(mask_file->bytes);
            mask_width = mask_rgba->width;
            mask_height = mask_rgba->height;
            mask = grey_of(*mask_rgba);
        }
        if (mask_width != frame->width || mask_height != frame->height)
            return std::unexpected("device mask dimensions " + std::to_string(mask_width) + "x" +
                                   std::to_string(mask_height) + " do not match frame " +
                                   std::to_string(frame->width) + "x" + std::to_string(frame->height));

        auto assets = std::make_shared<FrameAssets>();
        // Silhouette and insets are computed from the frame, so both must come before it is moved
        // into the assets.
        assets->silhouette = frame_silhouette(*frame);
        assets->safe_insets = safe_insets ? *safe_insets : detect_notch_inset(*frame, screen);
        assets->frame = std::move(*frame);
        assets->mask = std::move(mask);
        assets->screen = screen;
        std::shared_ptr<const FrameAssets> shared = std::move(assets);
        // The last step, reached after every check has passed. The caller gets its pointer even
        // when the cache is bypassed or drops the entry later.
        cache.insert(key, shared);
        return shared;
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("cannot allocate the decoded device frame"));
    }
}

}  // namespace morvane::mockup
