// The argument layer of the commands: finds an argument's key in the call's payload, reads the
// value with its type's reader and words every refusal as
// "invalid args `{key}` for command `{name}`: {message}". Also the parse of the IPC message text
// into the payload, with a nesting limit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/read.hpp"

namespace morvane::json {

/// The payload of a call: the parsed JSON value (normally the object of named arguments) or raw
/// bytes. A view: the value or bytes must outlive it.
class IpcPayload {
public:
    static IpcPayload from_json(const nlohmann::json& value) { return IpcPayload(&value, {}); }
    static IpcPayload from_bytes(std::span<const uint8_t> raw) { return IpcPayload(nullptr, raw); }
    bool is_bytes() const { return value_ == nullptr; }
    const nlohmann::json* json_value() const { return value_; }
    std::span<const uint8_t> raw_bytes() const { return raw_; }

private:
    IpcPayload(const nlohmann::json* value, std::span<const uint8_t> raw) : value_(value), raw_(raw) {}
    const nlohmann::json* value_;
    std::span<const uint8_t> raw_;
};

/// One parameter to read: the command's name, the argument's key and the call's payload.
struct ArgumentRequest {
    std::string_view command;
    std::string_view key;
    IpcPayload payload;
};

/// "invalid args `{key}` for command `{command}`: {message}"
std::string argument_refusal(const ArgumentRequest& request, std::string_view message);

/// The value stored under the key (JSON null included), or none when the key is absent or the
/// payload is not an object; the bytes-payload refusal (unwrapped) for raw bytes.
Result<const nlohmann::json*> find_argument(const ArgumentRequest& request);

/// A required argument: absent gives "command {name} missing required key {key}"; the value
/// (null included) is read by T's reader. Every refusal comes back wrapped.
template <class T>
Result<T> required_arg(const ArgumentRequest& request) {
    auto found = find_argument(request);
    if (!found) return std::unexpected(argument_refusal(request, found.error()));
    if (!*found) {
        std::string message = "command ";
        message.append(request.command).append(" missing required key ").append(request.key);
        return std::unexpected(argument_refusal(request, message));
    }
    auto value = read_value<T>(**found);
    if (!value) return std::unexpected(argument_refusal(request, value.error()));
    return value;
}

/// An optional argument: absent (or a payload that is not an object) and null give none.
template <class T>
Result<std::optional<T>> optional_arg(const ArgumentRequest& request) {
    auto found = find_argument(request);
    if (!found) return std::unexpected(argument_refusal(request, found.error()));
    if (!*found || (*found)->is_null()) return std::optional<T>{};
    auto value = read_value<T>(**found);
    if (!value) return std::unexpected(argument_refusal(request, value.error()));
    return std::optional<T>(std::move(*value));
}

/// A list of texts (`paths`, `dirs`): "a sequence" / "a string" refusals, texts taken whole.
Result<std::vector<std::string>> path_list_arg(const ArgumentRequest& request);
/// The same, optional (`inputs` of gif_preview, `paths` of outline_clear_preview).
Result<std::optional<std::vector<std::string>>> optional_path_list_arg(const ArgumentRequest& request);
/// An optional boolean (`highRecall`, `unusedOnly`, `force`, `includeThumbOnly`).
Result<std::optional<bool>> optional_flag_arg(const ArgumentRequest& request);
/// An optional unsigned 32-bit integer (`maxEdge` of get_thumbnail).
Result<std::optional<uint32_t>> max_edge_arg(const ArgumentRequest& request);

/// Deepest array/object nesting an IPC message may have. Real arguments nest a handful of levels;
/// the limit keeps hostile input away from nlohmann's recursive copy, compare and dump.
inline constexpr size_t max_ipc_depth = 128;

/// Parses an IPC message's text into the payload value. Refuses text nested deeper than
/// `max_depth` (checked before parsing) and malformed text, with nlohmann's message.
Result<nlohmann::json> parse_ipc_message(std::string_view text, size_t max_depth = max_ipc_depth);

}  // namespace morvane::json
