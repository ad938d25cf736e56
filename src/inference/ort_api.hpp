// The ONNX Runtime C API table and owning wrappers for its handles, so that no Ort* object leaks on
// an early return. Every call that can fail gives an OrtStatus; `check` turns it into a value.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <onnxruntime_c_api.h>

namespace morvane::inference {

/// The C API at the version of the header we compile against, or null when the loaded library is
/// older than that header (it then offers no such table).
const OrtApi* ort_api();

/// The same, or a text saying the loaded library lacks this API version.
std::expected<const OrtApi*, std::string> require_ort_api();

/// The loaded library's version text, such as "1.29.0".
std::string ort_library_version();

/// Releases an Ort* handle through its Release function of the API table.
template <typename T, auto Release>
struct OrtReleaser {
    void operator()(T* handle) const noexcept {
        if (handle != nullptr) (ort_api()->*Release)(handle);
    }
};

using UniqueStatus = std::unique_ptr<OrtStatus, OrtReleaser<OrtStatus, &OrtApi::ReleaseStatus>>;
using UniqueSession = std::unique_ptr<OrtSession, OrtReleaser<OrtSession, &OrtApi::ReleaseSession>>;
using UniqueSessionOptions =
    std::unique_ptr<OrtSessionOptions, OrtReleaser<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>>;
using UniqueValue = std::unique_ptr<OrtValue, OrtReleaser<OrtValue, &OrtApi::ReleaseValue>>;
using UniqueMemoryInfo = std::unique_ptr<OrtMemoryInfo, OrtReleaser<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo>>;
using UniqueTensorInfo = std::unique_ptr<OrtTensorTypeAndShapeInfo,
                                         OrtReleaser<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo>>;
using UniqueTypeInfo = std::unique_ptr<OrtTypeInfo, OrtReleaser<OrtTypeInfo, &OrtApi::ReleaseTypeInfo>>;

/// A string the library allocated for us (input and output names), given back to its allocator.
struct AllocatorFree {
    OrtAllocator* allocator = nullptr;
    void operator()(char* text) const noexcept;
};
using UniqueAllocatedString = std::unique_ptr<char, AllocatorFree>;

/// Takes ownership of a call's status: success when null, otherwise the library's error text made
/// readable (readable_library_text).
std::expected<void, std::string> check(OrtStatus* status);

/// The library's error text as one line for people: a source location ("/path/file.cc:46") and the
/// function signature after it removed, a stack trace dropped, lines trimmed and joined with "; ".
std::string readable_library_text(std::string_view text);

}  // namespace morvane::inference
