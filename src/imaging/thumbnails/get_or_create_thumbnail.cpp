// A preview on request: a cache hit costs a stat and an existence check; a miss loads the picture
// (JPEG at a reduced DCT scale when it is shrunk a lot), shrinks it, encodes it and moves it into
// place through a temporary file of its own.
#include "imaging/thumbnails/thumbnails.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/path_text.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/file_retry.hpp"
#include "imaging/output/unique_fd.hpp"
#include "imaging/source_file.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;
using output::UniqueFd;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

bool is_gif_name(const fs::path& path) {
    const std::string ext = path.extension().string();  // ".gif", or empty
    if (ext.size() != 4) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(ext[1]) == 'g' && lower(ext[2]) == 'i' && lower(ext[3]) == 'f';
}

bool is_existing_regular_file(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// round(side x scale) half away from zero, within 1..4294967295 (a short side never vanishes).
uint32_t scaled_side(uint32_t side, double scale) {
    const double v = std::round(double(side) * scale);
    if (!(v >= 1.0)) return 1;
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The preview's size for an upright picture, or nothing when it already fits the edge.
std::optional<Size> shrunk_size(uint32_t width, uint32_t height, uint32_t edge) {
    const uint32_t longer = std::max(width, height);
    if (longer <= edge) return std::nullopt;
    const double scale = double(edge) / double(longer);
    return Size{scaled_side(width, scale), scaled_side(height, scale)};
}

int64_t now_nanoseconds() {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::max<int64_t>(0, since.count());
}

// A new ".<key>.<nanoseconds>.tmp" holding `bytes`. Names are opened create-new: a writer that
// meets another's name (same nanosecond, or a clock that moved back) takes the next number.
std::expected<fs::path, std::string> write_temp_file(const fs::path& dir, const std::string& key,
                                                     std::span<const uint8_t> bytes) {
    constexpr int kAttempts = 1000;
    int64_t stamp = now_nanoseconds();
    int error = EEXIST;
    for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt, ++stamp) {
        const fs::path temp = dir / ("." + key + "." + std::to_string(stamp) + ".tmp");
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd) {
            error = errno;
            continue;
        }
        std::error_code ec = output::write_all(fd.get(), bytes);
        if (!ec) ec = fd.close();
        if (!ec) return temp;
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected("cannot write thumbnail cache: " + ec.message());
    }
    return std::unexpected("cannot write thumbnail cache: " + errno_text(error));
}

}  // namespace

std::expected<fs::path, std::string> get_or_create_thumbnail(const fs::path& source, const fs::path& cache_dir,
                                                             uint32_t requested_edge) {
    if (auto text = check_path_text(source.native()); !text) return std::unexpected(text.error());
    const uint32_t edge = clamp_thumbnail_edge(requested_edge);
    const std::string shown = source.string();

    struct stat st{};
    if (::stat(source.c_str(), &st) != 0) return std::unexpected("cannot stat " + shown + ": " + errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected("not a file: " + shown);
    if (is_gif_name(source)) return source;

    const ThumbnailSourceStamp stamp{uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
    auto key = thumbnail_cache_key(source, stamp, edge);
    if (!key) return std::unexpected(key.error());
    const fs::path jpeg_target = cache_dir / (*key + ".jpg");
    if (is_existing_regular_file(jpeg_target)) return jpeg_target;
    const fs::path png_target = cache_dir / (*key + ".png");
    if (is_existing_regular_file(png_target)) return png_target;

    auto header = probe_image_file(source);
    if (!header) return std::unexpected(header.error());
    const bool web_format = header->format == SourceFormat::Jpeg || header->format == SourceFormat::Png ||
                            header->format == SourceFormat::Webp;
    if (web_format && header->width > 0 && header->height > 0 && std::max(header->width, header->height) <= edge &&
        header->orientation == 1)
        return source;

    auto bytes = read_source_file(source);
    if (!bytes) return std::unexpected(bytes.error());
    // A JPEG shrunk a lot is decoded at a DCT scale that still leaves at least twice the preview's
    // sides, which the bilinear pass then brings down; other formats decode in full either way.
    std::expected<LoadedImage, std::string> loaded;
    if (const auto planned = shrunk_size(header->width, header->height, edge)) {
        const uint32_t min_w = uint32_t(std::min<uint64_t>(uint64_t{planned->width} * 2, header->width));
        const uint32_t min_h = uint32_t(std::min<uint64_t>(uint64_t{planned->height} * 2, header->height));
        loaded = load_image_rgba_reduced(*bytes, false, min_w, min_h);
    } else {
        loaded = load_image_rgba(*bytes, false);
    }
    if (!loaded) return std::unexpected(loaded.error());
    bytes->clear();
    bytes->shrink_to_fit();

    RgbaImage& image = loaded->image;
    if (image.width == 0 || image.height == 0) return std::unexpected(std::string("thumbnail has zero dimensions"));
    // The preview's size comes from the picture's full upright size; only a JPEG may have been
    // decoded smaller, and its header gives that size. (A reduced decode always leaves more than
    // the edge on the longer side, so a picture that needs no shrinking was decoded in full.)
    const bool jpeg = loaded->header.format == SourceFormat::Jpeg;
    const uint32_t full_w = jpeg ? loaded->header.width : image.width;
    const uint32_t full_h = jpeg ? loaded->header.height : image.height;
    if (const auto target = shrunk_size(full_w, full_h, edge)) {
        auto resized = resize_thumbnail(image, target->width, target->height);
        if (!resized) return std::unexpected(resized.error());
        image = std::move(*resized);
    }

    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) return std::unexpected("cannot create thumbnail cache dir: " + ec.message());

    bool transparent = false;
    for (size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] < 255) {
            transparent = true;
            break;
        }
    }
    auto encoded = transparent ? encode_png(image) : encode_jpeg(flatten_onto_white(image), kThumbnailJpegQuality);
    if (!encoded) return std::unexpected(encoded.error());
    const fs::path& target = transparent ? png_target : jpeg_target;

    auto temp = write_temp_file(cache_dir, *key, *encoded);
    if (!temp) return std::unexpected(temp.error());
    if (auto moved = retry_file_op(*temp, target); !moved) {
        std::error_code ignored;
        fs::remove(*temp, ignored);
        return std::unexpected("cannot write thumbnail cache: " + moved.error());
    }
    return target;
}

}  // namespace morvane::imaging
