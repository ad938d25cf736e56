// Sessions on the stand-in models of tests/models: loading from a file and from bytes with the shared
// settings, runs by name and by position, output shapes and values, half-precision models, and the
// load and run failures as readable texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "inference/environment.hpp"
#include "inference/float16.hpp"
#include "inference/session.hpp"
#include "inference/session_options.hpp"
#include "inference/tensor.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::inference {
namespace {

using testing::Bytes;

// Runs the inference layer end to end on small ONNX models: options are built, a session is made
// from them and the environment, a float buffer is wrapped as a tensor, and the outputs are read
// back as float views. Failures come back as std::expected holding a text, and the failure tests
// check its wording. A float tensor uses the caller's buffer in place, and a float32 view points
// into the tensor's memory. Buffer, tensor and outputs therefore have to stay alive while a view
// is being read.
std::filesystem::path model_path(const char* name) { return std::filesystem::path(MORVANE_TEST_MODELS_DIR) / name; }

// Every test below needs the environment; without it nothing else can be checked.
const OrtEnv& env() {
    // The lambda runs once, on the first call, and concurrent first callers wait for it. It aborts
    // instead of failing a single test because a reference has to be returned and there would be
    // nothing to refer to.
    static const OrtEnv* const environment = [] {
        auto made = init_onnx_runtime();
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().c_str());
            std::abort();
        }
        return *made;
    }();
    return *environment;
}

// An options failure is passed on in the same form as a load failure, so a test checks one result.
// The double dereference goes through the expected and then through the owning pointer. The
// options are released on return, which the session survives because ONNX Runtime takes what it
// needs at creation.
std::expected<Session, std::string> open_model(const char* name) {
    auto options = create_shared_session_options();
    if (!options) return std::unexpected(options.error());
    return create_session_from_file(env(), model_path(name), **options);
}

// A backward search from position 0 can match only at the very start, so a prefix that turns up
// later in the text does not count.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A failed read is recorded without stopping the caller and gives an empty view, so the shape has
// to be checked before the values are indexed. The error is streamed only when the expectation
// fails, which is the one case where the expected holds an error.
FloatTensorView read(const NamedOutput& output) {
    auto view = read_float_tensor(*output.value);
    EXPECT_TRUE(view.has_value()) << output.name << ": " << view.error();
    return view.value_or(FloatTensorView{});
}

TEST(InferenceSession, UpscalerRepeatsEachPixelIntoAFourByFourBlock) {
    auto opened = open_model("upscale_x4_nearest.onnx");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const Session& session = *opened;
    EXPECT_EQ(session.input_names(), std::vector<std::string>{"input"});
    EXPECT_EQ(session.output_names(), std::vector<std::string>{"output"});

    // An odd-sized, non-square tile: a swapped width and height or a lost plane shows up.
    constexpr int h = 3, w = 5;
    std::vector<float> input(3 * h * w);
    // Sixty-fourths are exact in float32 and all 45 values differ, so the comparison below can ask
    // for equality and still tell each pixel from its neighbours.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) / 64.0f;
    const int64_t shape[] = {1, 3, h, w};
    // The tensor does not copy, so input must not be resized or destroyed before the run is over.
    auto tensor = create_float_tensor(input, shape);
    ASSERT_TRUE(tensor.has_value()) << tensor.error();

    auto outputs = session.run_first_input(**tensor);
    ASSERT_TRUE(outputs.has_value()) << outputs.error();
    ASSERT_EQ(outputs->size(), 1u);
    const FloatTensorView out = read(outputs->front());
    ASSERT_EQ(out.shape, (std::vector<int64_t>{1, 3, 4 * h, 4 * w}));
    // Integer division maps each output pixel to its source. For c = 1, y = 5, x = 7 the output
    // index is (12 + 5) * 20 + 7 = 347 and the input index is (3 + 1) * 5 + 1 = 21, so both hold
    // 21 / 64.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 4 * h; ++y)
            for (int x = 0; x < 4 * w; ++x)
                ASSERT_EQ(out.values[(c * 4 * h + y) * 4 * w + x], input[(c * h + y / 4) * w + x / 4])
                    << "plane " << c << " at " << x << "," << y;
}

