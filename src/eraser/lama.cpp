/*
 * Fills the masked pixels of one image window with the network's answer and blends that answer
 * into the picture. run_lama flattens the window over white, grows the hole, pads both to a square
 * and scales them to the network's side; infer turns them into tensors and the output back into
 * bytes. The answer is then scaled back for the area around the hole only and mixed in by a weight
 * that fades away from the hole. The picture is first written after the last step that can fail,
 * so an error leaves it as it was.
 */
#include "eraser/lama.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "inference/session.hpp"
#include "inference/tensor.hpp"

namespace morvane::eraser {

namespace {

using imaging::PixelRect;

constexpr size_t kPlane = size_t{kLamaSide} * kLamaSide;
constexpr size_t kOutputValues = 3 * kPlane;
constexpr float kInv255 = 1.0f / 255.0f;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

int find_named(std::span<const std::string> names, std::string_view wanted) {
    for (size_t i = 0; i < names.size(); ++i)
        if (equals_ignoring_ascii_case(names[i], wanted)) return static_cast<int>(i);
    return -1;
}

int first_other(std::span<const std::string> names, int taken) {
    for (size_t i = 0; i < names.size(); ++i)
        if (static_cast<int>(i) != taken) return static_cast<int>(i);
    return -1;
}

// Mirrors an index about the borders without repeating the border pixel.
uint32_t reflect(int64_t i, uint32_t n) {
    // A single pixel would make the period 0, and the remainder below would divide by zero.
    if (n <= 1) return 0;
    // For n = 4 the period is 6: index -1 wraps to 5 and folds to 1, and index 4 folds to 2. Any
    // distance works, so a margin wider than the picture keeps bouncing between its borders.
    const int64_t period = 2 * (int64_t{n} - 1);
    i %= period;
    if (i < 0) i += period;
    if (i >= n) i = period - i;
    return static_cast<uint32_t>(i);
}

// The smallest rectangle holding every non-zero byte of a width x height plane; none when all are 0.
std::optional<PixelRect> bounding_box(std::span<const uint8_t> plane, uint32_t width, uint32_t height) {
    // `left` starts past the last column and `right` at the first, so in a plane with no set byte
    // they stay crossed, which is the test for "none" below.
    uint32_t left = width, right = 0, top = height, bottom = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = plane.data() + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x) {
            if (!row[x]) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = y;
        }
    }
    if (left > right) return std::nullopt;
    return PixelRect{left, top, right - left + 1, bottom - top + 1};
}

