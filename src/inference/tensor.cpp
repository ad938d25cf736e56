// Tensor helpers. The element count is checked against the buffer in 64 bits before the library
// sees the shape, so a wrong shape is an error text rather than a read past the buffer.
#include "inference/tensor.hpp"

namespace morvane::inference {

std::string format_shape(std::span<const int64_t> shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

std::expected<UniqueValue, std::string> create_float_tensor(std::span<float> values, std::span<const int64_t> shape) {
    auto api = require_ort_api();
    if (!api) return std::unexpected(api.error());

    uint64_t count = 1;
    for (int64_t dim : shape) {
        if (dim < 0) return std::unexpected("tensor shape " + format_shape(shape) + " has a negative dimension");
        if (__builtin_mul_overflow(count, static_cast<uint64_t>(dim), &count)) {
            return std::unexpected("tensor shape " + format_shape(shape) + " is too large");
        }
    }
    if (count != values.size()) {
        return std::unexpected("tensor shape " + format_shape(shape) + " needs " + std::to_string(count) +
                               " values, the buffer holds " + std::to_string(values.size()));
    }

    OrtMemoryInfo* raw_info = nullptr;
    if (auto made = check((*api)->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_info)); !made) {
        return std::unexpected(made.error());
    }
    UniqueMemoryInfo info(raw_info);
    OrtValue* raw = nullptr;
    if (auto made = check((*api)->CreateTensorWithDataAsOrtValue(info.get(), values.data(), values.size_bytes(),
                                                                 shape.data(), shape.size(),
                                                                 ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw));
        !made) {
        return std::unexpected(made.error());
    }
    if (raw == nullptr) return std::unexpected("no tensor was created");
    return UniqueValue(raw);
}

std::expected<FloatTensorView, std::string> read_float_tensor(const OrtValue& value) {
    const OrtApi& api = *ort_api();  // a value exists, so the API does
    int is_tensor = 0;
    if (auto asked = check(api.IsTensor(&value, &is_tensor)); !asked) return std::unexpected(asked.error());
    if (is_tensor == 0) return std::unexpected("the value is not a tensor");

    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    if (auto got = check(api.GetTensorTypeAndShape(&value, &raw_info)); !got) return std::unexpected(got.error());
    UniqueTensorInfo info(raw_info);

    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    if (auto got = check(api.GetTensorElementType(info.get(), &type)); !got) return std::unexpected(got.error());
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return std::unexpected("the tensor holds elements of type " + std::to_string(static_cast<int>(type)) +
                               ", not 32-bit floats");
    }
    size_t rank = 0;
    if (auto got = check(api.GetDimensionsCount(info.get(), &rank)); !got) return std::unexpected(got.error());
    FloatTensorView view;
    view.shape.resize(rank);
    if (auto got = check(api.GetDimensions(info.get(), view.shape.data(), rank)); !got) {
        return std::unexpected(got.error());
    }
    size_t count = 0;
    if (auto got = check(api.GetTensorShapeElementCount(info.get(), &count)); !got) return std::unexpected(got.error());

    const void* data = nullptr;
    if (auto got = check(api.GetTensorData(&value, &data)); !got) return std::unexpected(got.error());
    if (count > 0) {
        if (data == nullptr) return std::unexpected("the tensor has no data");
        view.values = std::span<const float>(static_cast<const float*>(data), count);
    }
    return view;
}

}  // namespace morvane::inference