TEST(InferenceSession, SegmentationGivesOneLogitPerPixel) {
    auto opened = open_model("segmentation_channel_sum.onnx");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const Session& session = *opened;
    // A plane has 1048576 pixels, so the halves meet at index 524288, the first pixel of row 512.
    constexpr int64_t side = 1024, plane = side * side;
    // ImageNet-normalised white in the top half, black in the bottom half.
    const float mean[] = {0.485f, 0.456f, 0.406f}, deviation[] = {0.229f, 0.224f, 0.225f};
    std::vector<float> input(3 * plane);
    // The model adds the three channels, so the expected logits are sums over the channels: white
    // is about 2.249 + 2.429 + 2.640 = 7.317, black about -2.118 - 2.036 - 1.804 = -5.958.
    float white = 0, black = 0;
    for (int c = 0; c < 3; ++c) {
        const float hi = (1.0f - mean[c]) / deviation[c], lo = (0.0f - mean[c]) / deviation[c];
        white += hi;
        black += lo;
        for (int64_t i = 0; i < plane; ++i) input[c * plane + i] = i < plane / 2 ? hi : lo;
    }
    const int64_t shape[] = {1, 3, side, side};
    auto tensor = create_float_tensor(input, shape);
    ASSERT_TRUE(tensor.has_value()) << tensor.error();

    auto outputs = session.run_first_input(**tensor);
    ASSERT_TRUE(outputs.has_value()) << outputs.error();
    const FloatTensorView out = read(outputs->front());
    ASSERT_EQ(out.shape, (std::vector<int64_t>{1, 1, side, side}));
    // The first and last pixel of each half are probed, so a boundary that moved by one pixel
    // fails. The tolerance leaves room for rounding in the model's own sum.
    EXPECT_NEAR(out.values[0], white, 1e-4);
    EXPECT_NEAR(out.values[plane / 2 - 1], white, 1e-4);
    EXPECT_NEAR(out.values[plane / 2], black, 1e-4);
    EXPECT_NEAR(out.values[plane - 1], black, 1e-4);
    // These two bounds guard the expected values themselves: if the sums ever came close together,
    // the checks above could no longer tell white from black.
    EXPECT_GT(white, 7.0f);
    EXPECT_LT(black, -5.0f);
}

TEST(InferenceSession, YunetShapedModelHasTheDetectorsTwelveOutputs) {
    // Made from bytes, as the face detector's built-in model is.
    const Bytes bytes = testing::read_file(model_path("yunet_bright_cells.onnx"));
    auto options = create_shared_session_options();
    ASSERT_TRUE(options.has_value()) << options.error();
    // The provider is recorded in the options, so this has to happen before the session is created
    // from them.
    ASSERT_TRUE(register_cpu_provider(**options, true).has_value());
    auto session = create_session_from_bytes(env(), bytes, **options);
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(session->input_names(), std::vector<std::string>{"input"});
    ASSERT_EQ(session->output_names().size(), 12u);

    // A white 32 x 32 square on black, on the stride-32 cell of row 2, column 3.
    constexpr int64_t side = 640;
    std::vector<float> input(3 * side * side, 0.0f);
    for (int c = 0; c < 3; ++c)
        for (int y = 64; y < 96; ++y)
            for (int x = 96; x < 128; ++x) input[(c * side + y) * side + x] = 255.0f;
    const int64_t shape[] = {1, 3, side, side};
    auto tensor = create_float_tensor(input, shape);
    ASSERT_TRUE(tensor.has_value()) << tensor.error();
    // The input holds a raw pointer; tensor keeps the ownership and has to outlive the run.
    const TensorInput inputs[] = {{"input", tensor->get()}};
    auto outputs = session->run(inputs, session->output_names());
    ASSERT_TRUE(outputs.has_value()) << outputs.error();

    for (int stride : {8, 16, 32}) {
        // The grids are 80, 40 and 20 cells wide, which gives 6400, 1600 and 400 cells per output.
        const int64_t cols = side / stride, n = cols * cols;
        // The first element spells out std::pair so that the list's type can be deduced, and the
        // others convert to it. The number is how many values each cell has.
        for (auto [prefix, width] : {std::pair{"cls_", 1}, {"obj_", 1}, {"bbox_", 4}, {"kps_", 10}}) {
            const std::string name = prefix + std::to_string(stride);
            const OrtValue* value = find_output(*outputs, name);
            ASSERT_NE(value, nullptr) << name;
            auto view = read_float_tensor(*value);
            ASSERT_TRUE(view.has_value()) << view.error();
            EXPECT_EQ(view->shape, (std::vector<int64_t>{1, n, width})) << name;
        }
        // Every cell inside the square scores high, the cell beside it low.
        auto cls = read_float_tensor(*find_output(*outputs, "cls_" + std::to_string(stride)));
        // Both probes lie on pixel row 80, at x = 112 in the middle of the square and at x = 200
        // on black. Stride 8 gives 10 * 80 + 14 = 814 and 825, stride 16 gives 5 * 40 + 7 = 207
        // and 212, stride 32 gives 2 * 20 + 3 = 43 and 46.
        const int64_t inside = (80 / stride) * cols + 112 / stride, outside = (80 / stride) * cols + 200 / stride;
        EXPECT_GT(cls->values[inside], 0.99f) << "stride " << stride;
        EXPECT_LT(cls->values[outside], 0.01f) << "stride " << stride;
        auto bbox = read_float_tensor(*find_output(*outputs, "bbox_" + std::to_string(stride)));
        // Each cell has four box values. As yunet_model_test.cpp decodes them, an offset of 0.5
        // puts the centre in the middle of the cell, and a size of 0 gives exp(0) = 1, a box one
        // stride wide.
        EXPECT_FLOAT_EQ(bbox->values[4 * inside], 0.5f);
        EXPECT_FLOAT_EQ(bbox->values[4 * inside + 2], 0.0f);
    }
    // An unknown name gives a null pointer, so a caller can notice a missing output before
    // dereferencing it.
    EXPECT_EQ(find_output(*outputs, "cls_64"), nullptr);
}

