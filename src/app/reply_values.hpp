// Turning an operation's outcome into the reply: nothing as "null", a failure message as the
// failure reply unchanged, every value through the JSON writer of its type. A type whose writer
// can fail provides `write_reply_json(const T&) -> std::expected<std::string, std::string>`
// (found by argument-dependent lookup); its failure becomes the command's failure.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/command_reply.hpp"
#include "json/writer.hpp"

namespace morvane::app {

/// The outcome "nothing": written as null.
struct Nothing {
    bool operator==(const Nothing&) const = default;
};

/// A reply value that is already JSON text (written by the shell's own writers).
struct JsonText {
    std::string text;
};

/// How a writer failure is worded. Most commands answer the writer's message as it is; the
/// commands of the AI tools, cut-out, conversion, resize, subject detection, rotate, split and
/// stitch put "JSON error: " before it.
enum class WriterFailure : uint8_t { Bare, Prefixed };

std::string writer_failure_text(WriterFailure style, std::string message);

/// The wording of an asynchronous command's writer failure.
WriterFailure writer_failure_for(std::string_view command);

namespace detail {
template <class T>
struct IsExpected : std::false_type {};
template <class T>
struct IsExpected<std::expected<T, std::string>> : std::true_type {
    using Value = T;
};
}  // namespace detail

template <class T>
concept HasFallibleReplyWriter = requires(const T& value) {
    { write_reply_json(value) } -> std::same_as<std::expected<std::string, std::string>>;
};

/// The JSON text of a reply value.
template <class T>
std::expected<std::string, std::string> write_reply_value(const T& value) {
    if constexpr (std::is_same_v<T, Nothing>) {
        return std::string("null");
    } else if constexpr (std::is_same_v<T, JsonText>) {
        return value.text;
    } else if constexpr (HasFallibleReplyWriter<T>) {
        return write_reply_json(value);
    } else {
        return json::to_json(value);
    }
}

/// The reply of a value: success with its JSON text, or the writer's failure.
template <class T>
CommandReply reply_with_value(const T& value, WriterFailure style = WriterFailure::Bare) {
    auto text = write_reply_value(value);
    if (!text) return CommandReply::failure(writer_failure_text(style, std::move(text.error())));
    return CommandReply::success(std::move(*text));
}

/// The reply of any outcome: a value, `std::expected<T, std::string>` (void included) or a
/// CommandReply made by the operation itself.
template <class T>
CommandReply reply_from(T&& outcome, WriterFailure style = WriterFailure::Bare) {
    using O = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<O, CommandReply>) {
        return std::forward<T>(outcome);
    } else if constexpr (detail::IsExpected<O>::value) {
        if (!outcome) return CommandReply::failure(std::move(outcome.error()));
        if constexpr (std::is_void_v<typename detail::IsExpected<O>::Value>) return CommandReply::null();
        else return reply_with_value(*outcome, style);
    } else {
        return reply_with_value(outcome, style);
    }
}

}  // namespace morvane::app
