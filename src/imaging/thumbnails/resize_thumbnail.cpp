// The preview's resample: bilinear (a triangle area filter when shrinking) with colour weighted by
// alpha, so transparent pixels lend no colour to the edges of a cut-out.
#include "imaging/thumbnails/thumbnails.hpp"

#include "imaging/resample/resample.hpp"

namespace morvane::imaging {

std::expected<RgbaImage, std::string> resize_thumbnail(const RgbaImage& image, uint32_t width, uint32_t height) {
    if (image.width == width && image.height == height) return image;
    auto view = wrap_rgba(image);
    if (!view) return std::unexpected("cannot wrap thumbnail source: " + view.error());
    ResizeOptions options;
    options.premultiply_alpha = true;
    auto pixels = resample_pixels(*view, width, height, ResampleKernel::Bilinear, options);
    if (!pixels) return std::unexpected("cannot resize thumbnail: " + pixels.error());
    if (pixels->size() < RgbaImage::byte_size(width, height))
        return std::unexpected(std::string("cannot build thumbnail RGBA buffer"));
    pixels->resize(size_t(RgbaImage::byte_size(width, height)));
    return RgbaImage{width, height, std::move(*pixels)};
}

}  // namespace morvane::imaging
