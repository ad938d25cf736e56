// The API table is fetched once; the library refuses (null) a version newer than it knows.
#include "inference/ort_api.hpp"

namespace morvane::inference {

const OrtApi* ort_api() {
    static const OrtApi* const api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    return api;
}

std::expected<const OrtApi*, std::string> require_ort_api() {
    if (const OrtApi* api = ort_api()) return api;
    return std::unexpected("the loaded ONNX Runtime (version " + ort_library_version() +
                           ") does not offer C API version " + std::to_string(ORT_API_VERSION));
}

std::string ort_library_version() {
    const char* version = OrtGetApiBase()->GetVersionString();
    return version != nullptr ? version : "";
}

void AllocatorFree::operator()(char* text) const noexcept {
    if (text != nullptr && allocator != nullptr) {
        // A failure to free cannot be acted on; its status is released all the same.
        UniqueStatus ignored(ort_api()->AllocatorFree(allocator, text));
    }
}

std::expected<void, std::string> check(OrtStatus* status) {
    UniqueStatus owned(status);
    if (!owned) return {};
    const char* message = ort_api()->GetErrorMessage(owned.get());
    std::string text = message != nullptr ? message : "";
    if (text.empty()) text = "error code " + std::to_string(static_cast<int>(ort_api()->GetErrorCode(owned.get())));
    return std::unexpected(std::move(text));
}

}  // namespace morvane::inference
