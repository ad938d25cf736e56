// The real YuNet face detector through the inference layer, on a portrait with one face. The model
// is kept beside the checkout, not in it; its absence is a failure here because CI always has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"
#include "inference/environment.hpp"
#include "inference/session.hpp"
#include "inference/session_options.hpp"
#include "inference/tensor.hpp"
#include "support/fixtures.hpp"

namespace morvane::inference {
namespace {

// Feeds one picture through the real face detector and decodes the raw outputs into boxes in input
// pixels. The pixels go into three float planes, the session is made from the model's bytes, and
// the outputs of three grid sizes are read by name. Cells with a strong score become boxes, and
// the best one is compared with the known face position. Overlapping boxes are not merged, so the
// last check only asks that all of them belong to the same face.
struct Box {
    double x, y, width, height, score;
};

TEST(InferenceYunet, FindsTheAstronautsFace) {
    const std::filesystem::path model_file = MORVANE_YUNET_MODEL;
    ASSERT_TRUE(std::filesystem::is_regular_file(model_file))
        << "the YuNet model is missing at " << model_file.string()
        << " (it lives in resources/models; the CMake setting MORVANE_YUNET_MODEL names it)";
    const testing::Bytes model = testing::read_file(model_file);

    auto loaded = imaging::load_image_rgba(testing::read_file(testing::fixture_path("astronaut.png")), false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const imaging::RgbaImage& image = loaded->image;
    // The copy below has no clipping, so a larger picture would write past its row or past the
    // plane.
    ASSERT_LE(image.width, 640u);
    ASSERT_LE(image.height, 640u);

    // 640 x 640 BGR planes of 0..255, the picture in the top-left corner (it fits, so no resize).
    constexpr int64_t side = 640;
    std::vector<float> input(3 * side * side, 0.0f);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            // Widening y to 64 bits keeps the offset from overflowing in 32-bit arithmetic. Each
            // pixel takes four bytes.
            const uint8_t* p = &image.pixels[(uint64_t{y} * image.width + x) * 4];
            // The channel order is reversed: plane 0 takes p[2], blue, and plane 2 takes p[0],
            // red; alpha is left out. Pixel x = 10, y = 2 of plane 1 lands at (640 + 2) * 640 + 10
            // = 410890.
            for (int plane = 0; plane < 3; ++plane) input[(plane * side + y) * side + x] = p[2 - plane];
        }
    const int64_t shape[] = {1, 3, side, side};
    auto tensor = create_float_tensor(input, shape);
    ASSERT_TRUE(tensor.has_value()) << tensor.error();

    auto environment = init_onnx_runtime();
    ASSERT_TRUE(environment.has_value()) << environment.error();
    auto options = create_shared_session_options();
    ASSERT_TRUE(options.has_value()) << options.error();
    ASSERT_TRUE(register_cpu_provider(**options, true).has_value());
    auto session = create_session_from_bytes(**environment, model, **options);
    ASSERT_TRUE(session.has_value()) << session.error();
    const TensorInput inputs[] = {{"input", tensor->get()}};
    auto outputs = session->run(inputs, session->output_names());
    ASSERT_TRUE(outputs.has_value()) << outputs.error();

    std::vector<Box> strong;
    for (int stride : {8, 16, 32}) {
        const std::string s = std::to_string(stride);
        auto cls = read_float_tensor(*find_output(*outputs, "cls_" + s));
        auto obj = read_float_tensor(*find_output(*outputs, "obj_" + s));
        auto bbox = read_float_tensor(*find_output(*outputs, "bbox_" + s));
        ASSERT_TRUE(cls && obj && bbox) << "stride " << s;
        const int64_t cols = side / stride;
        // The loop below indexes by cell number, so the sizes are settled first.
        ASSERT_EQ(cls->values.size(), static_cast<size_t>(cols * cols));
        ASSERT_EQ(bbox->values.size(), 4 * cls->values.size());
        for (int64_t i = 0; i < cols * cols; ++i) {
            // Both factors have to be high: 0.9 * 0.5 = 0.45 is skipped.
            const double score = static_cast<double>(cls->values[i]) * obj->values[i];
            if (score <= 0.5) continue;
            // The offset counts in cells from the cell's corner. At stride 32, cell 43 is column
            // 3, row 2, and an offset of 0.5 gives a centre x of 3.5 * 32 = 112.
            const double cx = (static_cast<double>(i % cols) + bbox->values[4 * i]) * stride;
            const double cy = (static_cast<double>(i / cols) + bbox->values[4 * i + 1]) * stride;
            // Sizes are stored as logarithms in units of the stride, so 0 means exactly one stride
            // and a decoded size is never negative.
            const double w = std::exp(bbox->values[4 * i + 2]) * stride;
            const double h = std::exp(bbox->values[4 * i + 3]) * stride;
            strong.push_back({cx - w / 2, cy - h / 2, w, h, score});
        }
    }
    ASSERT_FALSE(strong.empty()) << "no anchor scored above 0.5";
    // The assertion above must come first, since max_element on an empty vector returns end(),
    // which cannot be dereferenced.
    const Box best = *std::max_element(strong.begin(), strong.end(),
                                       [](const Box& a, const Box& b) { return a.score < b.score; });
    // The picture was placed at the origin without scaling, so these are also pixel positions in
    // the picture itself.
    EXPECT_NEAR(best.x, 178, 10);
    EXPECT_NEAR(best.y, 63, 10);
    EXPECT_NEAR(best.width, 90, 15);
    EXPECT_NEAR(best.height, 113, 15);
    // One face: every strong anchor is centred inside the best box.
    for (const Box& b : strong) {
        // Neighbouring cells and strides can answer for the same face with slightly different
        // boxes, so centres are compared, not edges. The best box passes its own test because its
        // sides are positive.
        const double cx = b.x + b.width / 2, cy = b.y + b.height / 2;
        EXPECT_TRUE(cx > best.x && cx < best.x + best.width && cy > best.y && cy < best.y + best.height)
            << "a second face at " << b.x << "," << b.y << " score " << b.score;
    }
}

}  // namespace
}  // namespace morvane::inference
