// Tensor helpers. The element count is checked against the buffer in 64 bits before the library
// sees the shape, so a wrong shape is an error text rather than a read past the buffer.
#include "inference/tensor.hpp"

#include <bit>

#include "inference/float16.hpp"

namespace morvane::inference {

namespace {

// The count starts at 1, so an empty shape (a scalar) needs exactly one value. {1, 3, 4} needs 12,
// and a zero dimension makes the count 0, which only an empty buffer matches.
std::expected<void, std::string> check_shape(size_t values, std::span<const int64_t> shape) {
    uint64_t count = 1;
    for (int64_t dim : shape) {
        // Must come before the cast below, which would turn -1 into the largest 64-bit number.
        if (dim < 0) return std::unexpected("tensor shape " + format_shape(shape) + " has a negative dimension");
        // Without the overflow test a product such as 2^32 times 2^32 would wrap to 0 and could
        // pass for the size of an empty buffer.
        if (__builtin_mul_overflow(count, static_cast<uint64_t>(dim), &count)) {
            return std::unexpected("tensor shape " + format_shape(shape) + " is too large");
        }
    }
    if (count != values) {
        return std::unexpected("tensor shape " + format_shape(shape) + " needs " + std::to_string(count) +
                               " values, the buffer holds " + std::to_string(values));
    }
    return {};
}

// The library allocates this tensor's memory, so the result does not depend on `values`
// afterwards. The caller must have run check_shape first: the conversion writes values.size()
// elements, and the allocation is sized by the shape alone.
std::expected<UniqueValue, std::string> create_half_tensor(std::span<const float> values,
                                                           std::span<const int64_t> shape) {
    const OrtApi& api = *ort_api();
    OrtAllocator* allocator = nullptr;
    if (auto got = check(api.GetAllocatorWithDefaultOptions(&allocator)); !got) return std::unexpected(got.error());
    OrtValue* raw = nullptr;
    if (auto made = check(api.CreateTensorAsOrtValue(allocator, shape.data(), shape.size(),
                                                     ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, &raw));
        !made) {
        return std::unexpected(made.error());
    }
    if (raw == nullptr) return std::unexpected("no tensor was created");
    // Owned from here, so the error returns below release the tensor.
    UniqueValue tensor(raw);
    void* data = nullptr;
    if (auto got = check(api.GetTensorMutableData(tensor.get(), &data)); !got) return std::unexpected(got.error());
    // An empty tensor may have no data pointer, so it is asked for one only when there is
    // something to write.
    if (!values.empty()) {
        if (data == nullptr) return std::unexpected("the tensor has no data");
        floats_to_halves(values.data(), values.size(), static_cast<uint16_t*>(data));
    }
    return tensor;
}

}  // namespace

// {1, 3, 224} gives "[1, 3, 224]" and an empty shape gives "[]".
std::string format_shape(std::span<const int64_t> shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

std::string element_type_name(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "float64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "bfloat16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return "uint16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "int16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return "uint32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return "uint64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "string";
        // A type without a name here still gives a usable error text, made from its enum number.
        default: return "type " + std::to_string(static_cast<int>(type));
    }
}

namespace {

// Wraps the caller's buffer. An empty tensor (a zero dimension) still gets a valid pointer: the
// library is not asked to accept a null one.
std::expected<UniqueValue, std::string> wrap_tensor(const void* data, size_t count, size_t element_size,
                                                    std::span<const int64_t> shape, ONNXTensorElementDataType type) {
    // Building a tensor may be the first use of the library, so a missing API table is reported
    // here instead of being dereferenced.
    auto api = require_ort_api();
    if (!api) return std::unexpected(api.error());
    // The library receives only a pointer, a byte length and the shape, so this is where the shape
    // is tied to the real number of values.
    if (auto fits = check_shape(count, shape); !fits) return std::unexpected(fits.error());

    // Says that the buffer is ordinary CPU memory. It is needed only for the creation call and is
    // released on return.
    OrtMemoryInfo* raw_info = nullptr;
    if (auto made = check((*api)->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_info)); !made) {
        return std::unexpected(made.error());
    }
    UniqueMemoryInfo info(raw_info);
    // Static, so its address stays valid for as long as any empty tensor exists. The length passed
    // with it is 0 bytes, so its content does not matter.
    static int64_t no_values = 0;
    // The library only reads an input tensor's data, so a read-only buffer may be wrapped.
    void* buffer = count == 0 ? static_cast<void*>(&no_values) : const_cast<void*>(data);
    OrtValue* raw = nullptr;
    // The tensor refers to the buffer without copying or owning it: the caller must keep the
    // buffer alive until the tensor is released. The length is in bytes, so 6 floats are passed as
    // 24.
    if (auto made = check((*api)->CreateTensorWithDataAsOrtValue(info.get(), buffer, count * element_size, shape.data(),
                                                                 shape.size(), type, &raw));
        !made) {
        return std::unexpected(made.error());
    }
    if (raw == nullptr) return std::unexpected("no tensor was created");
    return UniqueValue(raw);
}

}  // namespace