// The builder takes over the option steps that other tests do by hand. Running the model
// afterwards shows that a session with the memory pattern and the arena switched off still
// computes.
TEST(InferenceSession, SharedBuilderAppliesTheExtrasAndRuns) {
    ModelSessionSettings settings;
    settings.memory_pattern = false;
    settings.register_cpu_provider = true;
    settings.cpu_memory_arena = false;
    auto session = build_model_session(env(), model_path("upscale_x4_nearest.onnx"), settings);
    ASSERT_TRUE(session.has_value()) << session.error();
    std::vector<float> input(3, 0.25f);
    const int64_t shape[] = {1, 3, 1, 1};
    auto tensor = create_float_tensor(input, shape);
    ASSERT_TRUE(tensor.has_value());
    auto outputs = session->run_first_input(**tensor);
    ASSERT_TRUE(outputs.has_value()) << outputs.error();
    const FloatTensorView out = read(outputs->front());
    EXPECT_EQ(out.shape, (std::vector<int64_t>{1, 3, 4, 4}));
    // Three planes of 4 x 4 are 48 values, so 47 is the last pixel of the third plane.
    EXPECT_EQ(out.values[47], 0.25f);
}

TEST(InferenceSession, ModelsThatCannotLoadSayWhatIsWrongInOneLine) {
    testing::TempDir dir;
    const std::filesystem::path corrupt = dir.path() / "corrupt.onnx";
    const Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l', 0x08, 0xff, 0x01};
    testing::write_file(corrupt, garbage);
    Bytes truncated = testing::read_file(model_path("yunet_bright_cells.onnx"));
    // Half a model starts out as valid data, unlike the garbage above, yet it has to end in the
    // same text.
    truncated.resize(truncated.size() / 2);
    const std::filesystem::path cut = dir.path() / "cut.onnx";
    testing::write_file(cut, truncated);
    // This path exists but cannot be read as a file, and its text must differ from that of a
    // missing path.
    const std::filesystem::path folder = dir.path() / "folder.onnx";
    std::filesystem::create_directory(folder);

    struct Case {
        std::filesystem::path model;
        std::string cause;  // empty: only the shape of the text is checked (the library's own words)
    };
    const Case cases[] = {
        {dir.path() / "missing.onnx", "No such file or directory"},
        {folder, "Is a directory"},
        {corrupt, "Protobuf parsing failed."},
        {cut, "Protobuf parsing failed."},
        {model_path("upscale_x4_byte_input.onnx"), "input 'image' is uint8, expected float32 or float16"},
        // The library's text for this one carries its source file, a C++ signature and a newline.
        {model_path("upscale_x4_future_opset.onnx"), ""},
    };
    for (const Case& c : cases) {
        auto session = build_model_session(env(), c.model);
        ASSERT_FALSE(session.has_value()) << c.model;
        const std::string& text = session.error();
        const std::string prefix = "cannot load AI model " + c.model.string() + ": ";
        // Known causes are compared whole, which also shows that nothing trails them. Only the
        // case with an empty cause goes on to the looser checks.
        if (!c.cause.empty()) {
            EXPECT_EQ(text, prefix + c.cause);
            continue;
        }
        EXPECT_TRUE(starts_with(text, prefix)) << text;
        // A text cleaned down to the bare prefix would pass the check above, so some length beyond
        // it is required.
        EXPECT_GT(text.size(), prefix.size() + 20) << "the library's cause is missing";
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        // Either marker would show that a source location or a C++ signature was left in the text.
        EXPECT_EQ(text.find(".h:"), std::string::npos) << text;
        EXPECT_EQ(text.find("onnxruntime::"), std::string::npos) << text;
        EXPECT_EQ(text.find(c.model.string(), 1), text.find(c.model.string())) << "the path once: " << text;
        EXPECT_NE(text.find("Opset 99"), std::string::npos) << text;
    }

    auto options = create_shared_session_options();
    ASSERT_TRUE(options.has_value());
    auto from_bytes = create_session_from_bytes(env(), garbage, **options);
    ASSERT_FALSE(from_bytes.has_value());
    // Bytes have no path to name, so only the presence of a text is required.
    EXPECT_FALSE(from_bytes.error().empty());
    // An empty buffer has to come back as an error as well.
    EXPECT_FALSE(create_session_from_bytes(env(), {}, **options).has_value());
}

