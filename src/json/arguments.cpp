// Argument lookup, the refusal envelope, the argument readers that are not records, and the
// depth-checked parse of IPC message text.
#include "json/arguments.hpp"

namespace morvane::json {

// Wraps one bare reason. required_arg and optional_arg send each failure through here once, so a
// reason must arrive unwrapped or the envelope would appear twice.
std::string argument_refusal(const ArgumentRequest& request, std::string_view message) {
    std::string s = "invalid args `";
    s.append(request.key).append("` for command `").append(request.command).append("`: ").append(message);
    return s;
}

Result<const nlohmann::json*> find_argument(const ArgumentRequest& request) {
    // Has to come before the lookup: for raw bytes json_value() is null and must not be
    // dereferenced.
    if (request.payload.is_bytes()) {
        std::string message = "command ";
        message.append(request.command)
            .append(" expected a value for key ")
            .append(request.key)
            .append(" but the IPC call used a bytes payload");
        return std::unexpected(std::move(message));
    }
    // get_ptr gives null instead of throwing when the value is not an object, so an array payload
    // looks the same as an absent key.
    const auto* obj = request.payload.json_value()->get_ptr<const nlohmann::json::object_t*>();
    if (!obj) return nullptr;
    auto it = obj->find(request.key);
    // Points into the payload's own object, so it holds only while that value lives unchanged. A
    // stored null gives a non-null pointer, which lets callers tell it from an absent key.
    return it == obj->end() ? nullptr : &it->second;
}

Result<std::vector<std::string>> path_list_arg(const ArgumentRequest& request) {
    return required_arg<std::vector<std::string>>(request);
}

Result<std::optional<std::vector<std::string>>> optional_path_list_arg(const ArgumentRequest& request) {
    return optional_arg<std::vector<std::string>>(request);
}

Result<std::optional<bool>> optional_flag_arg(const ArgumentRequest& request) {
    return optional_arg<bool>(request);
}

Result<std::optional<uint32_t>> max_edge_arg(const ArgumentRequest& request) {
    return optional_arg<uint32_t>(request);
}

Result<nlohmann::json> parse_ipc_message(std::string_view text, size_t max_depth) {
    // A linear scan for bracket depth outside strings; the text is not trusted to be well formed,
    // the parse below decides that.
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return std::unexpected("IPC message nested deeper than " + std::to_string(max_depth) + " levels");
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test keeps a stray closing bracket from wrapping the unsigned counter.
            --depth;
        }
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace morvane::json
