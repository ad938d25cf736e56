// The access list of plug-in commands and the admission rule.
#include "platform/permissions.hpp"

#include <array>

#include "platform/app_config.hpp"

namespace morvane::platform {
namespace {

struct AccessEntry {
    std::string_view key;
    std::span<const CommandGrant> grants;
};

constexpr CommandGrant kMainOnce[] = {{"main"}};
// Reached both through the window's default bundle and through a rule of its own: two grants.
constexpr CommandGrant kMainTwice[] = {{"main"}, {"main"}};

// Sorted by key; what this shell implements of the granted plug-in commands.
constexpr std::array<AccessEntry, 15> kAccess = {{
    {"plugin:dialog|open", kMainOnce},
    {"plugin:event|listen", kMainOnce},
    {"plugin:event|unlisten", kMainOnce},
    {"plugin:process|restart", kMainOnce},
    {"plugin:resources|close", kMainOnce},
    {"plugin:updater|check", kMainOnce},
    {"plugin:updater|download", kMainOnce},
    {"plugin:updater|install", kMainOnce},
    {"plugin:window|close", kMainOnce},
    {"plugin:window|inner_size", kMainOnce},
    {"plugin:window|internal_toggle_maximize", kMainTwice},
    {"plugin:window|is_maximized", kMainTwice},
    {"plugin:window|minimize", kMainOnce},
    {"plugin:window|start_dragging", kMainOnce},
    {"plugin:window|toggle_maximize", kMainOnce},
}};

constexpr auto kKeys = [] {
    std::array<std::string_view, kAccess.size()> keys{};
    for (size_t i = 0; i < kAccess.size(); ++i) keys[i] = kAccess[i].key;
    return keys;
}();

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

CallOrigin origin_of(std::string_view url) {
    size_t colon = url.find("://");
    if (colon == std::string_view::npos) return CallOrigin::Remote;
    std::string scheme = lower_ascii(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    size_t end = rest.find_first_of("/?#");
    std::string authority = lower_ascii(rest.substr(0, end == std::string_view::npos ? rest.size() : end));
    // No user information, no port: exactly the host the app scheme serves from.
    if (scheme == kAppScheme && authority == "localhost") return CallOrigin::Local;
    return CallOrigin::Remote;
}

std::optional<std::span<const CommandGrant>> check_command_access(std::string_view key, std::string_view window_label,
                                                                  std::string_view /*webview_label*/,
                                                                  CallOrigin origin) {
    // Every grant is for the local context and names no webview pattern, so only the window counts.
    if (origin != CallOrigin::Local) return std::nullopt;
    for (const AccessEntry& entry : kAccess) {
        if (entry.key != key) continue;
        for (const CommandGrant& grant : entry.grants)
            if (grant.window_pattern != window_label) return std::nullopt;
        return entry.grants;
    }
    return std::nullopt;
}

std::span<const std::string_view> implemented_plugin_keys() { return kKeys; }

std::string access_refusal(std::string_view key) {
    return std::string(key) + " not allowed by the access-control list";
}

Admission admit_command(std::string_view name, std::string_view window_label, std::string_view webview_label,
                        CallOrigin origin) {
    if (!name.starts_with("plugin:") && origin == CallOrigin::Local) return Admission::AppCommand;
    if (check_command_access(name, window_label, webview_label, origin)) return Admission::PluginCommand;
    return Admission::Refused;
}

}  // namespace morvane::platform
