// The page side of the IPC bridge as text, and the scripts that deliver events into it.
#pragma once

#include <string>
#include <string_view>

namespace morvane::platform {

/// The script-message handler the bridge posts to (window.webkit.messageHandlers.morvane).
inline constexpr std::string_view kBridgeHandlerName = "morvane";

/// The document-start script: `key` goes with every message, `hook` names the delivery function.
/// Both are random per run; neither may contain a quote or a backslash.
std::string bridge_script(std::string_view key, std::string_view hook);

/// Calls the page's delivery hook: `kind` "event" (name_json a JSON string) or "channel" (a number).
std::string event_delivery_script(std::string_view hook, std::string_view kind, std::string_view name_json,
                                  std::string_view payload_json);

}  // namespace morvane::platform
