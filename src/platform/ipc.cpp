// The one-shot reply and the channel argument form.
#include "platform/ipc.hpp"

#include <atomic>
#include <charconv>

namespace morvane::platform {

// Keeps one command's answer single, and checks the event names and channel ids that pass between
// page and host. Copies of a ReplySink share this state, so resolve and reject on any copy meet in
// answer, where the first one wins. When the last copy goes, the destructor sends a failure if
// nothing was answered.
struct ReplySink::State {
    std::string command;
    Deliver deliver;
    std::atomic<bool> answered{false};

    void answer(CommandResult result) {
        // The exchange tests and sets in one step, so of two threads answering together just one
        // sees false and delivers.
        if (answered.exchange(true)) return;
        if (deliver) deliver(std::move(result));
    }
    ~State() {
        if (!answered.load()) answer({false, "command " + command + " gave no reply"});
    }
};

ReplySink::ReplySink(std::string command, Deliver deliver) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->deliver = std::move(deliver);
}

void ReplySink::resolve(std::string json_text) const { state_->answer({true, std::move(json_text)}); }

void ReplySink::reject(std::string message) const { state_->answer({false, std::move(message)}); }

bool ReplySink::answered() const { return state_->answered.load(); }

const std::string& ReplySink::command() const { return state_->command; }

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Spelled-out ranges keep the test ASCII-only and independent of the locale; "a/b:1"
        // passes, "a.b" does not.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string invalid_event_name_message(std::string_view name) {
    return "event name may hold only letters, digits, '-', '/', ':' and '_': " + std::string(name);
}

std::optional<uint64_t> channel_id_from_argument(const nlohmann::json& value) {
    static constexpr std::string_view kPrefix = "__CHANNEL__:";
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() <= kPrefix.size() || std::string_view(text).substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    uint64_t id = 0;
    const char* begin = text.data() + kPrefix.size();
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, id);
    // Refuses numbers beyond 64 bits and trailing characters: "__CHANNEL__:42" gives 42,
    // "__CHANNEL__:42x" gives nothing.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return id;
}

}  // namespace morvane::platform
