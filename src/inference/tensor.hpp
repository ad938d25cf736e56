// Tensors in and out of a session, in the model's own element type: the tools work in float32,
// and a half-precision model gets its input narrowed to float16 and its output widened back here,
// at the boundary. A float32 input wraps the caller's buffer without copying; a float32 output is
// read in place.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_c_api.h>

#include "inference/ort_api.hpp"

namespace morvane::inference {

/// A float tensor over `values`, which are not copied: the buffer must outlive the tensor and every
/// run that uses it. The product of the dimensions (none negative) must equal values.size().
std::expected<UniqueValue, std::string> create_float_tensor(std::span<float> values, std::span<const int64_t> shape);

/// Input tensors over read-only buffers, not copied (the buffer must outlive the tensor and every
/// run that uses it). A zero dimension gives an empty tensor.
std::expected<UniqueValue, std::string> create_input_float_tensor(std::span<const float> values,
                                                                  std::span<const int64_t> shape);
std::expected<UniqueValue, std::string> create_input_int64_tensor(std::span<const int64_t> values,
                                                                  std::span<const int64_t> shape);

/// A tensor of `type` holding `values`: float32 as create_float_tensor; float16 in a buffer of its
/// own (from the library's allocator, freed with the tensor), each value rounded to nearest even.
/// Any other type: "the model takes <type> values, not float32 or float16".
std::expected<UniqueValue, std::string> create_input_tensor(std::span<float> values, std::span<const int64_t> shape,
                                                            ONNXTensorElementDataType type);

struct FloatTensorView {
    std::vector<int64_t> shape;
    /// Row-major: the tensor's own floats (valid while the OrtValue lives) or, for a float16
    /// tensor, the widened copy that `widened` keeps (shared by copies of the view).
    std::span<const float> values;
    std::shared_ptr<const std::vector<float>> widened;
};

/// The shape and values of a float32 or float16 tensor; fails for any other value or element type
/// ("the tensor holds int64 values, not float32 or float16").
std::expected<FloatTensorView, std::string> read_float_tensor(const OrtValue& value);

/// The same for a float32 tensor only: float16 too is refused ("the tensor holds float16 values,
/// not float32"), for networks whose outputs are kept as they come.
std::expected<FloatTensorView, std::string> read_float32_tensor(const OrtValue& value);

/// Whether no value is infinite or not-a-number.
bool all_finite(std::span<const float> values);

/// Dimensions as "[1, 3, 1024, 1024]".
std::string format_shape(std::span<const int64_t> shape);

/// An element type as messages name it: "float32", "float16", "uint8", "int64", ...; "type N" for
/// one without a name here.
std::string element_type_name(ONNXTensorElementDataType type);

}  // namespace morvane::inference
