// The stand-ins for the cut-out's image encoder and prompt decoder (tests/models/make_models.py),
// run through the inference layer: the interfaces the cut-out code relies on and the values the
// tests of its mask maths predict from the prompts.
#include <gtest/gtest.h>

#include "support/inference_env.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cutout/encoder_input.hpp"
#include "inference/environment.hpp"
#include "inference/ort_api.hpp"
#include "inference/session.hpp"
#include "inference/session_options.hpp"
#include "inference/tensor.hpp"

namespace morvane::cutout {
namespace {

using inference::FloatTensorView;
using inference::NamedOutput;
using inference::Session;
using inference::TensorInput;
using inference::UniqueValue;

std::filesystem::path model_path(const std::string& name) {
    return std::filesystem::path(MORVANE_TEST_MODELS_DIR) / name;
}

const OrtEnv& env() { return testing::inference_env(); }

// Passes on the error of whichever step fails first, the options or the session. In the last
// argument one star unwraps the expected and the other dereferences the owner it holds.
std::expected<Session, std::string> open_model(const std::string& name) {
    auto options = inference::create_shared_session_options();
    if (!options) return std::unexpected(options.error());
    return inference::create_session_from_file(env(), model_path(name), **options);
}

// A tensor over the test's own buffer (the inference layer makes float tensors only); an empty
// buffer's null address is accepted for zero elements.
UniqueValue tensor_over(void* data, size_t bytes, std::vector<int64_t> shape, ONNXTensorElementDataType type) {
    const OrtApi* api = inference::ort_api();
    OrtMemoryInfo* raw_info = nullptr;
    EXPECT_TRUE(inference::check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_info)).has_value());
    // Owned from here on, so the memory info is released when the function returns.
    inference::UniqueMemoryInfo info(raw_info);
    OrtValue* raw = nullptr;
    // ONNX Runtime uses the caller's buffer in place instead of copying it. The buffer must
    // therefore stay alive, and must not be reallocated, for as long as the returned value is in
    // use.
    auto made = inference::check(api->CreateTensorWithDataAsOrtValue(
        info.get(), data, bytes, shape.data(), shape.size(), type, &raw));
    // The fatal ASSERT macros need a function returning void, so a failure is only recorded here
    // and the caller receives a null value.
    EXPECT_TRUE(made.has_value()) << made.error();
    return UniqueValue(raw);
}

