// Which commands a page may send. The app's own commands (plain names) are admitted from the app's
// own pages only; plug-in commands ("plugin:<module>|<command>") only when they are on the
// compile-time list of what this shell implements, for the window "main" and the app's own pages.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvane::platform {

/// Where a call comes from: the embedded interface (scheme "app", host "localhost") or anything else.
enum class CallOrigin { Local, Remote };

/// Local only for the exact app origin; http(s)://localhost, other hosts, ports and schemes are remote.
CallOrigin origin_of(std::string_view page_url);

struct CommandGrant {
    std::string_view window_pattern;   ///< a literal label; every grant here names "main"
};

/// The grants that match the caller, in table order; nothing when the key is refused. A key is
/// compared byte for byte, so a variant in letter case is refused.
std::optional<std::span<const CommandGrant>> check_command_access(std::string_view key, std::string_view window_label,
                                                                  std::string_view webview_label, CallOrigin origin);

/// Every plug-in key the shell implements (and so admits), in table order.
std::span<const std::string_view> implemented_plugin_keys();

/// The refusal sent for a command that may not run: names the key and the access-control list.
std::string access_refusal(std::string_view key);

enum class Admission { AppCommand, PluginCommand, Refused };

/// The admission rule for one incoming command: a name without "plugin:" from a local page goes to
/// the command handler without a lookup; everything else must pass `check_command_access`.
Admission admit_command(std::string_view name, std::string_view window_label, std::string_view webview_label,
                        CallOrigin origin);

}  // namespace morvane::platform