TEST(InferenceErrors, LibraryTextsBecomeOneReadableLine) {
    // A source location goes, together with a signature that follows it, wherever it stands: "at
    // /src/a.cc:7 something odd" loses just the middle part. Inner line breaks and the spaces
    // after them become "; ", while a trailing break leaves nothing behind. Everything from
    // "Stacktrace:" on is dropped. Text without any of these stays as it is, and blank lines alone
    // give an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"Protobuf parsing failed.", "Protobuf parsing failed."},
        {"/onnxruntime_src/onnxruntime/core/graph/model_load_utils.h:46 void onnxruntime::model_load_utils::"
         "ValidateOpsetForDomain(const std::unordered_map<std::__cxx11::basic_string<char>, int>&, bool, int) "
         "Opset 99 is under development.\n",
         "Opset 99 is under development."},
        {"Got invalid dimensions for input: input for the following indices\n index: 2 Got: 4 Expected: 1024\n "
         "Please fix either the inputs/outputs or the model.",
         "Got invalid dimensions for input: input for the following indices; index: 2 Got: 4 Expected: 1024; "
         "Please fix either the inputs/outputs or the model."},
        {"Non-zero status code returned while running Conv node. Name:'c' Status Message: "
         "/onnxruntime_src/onnxruntime/core/providers/cpu/nn/conv.cc:123 onnxruntime::common::Status "
         "onnxruntime::Conv<float>::Compute(onnxruntime::OpKernelContext*) const X num_dims does not match W\n"
         "Stacktrace:\n#0 frame\n",
         "Non-zero status code returned while running Conv node. Name:'c' Status Message: X num_dims does not "
         "match W"},
        {"at /src/a.cc:7 something odd", "at something odd"},
        {"\n  \n", ""},
    };
    for (const auto& [raw, readable] : cases) EXPECT_EQ(readable_library_text(raw), readable) << raw;
}