// Takes the vector by non-const reference because the tensor aliases its storage: a temporary
// could not be passed, and growing the vector afterwards would leave the tensor pointing at freed
// memory.
UniqueValue float_tensor(std::vector<float>& values, std::vector<int64_t> shape) {
    return tensor_over(values.data(), values.size() * sizeof(float), std::move(shape), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

// A tensor that cannot be read records a failure and yields an empty view, so the shape checks
// that follow fail normally instead of touching a missing value.
FloatTensorView read(const NamedOutput& output) {
    auto view = inference::read_float_tensor(*output.value);
    EXPECT_TRUE(view.has_value()) << output.name << ": " << view.error();
    return view.value_or(FloatTensorView{});
}

// ---- encoder ----------------------------------------------------------------------------------

constexpr int64_t kSide = kSamInputSide;
// The braces widen the side before multiplying, so the product 1024 x 1024 = 1048576 is computed
// in size_t.
constexpr size_t kPlane = size_t{kSamInputSide} * kSamInputSide;

// One encoder output: its channel count and the side in pixels of the input block that each of its
// cells covers.
struct EmbeddingLayout {
    int64_t channels;
    int64_t block;
};
// With a 1024-pixel input the blocks of 4, 8 and 16 give grids of 256, 128 and 64 cells a side.
constexpr EmbeddingLayout kEmbeddings[3] = {{32, 4}, {64, 8}, {256, 16}};

// Plane c at (y, x): 4096 c + 64 (y / 16) + x / 16, plus 1 on every other pixel. Each 16 x 16
// block of a plane has its own level and each 4-, 8- or 16-pixel block averages the alternating
// pixels to + 0.5, so plane, position and averaging each show; all sums stay exact in float.
float level(int64_t c, int64_t y, int64_t x) { return static_cast<float>(4096 * c + 64 * (y / 16) + x / 16); }
float pattern(int64_t c, int64_t y, int64_t x) { return level(c, y, x) + static_cast<float>((x + y) & 1); }

// Planar layout, one whole colour plane after another: plane c starts at c * 1048576 and pixel (y,
// x) lies y * 1024 + x further on.
std::vector<float> pattern_input() {
    std::vector<float> input(3 * kPlane);
    for (int64_t c = 0; c < 3; ++c)
        for (int64_t y = 0; y < kSide; ++y)
            for (int64_t x = 0; x < kSide; ++x) input[(c * kSide + y) * kSide + x] = pattern(c, y, x);
    return input;
}

// The tensor points into the caller's input, so both must live until run returns. Asking for the
// outputs in the session's own order lets the callers index the result by output number.
std::expected<std::vector<NamedOutput>, std::string> run_encoder(const Session& session, std::vector<float>& input) {
    UniqueValue tensor = float_tensor(input, {1, 3, kSide, kSide});
    const TensorInput inputs[] = {{"pixel_values", tensor.get()}};
    return session.run(inputs, session.output_names());
}

TEST(SamEncoderStandIn, ChannelKOfEachOutputAveragesPlaneKMod3OverItsBlocks) {
    auto session = open_model("sam_encoder_pool.onnx");
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(session->input_names(), std::vector<std::string>{"pixel_values"});
    std::vector<float> input = pattern_input();
    auto outputs = run_encoder(*session, input);
    ASSERT_TRUE(outputs.has_value()) << outputs.error();
    ASSERT_EQ(outputs->size(), 3u);
    for (size_t j = 0; j < 3; ++j) {
        const auto [channels, block] = kEmbeddings[j];
        const int64_t side = kSide / block;
        const FloatTensorView out = read((*outputs)[j]);
        // Fatal on purpose: the loops below index the values by this shape, so a wrong one must
        // stop the test before they read out of range.
        ASSERT_EQ(out.shape, (std::vector<int64_t>{1, channels, side, side})) << "output " << j;
        for (int64_t k = 0; k < channels; ++k)
            for (int64_t y = 0; y < side; ++y)
                for (int64_t x = 0; x < side; ++x) {
                    // Within a plane the levels run from 0 to 64 * 63 + 63 = 4095, so averages
                    // from different planes never coincide. For example, output 1, channel 4, cell
                    // (y 3, x 5) reads plane 1 at pixel (24, 40): 4096 + 64 * 1 + 2 + 0.5 =
                    // 4162.5.
                    const float expected = level(k % 3, y * block, x * block) + 0.5f;
                    ASSERT_EQ(out.values[(k * side + y) * side + x], expected)
                        << "output " << j << " channel " << k << " at " << x << "," << y;
                }
    }
}

TEST(SamEncoderStandIn, FlatRedImageGivesTheNormalisedRedGreenBlueLevels) {
    const imaging::RgbaImage red{640, 480, [] {
                                     std::vector<uint8_t> pixels(imaging::RgbaImage::byte_size(640, 480));
                                     // Only red and opaque alpha are set; green and blue keep the
                                     // zero the vector was filled with.
                                     for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = pixels[i + 3] = 255;
                                     return pixels;
                                 }()};
    auto input = sam_encoder_input(red);
    ASSERT_TRUE(input.has_value()) << input.error();
    auto session = open_model("sam_encoder_pool.onnx");
    ASSERT_TRUE(session.has_value()) << session.error();
    auto outputs = run_encoder(*session, *input);
    ASSERT_TRUE(outputs.has_value()) << outputs.error();
    // The three levels differ clearly, so planes fed in the wrong order would show up as swapped
    // values.
    const float levels[3] = {2.2489f, -2.0357f, -1.8044f};
    for (size_t j = 0; j < 3; ++j) {
        const FloatTensorView out = read((*outputs)[j]);
        // Values per channel, for example 32 * 256 * 256 / 32 = 65536 in the first output.
        const size_t plane = out.values.size() / static_cast<size_t>(kEmbeddings[j].channels);
        // Channel k averages plane k mod 3, so six channels visit each colour plane twice.
        for (size_t k = 0; k < 6; ++k) {
            // Checking both extremes proves that the whole channel is flat. The image is 640 x 480
            // and the input square, so a border filled with another level would move one of them.
            const auto [low, high] = std::minmax_element(out.values.begin() + k * plane, out.values.begin() + (k + 1) * plane);
            EXPECT_NEAR(*low, levels[k % 3], 1e-4) << "output " << j << " channel " << k;
            EXPECT_NEAR(*high, levels[k % 3], 1e-4) << "output " << j << " channel " << k;
        }
    }
}

// What one encoder file must produce. The number of shapes is also the expected number of outputs,
// and the type is checked for the first output only.
struct EncoderVariant {
    const char* file;
    std::vector<std::vector<int64_t>> shapes;
    ONNXTensorElementDataType first_type;
};

TEST(SamEncoderStandIn, VariantsChangeOnlyTheirOutputsShapeOrType) {
    const std::vector<int64_t> s0{1, 32, 256, 256}, s1{1, 64, 128, 128}, s2{1, 256, 64, 64};
    const EncoderVariant variants[] = {
        {"sam_encoder_pool.onnx", {s0, s1, s2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT},
        {"sam_encoder_pool_two_outputs.onnx", {s0, s1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT},
        {"sam_encoder_pool_rank3.onnx", {s0, {64, 128, 128}, s2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT},
        {"sam_encoder_pool_fp16.onnx", {s0, s1, s2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16},
    };
    std::vector<float> input = pattern_input();
    for (const EncoderVariant& v : variants) {
        SCOPED_TRACE(v.file);
        auto session = open_model(v.file);
        ASSERT_TRUE(session.has_value()) << session.error();
        ASSERT_EQ(session->output_types().size(), v.shapes.size());
        EXPECT_EQ(session->output_types()[0], v.first_type);
        auto outputs = run_encoder(*session, input);
        ASSERT_TRUE(outputs.has_value()) << outputs.error();
        ASSERT_EQ(outputs->size(), v.shapes.size());
        for (size_t j = 0; j < v.shapes.size(); ++j) {
            const FloatTensorView out = read((*outputs)[j]);
            EXPECT_EQ(out.shape, v.shapes[j]) << "output " << j;
            // Block (0, 0) of channel 1 is plane 1's level 4096 + 0.5 (4096 in float16).
            const bool half = j == 0 && v.first_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
            // The channel count is the third dimension from the end, which holds for the rank 3
            // output {64, 128, 128} as well as for rank 4. Dividing by it gives the length of one
            // channel, which is also the index where channel 1 begins.
            const size_t channel_one = out.values.size() / static_cast<size_t>(v.shapes[j][v.shapes[j].size() - 3]);
            // Keeps the read below inside the buffer if the output is smaller than expected.
            ASSERT_LT(channel_one, out.values.size());
            // Half precision has 11 significant bits, so from 4096 upwards its values are 4 apart
            // and 4096.5 is stored as 4096. Full precision holds the value exactly and gets no
            // tolerance.
            EXPECT_NEAR(out.values[channel_one], 4096.5f, half ? 0.5 : 0.0) << "output " << j;
        }
    }
}

// ---- decoder ----------------------------------------------------------------------------------

struct Point {
    float x, y;
    int64_t label;
};
struct Box {
    float x1, y1, x2, y2;
};

// Half the side of each candidate's square, in pixels of the 1024 x 1024 input. Candidate 1 is
// positive less than 96 px from the point, which is about 48 cells of 4 px across.
constexpr float kHalf[3] = {48, 96, 192};
// Shift of the box edge for each candidate: the first shrinks the box by 16 px, the second keeps
// it and the third grows it by 16 px.
constexpr float kGrowth[3] = {-16, 0, 16};

// What the stand-in computes for candidate k at the cell whose centre is (qx, qy).
float expected_logit(const std::vector<Point>& points, const std::optional<Box>& box, size_t k, float qx, float qy) {
    // Far below zero, so a prompt with neither a positive point nor a box selects no cell at all.
    float value = -1e5f;
    // Only the first point with a label above zero counts. Later positive points and points
    // labelled 0 leave the result unchanged.
    const auto positive = std::find_if(points.begin(), points.end(), [](const Point& p) { return p.label > 0; });
    if (positive != points.end())
        value = std::max(value, kHalf[k] - std::max(std::fabs(qx - positive->x), std::fabs(qy - positive->y)));
    // The inner distance is that to the nearest side and turns negative outside the box. For the
    // box (100, 50)..(300, 200) and the centre (102, 54) it is min(2, 198, 4, 146) = 2, so the
    // candidates get -14, 2 and 18. With a point as well, the larger of the two values wins.
    if (box)
        value = std::max(value, std::min(std::min(qx - box->x1, box->x2 - qx), std::min(qy - box->y1, box->y2 - qy)) +
                                    kGrowth[k]);
    return value;
}

// The prompt tensors' buffers and the three embeddings with their real shapes (contents unused).
struct DecoderFeed {
    // The tensors built in run point into these vectors, so the feed has to outlive the call and
    // its vectors must not change during it.
    std::vector<float> points;
    std::vector<int64_t> labels;
    std::vector<float> boxes;
    std::vector<float> embeddings[3];
    // Number of points and of boxes, used as tensor dimensions. Either may be 0; the dimension
    // then stays in the shape and the tensor has no elements.
    int64_t n = 0;
    int64_t b = 0;

    // Flattens the prompt into x, y pairs with one label for each, so points holds twice as many
    // entries as labels.
    DecoderFeed(const std::vector<Point>& prompt_points, const std::optional<Box>& box) {
        for (const Point& p : prompt_points) {
            points.insert(points.end(), {p.x, p.y});
            labels.push_back(p.label);
        }
        // Without a box the vector stays empty, matching the shape {1, 0, 4} that run builds.
        if (box) boxes = {box->x1, box->y1, box->x2, box->y2};
        n = static_cast<int64_t>(prompt_points.size());
        b = box ? 1 : 0;
        for (size_t j = 0; j < 3; ++j) {
            const int64_t side = kSide / kEmbeddings[j].block;
            embeddings[j].assign(static_cast<size_t>(kEmbeddings[j].channels * side * side), 0.25f);
        }
    }

    // Wraps the buffers as tensors and runs the session once. The points input can be given
    // another name for the renamed variant, and the first two embeddings can be exchanged to
    // provoke a shape error.
    std::expected<std::vector<NamedOutput>, std::string> run(const Session& session, const char* points_name = "input_points",
                                                             bool swap_embeddings = false) {
        UniqueValue pt = float_tensor(points, {1, 1, n, 2});
        UniqueValue lt = tensor_over(labels.data(), labels.size() * sizeof(int64_t), {1, 1, n},
                                     ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        UniqueValue bt = float_tensor(boxes, {1, b, 4});
        UniqueValue et[3];
        for (size_t j = 0; j < 3; ++j) {
            // Swaps sources 0 and 1 and leaves 2 in place. The shape travels with its buffer, so
            // image_embeddings.0 then receives a consistent tensor of shape {1, 64, 128, 128}
            // where {1, 32, 256, 256} belongs.
            const size_t source = swap_embeddings && j < 2 ? 1 - j : j;
            const int64_t side = kSide / kEmbeddings[source].block;
            et[j] = float_tensor(embeddings[source], {1, kEmbeddings[source].channels, side, side});
        }
        // These entries hold bare pointers; the owners above stay in scope until run has returned.
        const TensorInput inputs[] = {{points_name, pt.get()},           {"input_labels", lt.get()},
                                      {"input_boxes", bt.get()},         {"image_embeddings.0", et[0].get()},
                                      {"image_embeddings.1", et[1].get()}, {"image_embeddings.2", et[2].get()}};
        return session.run(inputs, session.output_names());
    }
};

struct DecoderCase {
    const char* what;
    std::vector<Point> points;
    std::optional<Box> box;
};

TEST(SamDecoderStandIn, MasksAreSquaresAroundTheFirstPositivePointAndInsideTheBox) {
    auto session = open_model("sam_decoder_squares.onnx");
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(session->input_names(),
              (std::vector<std::string>{"input_points", "input_labels", "input_boxes", "image_embeddings.0",
                                        "image_embeddings.1", "image_embeddings.2"}));
    // The checks below rely on this order: output 0 holds the scores and output 1 the masks.
    EXPECT_EQ(session->output_names(), (std::vector<std::string>{"iou_scores", "pred_masks"}));
    const DecoderCase cases[] = {
        {"one point", {{300.5f, 200.25f, 1}}, std::nullopt},
        {"a box only (N = 0, B = 1)", {}, Box{100, 50, 300, 200}},
        {"a negative point first, then a positive one", {{40, 40, 0}, {700, 900, 1}}, std::nullopt},
        {"two positive points: the first counts", {{512, 512, 1}, {10, 10, 1}}, std::nullopt},
        {"a label other than 1 is positive", {{800, 100, 7}}, std::nullopt},
        {"a point and a box", {{900, 900, 1}}, Box{0, 0, 1024, 1024}},
        {"a point near the border", {{0, 1024, 1}}, std::nullopt},
        {"only negative points", {{500, 500, 0}}, std::nullopt},
        {"no prompt at all (N = 0, B = 0)", {}, std::nullopt},
    };
    for (const DecoderCase& c : cases) {
        SCOPED_TRACE(c.what);
        DecoderFeed feed(c.points, c.box);
        auto outputs = feed.run(*session);
        ASSERT_TRUE(outputs.has_value()) << outputs.error();
        ASSERT_EQ(outputs->size(), 2u);
        const FloatTensorView scores = read((*outputs)[0]);
        EXPECT_EQ(scores.shape, (std::vector<int64_t>{1, 1, 3}));
        EXPECT_EQ(std::vector<float>(scores.values.begin(), scores.values.end()), (std::vector<float>{0.5f, 0.8f, 0.7f}));
        const FloatTensorView masks = read((*outputs)[1]);
        ASSERT_EQ(masks.shape, (std::vector<int64_t>{1, 1, 3, 256, 256}));
        size_t areas[3] = {0, 0, 0};
        for (size_t k = 0; k < 3; ++k)
            for (size_t r = 0; r < 256; ++r)
                for (size_t col = 0; col < 256; ++col) {
                    // A mask cell covers 4 x 4 input pixels and is judged at its centre, so column
                    // 75 stands for x = 302.
                    const float qx = 4.0f * col + 2, qy = 4.0f * r + 2;
                    const float got = masks.values[(k * 256 + r) * 256 + col];
                    // Exact equality works because the coordinates are multiples of a quarter, and
                    // sums and differences of this size are exact in float.
                    ASSERT_EQ(got, expected_logit(c.points, c.box, k, qx, qy))
                        << "candidate " << k << " at row " << r << " column " << col;
                    // The comparison adds 1 for each selected cell.
                    areas[k] += got > 0;
                }
        // Candidates grow with their index, but equal areas are allowed: with only negative points
        // all three are 0, and a box over the whole input fills the grid for both candidates 1 and
        // 2.
        EXPECT_LE(areas[0], areas[1]);
        EXPECT_LE(areas[1], areas[2]);
    }
}

TEST(SamDecoderStandIn, SwappedEmbeddingsAreRefused) {
    auto session = open_model("sam_decoder_squares.onnx");
    ASSERT_TRUE(session.has_value()) << session.error();
    // The prompt itself is valid, so the exchanged embeddings are the only reason for the run to
    // fail.
    DecoderFeed feed({{100, 100, 1}}, std::nullopt);
    auto outputs = feed.run(*session, "input_points", true);
    ASSERT_FALSE(outputs.has_value());
    EXPECT_NE(outputs.error().find("image_embeddings.0"), std::string::npos) << outputs.error();
}

// What one decoder file expects as its first input name and must return as output shapes. A zero
// in a shape is a real, empty dimension.
struct DecoderVariant {
    const char* file;
    const char* points_name;
    std::vector<int64_t> scores_shape;
    std::vector<int64_t> masks_shape;
};

TEST(SamDecoderStandIn, VariantsChangeOnlyTheirOutputShapesOrFirstInputName) {
    const DecoderVariant variants[] = {
        {"sam_decoder_squares_rank4.onnx", "input_points", {1, 1, 3}, {1, 3, 256, 256}},
        {"sam_decoder_squares_128.onnx", "input_points", {1, 1, 3}, {1, 1, 3, 128, 128}},
        {"sam_decoder_squares_no_masks.onnx", "input_points", {1, 1, 3}, {1, 0, 3, 256, 256}},
        {"sam_decoder_squares_two_scores.onnx", "input_points", {1, 1, 2}, {1, 1, 3, 256, 256}},
        {"sam_decoder_squares_no_scores.onnx", "input_points", {1, 0, 3}, {1, 1, 3, 256, 256}},
        {"sam_decoder_squares_points_renamed.onnx", "points", {1, 1, 3}, {1, 1, 3, 256, 256}},
    };
    const std::vector<Point> points{{300, 700, 1}};
    for (const DecoderVariant& v : variants) {
        SCOPED_TRACE(v.file);
        auto session = open_model(v.file);
        ASSERT_TRUE(session.has_value()) << session.error();
        ASSERT_FALSE(session->input_names().empty());
        EXPECT_EQ(session->input_names()[0], v.points_name);
        DecoderFeed feed(points, std::nullopt);
        auto outputs = feed.run(*session, v.points_name);
        ASSERT_TRUE(outputs.has_value()) << outputs.error();
        ASSERT_EQ(outputs->size(), 2u);
        const FloatTensorView scores = read((*outputs)[0]);
        const FloatTensorView masks = read((*outputs)[1]);
        EXPECT_EQ(scores.shape, v.scores_shape);
        EXPECT_EQ(masks.shape, v.masks_shape);
        const std::vector<float> all_scores{0.5f, 0.8f, 0.7f};
        // The variant returns a prefix of the usual scores: two scores must be 0.5 and 0.8, and an
        // output without elements compares equal to an empty vector.
        EXPECT_EQ(std::vector<float>(scores.values.begin(), scores.values.end()),
                  std::vector<float>(all_scores.begin(), all_scores.begin() + static_cast<long>(std::min<size_t>(
                                                                                  3, scores.values.size()))));
        size_t count = 1;
        for (int64_t d : v.masks_shape) count *= static_cast<size_t>(d);
        ASSERT_EQ(masks.values.size(), count);
        // The variant without masks still has 256 as its last dimension, so the lookups below
        // would index an empty buffer.
        if (count == 0) continue;
        // The same squares on the variant's own grid: the cell under the point, and the last one.
        const int64_t grid = v.masks_shape.back();
        // Input pixels per cell: 4 on the 256 grid and 8 on the 128 grid.
        const float step = 1024.0f / static_cast<float>(grid);
        for (size_t k = 0; k < 3; ++k) {
            const size_t base = k * static_cast<size_t>(grid * grid);
            // The cast truncates to the cell containing the point (300, 700). On the 256 grid that
            // is row 175, column 75 with centre (302, 702), giving 48 - 2 = 46 for candidate 0. On
            // the 128 grid it is row 87, column 37 with centre (300, 700), giving the full 48.
            const size_t r = static_cast<size_t>(700 / step), col = static_cast<size_t>(300 / step);
            EXPECT_EQ(masks.values[base + r * grid + col],
                      expected_logit(points, std::nullopt, k, step * col + step / 2, step * r + step / 2));
            // The last cell shows that the grid reaches the far corner. On the 256 grid its centre
            // is (1022, 1022), so candidate 0 gives 48 - 722 = -674.
            EXPECT_EQ(masks.values[base + grid * grid - 1],
                      expected_logit(points, std::nullopt, k, 1024 - step / 2, 1024 - step / 2));
        }
    }
}

}  // namespace
}  // namespace morvane::cutout