// The rectangle grown by `margin` on every side, cut to a width x height plane.
PixelRect expanded(PixelRect r, uint32_t margin, uint32_t width, uint32_t height) {
    // Comparing before subtracting keeps the unsigned coordinate from wrapping round near the left
    // and top edges; the far edges are summed in 64 bits for the same reason.
    const uint32_t x0 = r.x > margin ? r.x - margin : 0;
    const uint32_t y0 = r.y > margin ? r.y - margin : 0;
    const uint64_t x1 = std::min<uint64_t>(uint64_t{r.x} + r.width + margin, width);
    const uint64_t y1 = std::min<uint64_t>(uint64_t{r.y} + r.height + margin, height);
    return PixelRect{x0, y0, uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

std::vector<uint8_t> crop_plane(std::span<const uint8_t> plane, uint32_t width, PixelRect box) {
    std::vector<uint8_t> out(size_t{box.width} * box.height);
    for (uint32_t y = 0; y < box.height; ++y)
        std::copy_n(plane.data() + size_t{box.y + y} * width + box.x, box.width, out.data() + size_t{y} * box.width);
    return out;
}

// dilate_mask over the whole plane, computed inside `box` (which holds every pixel the result can set).
std::vector<uint8_t> dilate_within(std::span<const uint8_t> plane, uint32_t width, uint32_t height, uint32_t r,
                                   PixelRect box) {
    std::vector<uint8_t> out(size_t{width} * height, 0);
    if (box.width == 0 || box.height == 0) return out;
    // Growing the crop alone gives the whole plane's result, because no set byte lies outside the
    // box and none can spread beyond it.
    const std::vector<uint8_t> grown = dilate_mask(crop_plane(plane, width, box), box.width, box.height, r);
    for (uint32_t y = 0; y < box.height; ++y)
        std::copy_n(grown.data() + size_t{y} * box.width, box.width, out.data() + size_t{box.y + y} * width + box.x);
    return out;
}

// Halves round up. Clamping first keeps the cast in range: 255 becomes 255.5 and floors back to
// 255. A NaN would pass through the clamp, so network values are checked for finiteness before
// they get here.
uint8_t round_byte(float v) { return static_cast<uint8_t>(std::floor(std::clamp(v, 0.0f, 255.0f) + 0.5f)); }

// The network's answer as 512 x 512 RGB bytes, or the output texts.
struct NetworkInput {
    std::vector<uint8_t> colours;  // 512 x 512 x 3
    std::vector<uint8_t> hole;     // 512 x 512
};

std::expected<std::vector<uint8_t>, std::string> infer(const inference::Session& session, const NetworkInput& in) {
    std::vector<float> image(kOutputValues, 0.0f);
    std::vector<float> mask(kPlane, 0.0f);
    // Whether every known byte is at most 1: a window that dark cannot tell 0..1 from 0..255 answers.
    bool known = false;
    bool dark = true;
    for (size_t i = 0; i < kPlane; ++i) {
        if (in.hole[i] != 0) {
            // The colours of a hole pixel stay 0 in the image tensor, so the network never sees
            // what is being erased.
            mask[i] = 1.0f;
            continue;
        }
        known = true;
        for (size_t c = 0; c < 3; ++c) {
            const uint8_t v = in.colours[i * 3 + c];
            dark = dark && v <= 1;
            image[c * kPlane + i] = static_cast<float>(v) * kInv255;
        }
    }
    const LamaInputs names = choose_lama_inputs(session.input_names());
    const auto type_of = [&](int index) {
        // An input the model does not name has index -1 and is built as float.
        return index >= 0 ? session.input_types()[static_cast<size_t>(index)] : ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    };
    const std::array<int64_t, 4> image_shape = {1, 3, kLamaSide, kLamaSide};
    const std::array<int64_t, 4> mask_shape = {1, 1, kLamaSide, kLamaSide};
    auto image_tensor = inference::create_input_tensor(image, image_shape, type_of(names.image_index));
    if (!image_tensor) return std::unexpected("failed creating LaMa image tensor: " + image_tensor.error());
    auto mask_tensor = inference::create_input_tensor(mask, mask_shape, type_of(names.mask_index));
    if (!mask_tensor) return std::unexpected("failed creating LaMa mask tensor: " + mask_tensor.error());
    // These entries point into `names` and the two tensors, which must all outlive the run.
    const std::array<inference::TensorInput, 2> inputs = {inference::TensorInput{names.image.c_str(), image_tensor->get()},
                                                          inference::TensorInput{names.mask.c_str(), mask_tensor->get()}};
    // Checked before first(1), which must not be called on an empty list.
    if (session.output_names().empty()) {
        return std::unexpected(std::string("failed extracting LaMa output tensor: the model has no outputs"));
    }
    auto outputs = session.run(inputs, std::span(session.output_names()).first(1));
    if (!outputs) return std::unexpected("LaMa inference failed: " + outputs.error());
    if (outputs->empty() || !(*outputs)[0].value) {
        return std::unexpected(std::string("failed extracting LaMa output tensor: no output value"));
    }
    auto view = inference::read_float_tensor(*(*outputs)[0].value);
    if (!view) return std::unexpected("failed extracting LaMa output tensor: " + view.error());
    const auto& shape = view->shape;
    // The batch size is left unchecked; only the first picture's values are read further down.
    if (shape.size() != 4 || shape[1] != 3 || shape[2] != kLamaSide || shape[3] != kLamaSide) {
        return std::unexpected("unexpected LaMa output shape: " + inference::format_shape(shape));
    }
    if (view->values.size() < kOutputValues) {
        return std::unexpected("unexpected LaMa output length " + std::to_string(view->values.size()) + " (expected " +
                               std::to_string(kOutputValues) + ")");
    }
    const std::span<const float> values = view->values.first(kOutputValues);
    // A NaN or infinity would upset both the search for the largest value and the conversion to
    // bytes.
    if (!inference::all_finite(values)) return std::unexpected(std::string("LaMa output contains non-finite values"));
    // The answer's range is judged from its largest value. With ordinary known pixels a peak of
    // 0.98 means a factor of 255, so 0.5 becomes byte 128, while a peak of 250 is taken as bytes
    // already. When the whole square is hole, `known` is false and a small peak still reads as
    // 0..1.
    const float largest = std::max(0.0f, *std::ranges::max_element(values));
    // At most 1.5 reads as 0..1, unless the known pixels are all black: then a 0..255 answer looks
    // the same, and reading it as 0..1 would turn the black into bright noise.
    const float scale = largest <= 1.5f && !(known && dark) ? 255.0f : 1.0f;
    std::vector<uint8_t> rgb(kOutputValues);
    for (size_t i = 0; i < kPlane; ++i)
        for (size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = round_byte(values[c * kPlane + i] * scale);
    return rgb;
}

}  // namespace

// Centres the picture in a square of its longer side and fills the margins by reflection. A 6 x 4
// picture gets one row above and one below, so the square's rows come from source rows 1, 0, 1, 2,
// 3, 2. With an odd difference the extra line falls at the right or bottom.
std::vector<uint8_t> mirror_to_square(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                      uint32_t channels) {
    const uint32_t side = std::max(width, height);
    const uint32_t ox = (side - width) / 2;
    const uint32_t oy = (side - height) / 2;
    std::vector<uint8_t> square(size_t{side} * side * channels);
    std::vector<uint32_t> columns(side);
    for (uint32_t x = 0; x < side; ++x) columns[x] = reflect(int64_t{x} - ox, width);
    for (uint32_t y = 0; y < side; ++y) {
        const uint8_t* from = pixels.data() + size_t{reflect(int64_t{y} - oy, height)} * width * channels;
        uint8_t* to = square.data() + size_t{y} * side * channels;
        for (uint32_t x = 0; x < side; ++x) std::copy_n(from + size_t{columns[x]} * channels, channels, to + size_t{x} * channels);
    }
    return square;
}

// Sets each pixel that has a set byte within r columns and r rows, so one set byte with r = 2
// becomes a 5 x 5 square. Splitting this into a row pass and a column pass with sliding counts
// keeps the cost the same for any r. The result holds only 0 and 255, whatever non-zero values
// came in.
std::vector<uint8_t> dilate_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height, uint32_t r) {
    if (width == 0 || height == 0) return std::vector<uint8_t>(mask.begin(), mask.end());
    const size_t w = width;
    std::vector<uint8_t> across(w * height);
    // Rows: the count of set bytes in [x - r, x + r], kept as the window slides.
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = mask.data() + y * w;
        uint8_t* out = across.data() + y * w;
        uint32_t count = 0;
        // The window for x = 0 has no left half, so the starting count covers columns 0 to r, cut
        // at the row's end.
        for (uint64_t i = 0; i <= std::min<uint64_t>(r, w - 1); ++i) count += in[i] != 0;
        for (uint32_t x = 0; x < width; ++x) {
            out[x] = count > 0 ? 255 : 0;
            // The result is written before the window slides. For the row 0 0 1 0 0 with r = 1 the
            // counts are 0, 1, 1, 1, 0. The two conditions skip columns outside the row, and a
            // byte is subtracted only after it was counted, so the unsigned count cannot wrap.
            if (uint64_t{x} + r + 1 < w) count += in[x + r + 1] != 0;
            if (x >= r) count -= in[x - r] != 0;
        }
    }
    // Columns: one count per column, all advanced row by row.
    std::vector<uint8_t> result(w * height);
    std::vector<uint32_t> counts(w, 0);
    for (uint64_t y = 0; y <= std::min<uint64_t>(r, height - 1); ++y)
        for (size_t x = 0; x < w; ++x) counts[x] += across[y * w + x] != 0;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = result.data() + y * w;
        for (size_t x = 0; x < w; ++x) out[x] = counts[x] > 0 ? 255 : 0;
        if (uint64_t{y} + r + 1 < height) {
            const uint8_t* add = across.data() + (y + r + 1) * w;
            for (size_t x = 0; x < w; ++x) counts[x] += add[x] != 0;
        }
        if (y >= r) {
            const uint8_t* sub = across.data() + (y - r) * w;
            for (size_t x = 0; x < w; ++x) counts[x] -= sub[x] != 0;
        }
    }
    return result;
}

