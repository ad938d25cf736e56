// The API table is fetched once; the library refuses (null) a version newer than it knows.
#include "inference/ort_api.hpp"

#include <regex>

namespace morvane::inference {

namespace {

/// Where the signature that follows a source location ends (after its closing parenthesis and a
/// trailing " const"), or `from` when what follows does not look like one: a namespaced name
/// ("onnxruntime::...") and balanced parentheses.
size_t signature_end(std::string_view text, size_t from) {
    const size_t open = text.find('(', from);
    if (open == std::string_view::npos) return from;
    const std::string_view head = text.substr(from, open - from);
    if (head.find("::") == std::string_view::npos || head.find(". ") != std::string_view::npos) return from;
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
            size_t end = i + 1;
            if (text.substr(end, 6) == " const") end += 6;
            return end;
        }
    }
    return from;
}

}  // namespace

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
    std::string text = readable_library_text(message != nullptr ? message : "");
    if (text.empty()) text = "error code " + std::to_string(static_cast<int>(ort_api()->GetErrorCode(owned.get())));
    return std::unexpected(std::move(text));
}

std::string readable_library_text(std::string_view text) {
    if (const size_t trace = text.find("Stacktrace:"); trace != std::string_view::npos) text = text.substr(0, trace);
    // "/onnxruntime_src/onnxruntime/core/graph/model_load_utils.h:46 void onnxruntime::...(...) "
    static const std::regex location(R"([^\s:]*/[^\s:/]+\.(cc|cpp|cxx|c|h|hpp|cu):[0-9]+ ?)");
    std::string kept;
    try {
        std::string_view rest = text;
        std::match_results<std::string_view::const_iterator> found;
        while (std::regex_search(rest.begin(), rest.end(), found, location)) {
            kept.append(rest.substr(0, size_t(found.position(0))));
            const size_t after = size_t(found.position(0) + found.length(0));
            size_t end = signature_end(rest, after);
            while (end < rest.size() && rest[end] == ' ') ++end;
            rest = rest.substr(end);
        }
        kept.append(rest);
    } catch (const std::exception&) {
        kept = text;  // a text the matcher cannot take stays as it is, only joined into one line
    }

    std::string line_text;
    size_t start = 0;
    while (start <= kept.size()) {
        size_t stop = kept.find_first_of("\r\n", start);
        if (stop == std::string::npos) stop = kept.size();
        std::string_view line = std::string_view(kept).substr(start, stop - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (!line.empty()) {
            if (!line_text.empty()) line_text += "; ";
            line_text += line;
        }
        start = stop + 1;
    }
    return line_text;
}

}  // namespace morvane::inference