TEST(InferenceSession, HalfPrecisionModelsTakeAndGiveFloatsAtTheBoundary) {
    // The fp16 stand-ins compute what the float32 ones do; only the values' precision differs.
    auto half = build_model_session(env(), model_path("upscale_x4_nearest_fp16.onnx"));
    ASSERT_TRUE(half.has_value()) << half.error();
    auto full = build_model_session(env(), model_path("upscale_x4_nearest.onnx"));
    ASSERT_TRUE(full.has_value()) << full.error();
    // The sessions report the element types the models declare, although the values passed in and
    // read out below are float32 for both.
    EXPECT_EQ(half->input_types(), std::vector<ONNXTensorElementDataType>{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16});
    EXPECT_EQ(half->output_types(), std::vector<ONNXTensorElementDataType>{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16});
    EXPECT_EQ(full->input_types(), std::vector<ONNXTensorElementDataType>{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT});

    constexpr int h = 3, w = 5;
    std::vector<float> input(3 * h * w);
    // The values run from 0 to about 1, and most have no exact float16 form, so the rounding
    // becomes visible. For example i = 16 gives 272 % 256 = 16 and a value near 0.0627.
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(i * 17 % 256) * 0.003921569f;
    const int64_t shape[] = {1, 3, h, w};
    std::vector<FloatTensorView> views;
    // The float32 view points into its output tensor, so the outputs are kept until the comparison
    // is done. Without this, views[1] would dangle once its pass of the loop ends.
    std::vector<std::vector<NamedOutput>> keep;
    for (const Session* session : {&*half, &*full}) {
        // The tensor is built in the element type the model declares, so one float buffer serves
        // both sessions.
        auto tensor = session->first_input_tensor(input, shape);
        ASSERT_TRUE(tensor.has_value()) << tensor.error();
        auto outputs = session->run_first_input(**tensor);
        ASSERT_TRUE(outputs.has_value()) << outputs.error();
        views.push_back(read(outputs->front()));
        // The view is read before the move because front() needs a filled vector. Moving hands
        // over the value handles and leaves the tensor memory where it is, so the view stays
        // valid.
        keep.push_back(std::move(*outputs));
    }
    ASSERT_EQ(views[0].shape, (std::vector<int64_t>{1, 3, 4 * h, 4 * w}));
    ASSERT_EQ(views[0].values.size(), views[1].values.size());
    for (size_t i = 0; i < views[0].values.size(); ++i) {
        // Each value went through float16 once: exactly its nearest float16, within 2^-11 of it.
        const float exact = views[1].values[i];
        ASSERT_EQ(views[0].values[i], half_to_float(float_to_half(exact))) << i;
        // Float16 keeps 11 significant bits, so rounding to nearest is off by at most 2^-11 of a
        // normal value. The smallest non-zero input is about 15 * 0.0039 = 0.059, well inside the
        // normal range, and 0 is exact.
        ASSERT_NEAR(views[0].values[i], exact, exact * 0x1p-11f) << i;
    }
    // The copy is taken first, then the original view and the tensors are destroyed, so a copy
    // that still pointed at either would read freed memory.
    FloatTensorView copy = views[0];
    views.clear();
    keep.clear();
    // Index 4 * 5 * 4 - 1 = 79 is row 3, column 19 of the first plane, which comes from row 0,
    // column 4 of the input, that is input[4].
    EXPECT_EQ(copy.values[4 * w * 4 - 1], half_to_float(float_to_half(input[w - 1])))
        << "a copy of a widened view keeps its values after the original and the tensor are gone";
}

TEST(InferenceSession, RunFailuresComeBackAsTexts) {
    auto opened = open_model("segmentation_channel_sum.onnx");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const Session& session = *opened;
    std::vector<float> small(3 * 4 * 4, 0.0f);
    const int64_t shape[] = {1, 3, 4, 4};
    auto tensor = create_float_tensor(small, shape);
    ASSERT_TRUE(tensor.has_value());

    auto wrong_size = session.run_first_input(**tensor);  // the model takes 1024 x 1024 only
    ASSERT_FALSE(wrong_size.has_value());
    EXPECT_FALSE(wrong_size.error().empty());

    const TensorInput unknown[] = {{"image", tensor->get()}};
    auto wrong_name = session.run(unknown, session.output_names());
    ASSERT_FALSE(wrong_name.has_value());
    // The text has to quote the rejected name, so that a caller can see which key was wrong.
    EXPECT_NE(wrong_name.error().find("image"), std::string::npos) << wrong_name.error();

    const std::string no_such_output[] = {"mask"};
    const TensorInput right[] = {{"input", tensor->get()}};
    EXPECT_FALSE(session.run(right, no_such_output).has_value());
}