// Averages over a square of side 2r + 1 in two passes, repeating the border value for samples
// outside. Because of that the divisor is the same everywhere: the row 1 0 0 with r = 1 gives 2/3,
// 1/3, 0.
std::vector<float> box_blur_clamped(std::span<const float> values, uint32_t width, uint32_t height, uint32_t r) {
    if (width == 0 || height == 0) return std::vector<float>(values.begin(), values.end());
    const size_t w = width;
    const float scale = 1.0f / static_cast<float>(2 * uint64_t{r} + 1);
    const auto at = [](int64_t i, uint32_t n) { return static_cast<size_t>(std::clamp<int64_t>(i, 0, int64_t{n} - 1)); };
    std::vector<float> across(w * height);
    for (uint32_t y = 0; y < height; ++y) {
        const float* in = values.data() + y * w;
        float* out = across.data() + y * w;
        // The running sum is kept in double, so rounding errors from the repeated adding and
        // subtracting stay tiny along a row; the column sums do the same.
        double sum = 0;
        for (int64_t i = -int64_t{r}; i <= int64_t{r}; ++i) sum += in[at(i, width)];
        for (uint32_t x = 0; x < width; ++x) {
            out[x] = static_cast<float>(sum) * scale;
            sum += in[at(int64_t{x} + r + 1, width)] - in[at(int64_t{x} - r, width)];
        }
    }
    std::vector<float> result(w * height);
    std::vector<double> sums(w, 0.0);
    for (int64_t i = -int64_t{r}; i <= int64_t{r}; ++i) {
        const float* row = across.data() + at(i, height) * w;
        for (size_t x = 0; x < w; ++x) sums[x] += row[x];
    }
    for (uint32_t y = 0; y < height; ++y) {
        float* out = result.data() + y * w;
        for (size_t x = 0; x < w; ++x) out[x] = static_cast<float>(sums[x]) * scale;
        // Both rows are clamped, so near an edge the border row is added or removed again,
        // matching how the starting sums counted it.
        const float* add = across.data() + at(int64_t{y} + r + 1, height) * w;
        const float* sub = across.data() + at(int64_t{y} - r, height) * w;
        for (size_t x = 0; x < w; ++x) sums[x] += double(add[x]) - double(sub[x]);
    }
    return result;
}

