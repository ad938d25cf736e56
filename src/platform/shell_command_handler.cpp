// The stand-in command handler.
#include "platform/shell_command_handler.hpp"

#include "platform/shell_commands.hpp"
#include "platform/shell_window.hpp"
#include "platform/window_theme.hpp"

namespace morvane::platform {
namespace {

/// The one text argument of a command, or the refusal the command layer would give.
std::expected<std::string, std::string> text_argument(const nlohmann::json& args, std::string_view command,
                                                      const char* key) {
    // For key `path` and command `file_meta`, a missing argument reads "invalid args `path` for
    // command `file_meta`: command file_meta missing required key path". Arguments that are not an
    // object get this same text.
    const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    if (!args.is_object() || !args.contains(key)) return std::unexpected(prefix + "command " + std::string(command) +
                                                                         " missing required key " + key);
    const nlohmann::json& value = args[key];
    if (!value.is_string()) return std::unexpected(prefix + "invalid type: " + value.type_name() + ", expected a string");
    return value.get<std::string>();
}

}  // namespace

// Keep this list in step with the branches of `handle`: a name added only here would read its
// argument from `path` and end up in `open_external_url`.
bool ShellCommandHandler::knows(std::string_view name) {
    return name == "reveal_in_finder" || name == "open_external_url" || name == "app_info" || name == "file_meta" ||
           name == "set_window_theme";
}

void ShellCommandHandler::handle(std::string_view name, nlohmann::json args, const Caller& caller, ReplySink reply) {
    // Answered before any argument is read, because this command takes none and `args` may then
    // have any shape.
    if (name == "app_info") return reply.resolve(app_info_json(app_info()));
    if (!knows(name)) return reply.reject("Command " + std::string(name) + " not found");

    // `file_meta` and `reveal_in_finder` share the `path` default.
    const char* key = name == "open_external_url" ? "url" : name == "set_window_theme" ? "theme" : "path";
    auto text = text_argument(args, name, key);
    if (!text) return reply.reject(text.error());

    if (name == "file_meta") {
        auto meta = file_meta(*text);
        return meta ? reply.resolve(file_meta_json(*meta)) : reply.reject(meta.error());
    }
    if (name == "set_window_theme") {
        // The theme goes to the window that sent the call, and the reply is null whatever text was
        // given.
        set_window_theme(caller.window, *text);
        return reply.resolve_null();
    }
    // Only two names can get this far, so anything but `reveal_in_finder` is `open_external_url`.
    auto done = name == "reveal_in_finder" ? reveal_in_finder(*text, files_, launcher_) : open_external_url(*text, launcher_);
    if (done) reply.resolve_null();
    else reply.reject(done.error());
}

}  // namespace morvane::platform