TEST(InferenceSession, TwoToolsStartingTogetherBothGetSessions) {
    // Each test runs in its own process, so both threads meet the environment's first creation.
    std::latch start(2);
    // Both results start as errors, so one that was never stored fails with a readable text. Each
    // thread writes only its own variable and needs no lock.
    std::expected<Session, std::string> a = std::unexpected("not run"), b = std::unexpected("not run");
    auto open = [&](const char* model, std::expected<Session, std::string>& out) {
        // Neither thread goes on until both have arrived, which brings the two initialisations as
        // close together as possible.
        start.arrive_and_wait();
        // This is called directly because the static in env() would make one thread wait for the
        // other and hide the overlap.
        auto environment = init_onnx_runtime();
        if (!environment) {
            out = std::unexpected(environment.error());
            return;
        }
        out = build_model_session(**environment, model_path(model));
    };
    // A thread copies its arguments, so std::ref is needed for the result to reach the variable
    // above.
    std::thread first(open, "upscale_x4_nearest.onnx", std::ref(a));
    std::thread second(open, "segmentation_channel_sum.onnx", std::ref(b));
    // The joins make both writes visible here and must come before the results are read.
    first.join();
    second.join();
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
}

TEST(InferenceTensor, ShapeMustMatchTheBuffer) {
    std::vector<float> values(12, 1.0f);
    struct Case {
        std::vector<int64_t> shape;
        const char* error;  // nullptr: accepted
    };
    // Dimensions are checked one by one, not just through their product: -1 * -12 = 12 would match
    // the buffer, yet it is refused. Three times 2^32 is 2^96, which does not fit in 64 bits. With
    // a leading 0 the product is 0 however large the rest is, so that shape is reported as a size
    // mismatch and not as too large.
    const Case cases[] = {
        {{1, 3, 2, 2}, nullptr},
        {{12}, nullptr},
        {{1, 3, 2, 3}, "tensor shape [1, 3, 2, 3] needs 18 values, the buffer holds 12"},
        {{1, 3, 2}, "tensor shape [1, 3, 2] needs 6 values, the buffer holds 12"},
        {{-1, -12}, "tensor shape [-1, -12] has a negative dimension"},
        {{1LL << 32, 1LL << 32, 1LL << 32}, "tensor shape [4294967296, 4294967296, 4294967296] is too large"},
        {{0, 1LL << 62, 1LL << 62}, "tensor shape [0, 4611686018427387904, 4611686018427387904] needs 0 values, the buffer holds 12"},
    };
    for (const Case& c : cases) {
        auto tensor = create_float_tensor(values, c.shape);
        if (c.error == nullptr) {
            ASSERT_TRUE(tensor.has_value()) << format_shape(c.shape) << ": " << tensor.error();
            auto view = read_float_tensor(**tensor);
            ASSERT_TRUE(view.has_value()) << view.error();
            EXPECT_EQ(view->shape, c.shape);
            EXPECT_EQ(view->values.data(), values.data()) << "the buffer is wrapped, not copied";
            EXPECT_EQ(view->values.size(), values.size());
        } else {
            ASSERT_FALSE(tensor.has_value()) << format_shape(c.shape);
            EXPECT_EQ(tensor.error(), c.error);
        }
    }
}

TEST(InferenceTensor, ReadingRefusesOtherElementTypes) {
    ASSERT_NE(ort_api(), nullptr);
    const OrtApi& api = *ort_api();
    OrtAllocator* allocator = nullptr;
    ASSERT_TRUE(check(api.GetAllocatorWithDefaultOptions(&allocator)).has_value());
    const int64_t shape[] = {2, 2};
    OrtValue* raw = nullptr;
    ASSERT_TRUE(check(api.CreateTensorAsOrtValue(allocator, shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &raw))
                    .has_value());
    // Taking ownership at once frees the tensor on every way out, failed assertions included. The
    // default allocator belongs to the runtime and is not released here.
    UniqueValue ints(raw);
    auto view = read_float_tensor(*ints);
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error(), "the tensor holds int64 values, not float32 or float16");
}

// The refusal texts above quote shapes in this form, so a change to the separators or to the sign
// of a negative dimension changes those texts too.
TEST(InferenceTensor, ShapesAreWrittenInBrackets) {
    EXPECT_EQ(format_shape(std::vector<int64_t>{}), "[]");
    EXPECT_EQ(format_shape(std::vector<int64_t>{1, 3, 1024, 1024}), "[1, 3, 1024, 1024]");
    EXPECT_EQ(format_shape(std::vector<int64_t>{-1}), "[-1]");
}

}  // namespace
}  // namespace morvane::inference