std::expected<std::vector<uint8_t>, std::string> resize_rgb(std::span<const uint8_t> rgb, uint32_t width,
                                                            uint32_t height, uint32_t target_width,
                                                            uint32_t target_height, imaging::ResampleKernel kernel) {
    auto view = imaging::wrap_pixels(rgb, width, height, 3);
    if (!view) return std::unexpected("RGB resize input error: " + view.error());
    auto scaled = imaging::resample_pixels(*view, target_width, target_height, kernel);
    if (!scaled) return std::unexpected("RGB resize failed: " + scaled.error());
    return std::move(*scaled);
}

// Names win over positions. With inputs "mask" and "input", the mask is index 0 and the image
// falls to index 1; with neither name present, the first input is the image and the second the
// mask. If nothing is left for a role, its index is -1 and the plain name stands in.
LamaInputs choose_lama_inputs(std::span<const std::string> names) {
    int image = find_named(names, "image");
    int mask = find_named(names, "mask");
    // Each fallback skips the input the other name took, so no input is bound twice.
    if (image < 0 && mask < 0) {
        if (!names.empty()) image = 0;
        if (names.size() >= 2) mask = 1;
    } else if (image < 0) {
        image = first_other(names, mask);
    } else if (mask < 0) {
        mask = first_other(names, image);
    }
    LamaInputs chosen;
    chosen.image_index = image;
    chosen.mask_index = mask;
    chosen.image = image >= 0 ? names[static_cast<size_t>(image)] : "image";
    chosen.mask = mask >= 0 ? names[static_cast<size_t>(mask)] : "mask";
    return chosen;
}