std::expected<UniqueValue, std::string> create_float_tensor(std::span<float> values, std::span<const int64_t> shape) {
    return wrap_tensor(values.data(), values.size(), sizeof(float), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

// The same as create_float_tensor but for read-only values. Use it for inputs only, since a tensor
// bound as an output would be written to.
std::expected<UniqueValue, std::string> create_input_float_tensor(std::span<const float> values,
                                                                  std::span<const int64_t> shape) {
    return wrap_tensor(values.data(), values.size(), sizeof(float), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

std::expected<UniqueValue, std::string> create_input_int64_tensor(std::span<const int64_t> values,
                                                                  std::span<const int64_t> shape) {
    return wrap_tensor(values.data(), values.size(), sizeof(int64_t), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

// The two accepted types differ in ownership. FLOAT wraps `values`, which must then outlive the
// tensor, while FLOAT16 converts into memory of its own and the buffer may be reused at once.
std::expected<UniqueValue, std::string> create_input_tensor(std::span<float> values, std::span<const int64_t> shape,
                                                            ONNXTensorElementDataType type) {
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return create_float_tensor(values, shape);
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
        return std::unexpected("the model takes " + element_type_name(type) + " values, not float32 or float16");
    }
    auto api = require_ort_api();
    if (!api) return std::unexpected(api.error());
    // With the API test above, this meets what create_half_tensor relies on but does not check
    // itself.
    if (auto fits = check_shape(values.size(), shape); !fits) return std::unexpected(fits.error());
    return create_half_tensor(values, shape);
}

namespace {

// For float32 the view points into the tensor's own memory, so it must not outlive `value`. For
// float16 the numbers are converted into a new vector that the view keeps alive.
std::expected<FloatTensorView, std::string> read_tensor(const OrtValue& value, bool widen_halves) {
    const OrtApi& api = *ort_api();  // a value exists, so the API does
    int is_tensor = 0;
    if (auto asked = check(api.IsTensor(&value, &is_tensor)); !asked) return std::unexpected(asked.error());
    if (is_tensor == 0) return std::unexpected("the value is not a tensor");

    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    if (auto got = check(api.GetTensorTypeAndShape(&value, &raw_info)); !got) return std::unexpected(got.error());
    UniqueTensorInfo info(raw_info);

    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    if (auto got = check(api.GetTensorElementType(info.get(), &type)); !got) return std::unexpected(got.error());
    // Tested first so that a caller that accepts only float32 is not told that float16 would do.
    if (!widen_halves && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return std::unexpected("the tensor holds " + element_type_name(type) + " values, not float32");
    }
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
        return std::unexpected("the tensor holds " + element_type_name(type) + " values, not float32 or float16");
    }
    size_t rank = 0;
    if (auto got = check(api.GetDimensionsCount(info.get(), &rank)); !got) return std::unexpected(got.error());
    FloatTensorView view;
    // Sized before the call, because GetDimensions fills exactly the number of entries it is
    // given. A scalar has rank 0 and leaves the shape empty, yet its element count is 1.
    view.shape.resize(rank);
    if (auto got = check(api.GetDimensions(info.get(), view.shape.data(), rank)); !got) {
        return std::unexpected(got.error());
    }
    size_t count = 0;
    if (auto got = check(api.GetTensorShapeElementCount(info.get(), &count)); !got) return std::unexpected(got.error());

    const void* data = nullptr;
    if (auto got = check(api.GetTensorData(&value, &data)); !got) return std::unexpected(got.error());
    // Comes before the null test because an empty tensor may have no data. The view keeps its
    // shape and has no values.
    if (count == 0) return view;
    if (data == nullptr) return std::unexpected("the tensor has no data");
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        view.values = std::span<const float>(static_cast<const float*>(data), count);
        return view;
    }
    auto widened = std::make_shared<std::vector<float>>(count);
    halves_to_floats(static_cast<const uint16_t*>(data), count, widened->data());
    // The span stays valid after the move below: only the pointer moves, while the vector and its
    // floats stay where they are.
    view.values = std::span<const float>(*widened);
    view.widened = std::move(widened);
    return view;
}

}  // namespace

// Accepts both precisions; float16 costs an allocation and a conversion on each call.
std::expected<FloatTensorView, std::string> read_float_tensor(const OrtValue& value) {
    return read_tensor(value, true);
}

// Refuses float16, so a successful read never copies the values.
std::expected<FloatTensorView, std::string> read_float32_tensor(const OrtValue& value) {
    return read_tensor(value, false);
}

bool all_finite(std::span<const float> values) {
    // On the bits, so that the loop vectorises and no floating-point comparison can be optimised
    // away: a value is infinite or not-a-number exactly when its exponent bits are all set.
    uint32_t worst = 0;
    // The mask drops the sign and the fraction. 1.0f is 0x3F800000 and adds 0; infinity is
    // 0x7F800000 and adds 1, as do negative infinity and every not-a-number. There is no early
    // exit, and an empty span counts as finite.
    for (const float v : values) worst |= uint32_t((std::bit_cast<uint32_t>(v) & 0x7F800000u) == 0x7F800000u);
    return worst == 0;
}

}  // namespace morvane::inference
