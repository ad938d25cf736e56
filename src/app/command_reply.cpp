// The command layer's own failure texts.
#include "app/command_reply.hpp"

namespace morvane::app {

std::string command_not_found_message(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

std::string not_available_message(std::string_view name) {
    std::string text = "command `";
    text.append(name).append("` is not available yet");
    return text;
}

// Both arguments are string views, so swapping them compiles silently. The field key comes first:
// "cancelManager" and "cancel_resize" give "state not managed for field `cancelManager` on command
// `cancel_resize`. You must call `.manage()` before using this command".
std::string state_not_managed_message(std::string_view key, std::string_view name) {
    std::string text = "state not managed for field `";
    text.append(key).append("` on command `").append(name);
    text.append("`. You must call `.manage()` before using this command");
    return text;
}

}  // namespace morvane::app
