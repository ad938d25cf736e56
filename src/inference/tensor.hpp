// Float tensors in and out of a session: wrap a caller's buffer as an input without copying it,
// and read an output's shape and values in place.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_c_api.h>

#include "inference/ort_api.hpp"

namespace morvane::inference {

/// A float tensor over `values`, which are not copied: the buffer must outlive the tensor and every
/// run that uses it. The product of the dimensions (none negative) must equal values.size().
std::expected<UniqueValue, std::string> create_float_tensor(std::span<float> values, std::span<const int64_t> shape);

struct FloatTensorView {
    std::vector<int64_t> shape;
    std::span<const float> values;  ///< row-major, valid while the OrtValue lives
};

/// The shape and values of a float tensor; fails for any other value or element type.
std::expected<FloatTensorView, std::string> read_float_tensor(const OrtValue& value);

/// Dimensions as "[1, 3, 1024, 1024]".
std::string format_shape(std::span<const int64_t> shape);

}  // namespace morvane::inference
