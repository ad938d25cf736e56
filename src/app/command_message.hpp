// One command call as the host hands it over: name, payload, calling window and the channel of its
// one answer. The command owns it from dispatch until it has answered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_reply.hpp"
#include "json/arguments.hpp"

namespace morvane::platform {
class ShellWindow;
}

namespace morvane::app {

/// The window whose web view posted the call. An empty label means the call came from no window's
/// own web view (a headless host); a "window" parameter then refuses.
struct CallingWindow {
    std::string label;
    platform::ShellWindow* shell_window = nullptr;  ///< the shell's window; main thread only
};

/// Answers one call, from any thread, exactly once. A host must carry answers and events through
/// one FIFO, so that an answer never overtakes the progress events sent before it.
using ReplyChannel = std::function<void(CommandReply)>;

struct CommandMessage {
    std::string name;
    /// The arguments: normally an object with one member per argument; any other value has no
    /// members.
    nlohmann::json payload = nlohmann::json::object();
    /// Set when the call carried raw bytes instead of JSON; every JSON argument then refuses.
    std::optional<std::vector<uint8_t>> raw_payload;
    CallingWindow window;
    ReplyChannel reply;

    /// A view of the payload for the argument readers; valid while the message lives.
    json::IpcPayload ipc_payload() const {
        return raw_payload ? json::IpcPayload::from_bytes(*raw_payload) : json::IpcPayload::from_json(payload);
    }
};

}  // namespace morvane::app