// Returns the provider that ran the network. `window` must lie inside the image, and `mask` must
// be a plane as wide as the whole image, since both are indexed with the image's width.
std::expected<std::string, std::string> run_lama(EraserManager& manager, const std::filesystem::path& model,
                                                 imaging::RgbaImage& image, std::span<const uint8_t> mask,
                                                 PixelRect window) {
    const uint32_t w = window.width;
    const uint32_t h = window.height;
    const uint32_t side = std::max(w, h);
    // `d` is how far the hole is grown and `b` the blur radius of the blend, both following the
    // window's size within limits. A side of 512 gives 4 and 5, a side of 1024 gives 8 and 10, and
    // a side of 300 is held at 3 and 3.
    const uint32_t d = std::clamp<uint32_t>(side / 128, 3, 8);
    const uint32_t b = std::clamp<uint32_t>(side / 96, 3, 10);
    const size_t n = size_t{w} * h;

    // The window's colours over white, and its holes.
    std::vector<uint8_t> colours(n * 3);
    std::vector<uint8_t> holes(n);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* px = image.pixels.data() + (size_t{window.y + y} * image.width + window.x) * 4;
        const uint8_t* hole = mask.data() + size_t{window.y + y} * image.width + window.x;
        for (uint32_t x = 0; x < w; ++x, px += 4) {
            const size_t i = size_t{y} * w + x;
            const uint32_t a = px[3];
            // Adding 127 before the division rounds to the nearest value: black at alpha 128 gives
            // (255 * 127 + 127) / 255 = 127. A fully transparent pixel comes out white whatever
            // colour it stores.
            for (size_t c = 0; c < 3; ++c)
                colours[i * 3 + c] = a == 255 ? px[c] : uint8_t((px[c] * a + 255 * (255 - a) + 127) / 255);
            holes[i] = hole[x];
        }
    }
    // Everything the blend reaches lies within d + 2b of a hole pixel, so the grown holes, the
    // weights, the scaled-back answer and the blend are computed in that box only (with a pixel
    // more, so the blur's repeated border samples are zeros as they are in the whole window).
    const std::optional<PixelRect> hole_box = bounding_box(holes, w, h);
    // With d = 4 and b = 5, a 20 x 20 hole at 100,100 gives a grow box from 91, 38 wide, and a
    // blend box from 85, 50 wide, when the window's edges are far enough away.
    const PixelRect grow_box = hole_box ? expanded(*hole_box, d + b, w, h) : PixelRect{};
    std::vector<uint8_t> network_hole = dilate_within(holes, w, h, d + b, grow_box);
    const PixelRect blend_box = hole_box ? expanded(*hole_box, d + 2 * b + 1, w, h) : PixelRect{};
    const size_t bn = size_t{blend_box.width} * blend_box.height;
    std::vector<float> weights(bn, 0.0f);
    {
        const std::vector<uint8_t> box_holes = crop_plane(holes, w, blend_box);
        const std::vector<uint8_t> grown = dilate_mask(box_holes, blend_box.width, blend_box.height, d);
        for (size_t i = 0; i < bn; ++i) weights[i] = grown[i] ? 1.0f : 0.0f;
        // Two box blurs in a row give a smoother ramp than one, reaching 2b beyond the grown hole.
        weights = box_blur_clamped(box_blur_clamped(weights, blend_box.width, blend_box.height, b), blend_box.width,
                                   blend_box.height, b);
        // Hole pixels are forced to full weight because the blur alone would let the old picture
        // show through a small hole: a single pixel with d = b = 3, clear of the edges, would get
        // only about 0.57.
        for (size_t i = 0; i < bn; ++i) weights[i] = box_holes[i] ? 1.0f : std::clamp(weights[i], 0.0f, 1.0f);
    }

    // The square: the window centred, mirrored out to the sides.
    const uint32_t ox = (side - w) / 2;
    const uint32_t oy = (side - h) / 2;
    std::vector<uint8_t> square_colours;
    std::vector<uint8_t> square_hole;
    if (w == h) {
        square_colours = std::move(colours);
        square_hole = std::move(network_hole);
    } else {
        square_colours = mirror_to_square(colours, w, h, 3);
        // Only the colours are mirrored. The hole is placed at the centre and the margins stay 0,
        // so the network takes them as known pixels.
        square_hole.assign(size_t{side} * side, 0);
        for (uint32_t y = 0; y < h; ++y)
            std::copy_n(network_hole.data() + size_t{y} * w, w, square_hole.data() + size_t{y + oy} * side + ox);
        std::vector<uint8_t>().swap(colours);
        std::vector<uint8_t>().swap(network_hole);
    }

    NetworkInput net;
    auto scaled = resize_rgb(square_colours, side, side, kLamaSide, kLamaSide, imaging::ResampleKernel::Bilinear);
    if (!scaled) return std::unexpected(std::move(scaled.error()));
    net.colours = std::move(*scaled);
    if (side == kLamaSide) {
        net.hole = std::move(square_hole);
    } else {
        auto view = imaging::wrap_pixels(square_hole, side, side, 1);
        if (!view) return std::unexpected("mask resize input error: " + view.error());
        auto hole = imaging::resample_pixels(*view, kLamaSide, kLamaSide, imaging::ResampleKernel::Bilinear);
        if (!hole) return std::unexpected("mask resize failed: " + hole.error());
        // Bilinear scaling leaves in-between values at the hole's rim. The low threshold leans
        // towards the hole: a pixel covered by about a quarter already counts.
        for (uint8_t& v : *hole) v = v >= 64 ? 255 : 0;
        net.hole = std::move(*hole);
    }
    // Swapping with an empty vector gives the memory back before the network runs; clear() would
    // keep it.
    std::vector<uint8_t>().swap(square_colours);
    std::vector<uint8_t>().swap(square_hole);

    // Recorded before the slot is taken, so the two locks are not nested, and a run that then
    // fails still counts as a use.
    manager.mark_used();
    std::string provider;
    std::vector<uint8_t> answer;
    // The callback only moves the answer and the provider's name out; the scaling and blending
    // wait until with_session has returned.
    auto ran = manager.model_slot().with_session(
        model, [&](const inference::CachedModelSession& slot) -> std::expected<void, std::string> {
            provider = slot.provider;
            auto rgb = infer(slot.session, net);
            if (!rgb) return std::unexpected(std::move(rgb.error()));
            answer = std::move(*rgb);
            return {};
        });
    if (!ran) return std::unexpected(std::move(ran.error()));

    // A window without a hole pixel has an empty blend box: the network has run, but the picture
    // stays unchanged.
    if (bn == 0) return provider;
    // The answer scaled back to the square, for the blend box only: a crop of the network square
    // samples exactly where the whole scaled square would.
    std::vector<uint8_t> filled;
    if (side == kLamaSide) {
        filled.resize(bn * 3);
        for (uint32_t y = 0; y < blend_box.height; ++y) {
            // At this size the square and the answer match pixel for pixel, so the box is copied
            // with only the centring offset added.
            std::copy_n(answer.data() + (size_t{oy + blend_box.y + y} * kLamaSide + ox + blend_box.x) * 3,
                        size_t{blend_box.width} * 3, filled.data() + size_t{y} * blend_box.width * 3);
        }
    } else {
        auto view = imaging::wrap_pixels(answer, kLamaSide, kLamaSide, 3);
        if (!view) return std::unexpected("RGB resize input error: " + view.error());
        // Maps square coordinates to the network's. For a side of 1024 it is 0.5, so a box at 200,
        // 100 wide, reads the answer from 100, 50 wide. The crop stays fractional, since rounding
        // it would shift the filled area against its surroundings.
        const double scale = double(kLamaSide) / side;
        imaging::ResizeOptions options;
        options.crop = imaging::CropBox{(ox + blend_box.x) * scale, (oy + blend_box.y) * scale, blend_box.width * scale,
                                        blend_box.height * scale};
        auto back = imaging::resample_pixels(*view, blend_box.width, blend_box.height, imaging::ResampleKernel::CatmullRom,
                                             options);
        if (!back) return std::unexpected("RGB resize failed: " + back.error());
        filled = std::move(*back);
    }
    for (uint32_t y = 0; y < blend_box.height; ++y) {
        uint8_t* px = image.pixels.data() + (size_t{window.y + blend_box.y + y} * image.width + window.x + blend_box.x) * 4;
        const uint8_t* from = filled.data() + size_t{y} * blend_box.width * 3;
        const float* alphas = weights.data() + size_t{y} * blend_box.width;
        // Only the three colour bytes are written. The alpha byte stays, which the session's
        // `opaque` flag relies on.
        for (uint32_t x = 0; x < blend_box.width; ++x, px += 4, from += 3) {
            const float alpha = alphas[x];
            if (alpha <= 0.0f) continue;
            // Close to full weight the answer is copied as it is, without going through the float
            // mix.
            if (alpha >= 0.999f) {
                std::copy_n(from, 3, px);
                continue;
            }
            // With a weight of 0.25, an old value of 100 and an answer of 200 give 75 + 50 = 125.
            for (size_t c = 0; c < 3; ++c) px[c] = round_byte(px[c] * (1.0f - alpha) + from[c] * alpha);
        }
    }
    return provider;
}

}  // namespace morvane::eraser
