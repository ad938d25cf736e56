// Writer primitives. The comma rule needs no stack: a value or a member name is preceded by a
// comma exactly when something was written since the innermost open bracket.
#include "json/writer.hpp"

#include "json/number_text.hpp"
#include "json/string_escape.hpp"

namespace morvane::json {

void Writer::null_value() {
    separate();
    out_.append("null");
    need_comma_ = true;
}

void Writer::boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    need_comma_ = true;
}

void Writer::u64(uint64_t value) {
    separate();
    append_u64(out_, value);
    need_comma_ = true;
}

void Writer::i64(int64_t value) {
    separate();
    append_i64(out_, value);
    need_comma_ = true;
}

void Writer::f64(double value) {
    separate();
    append_f64(out_, value);
    need_comma_ = true;
}

void Writer::f32(float value) {
    separate();
    append_f32(out_, value);
    need_comma_ = true;
}

void Writer::string(std::string_view text) {
    separate();
    out_.push_back('"');
    append_escaped(out_, text);
    out_.push_back('"');
    need_comma_ = true;
}

void Writer::begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
}

void Writer::end_object() {
    out_.push_back('}');
    need_comma_ = true;
}

void Writer::begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
}

void Writer::end_array() {
    out_.push_back(']');
    need_comma_ = true;
}

void Writer::key(std::string_view name) {
    separate();
    out_.push_back('"');
    append_escaped(out_, name);
    out_.append("\":");
    need_comma_ = false;
}

void Writer::member_if_true(std::string_view name, bool value) {
    if (!value) return;
    key(name);
    boolean(true);
}

std::string path_to_text(const std::filesystem::path& path) {
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
        return utf8_lossy(path.native());
    } else {
        // Wide native paths (a Windows port): the library converts, replacing what it cannot.
        const auto u8 = path.u8string();
        return utf8_lossy(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
    }
}

}  // namespace morvane::json
