// Event name check and the recording emitter used by tests.
#include "json/events.hpp"

namespace morvane::json {

// Checks event names against a fixed set of ASCII characters and keeps the accepted events in a
// list guarded by a mutex. A name is tested before the lock is taken, so a refused event leaves
// the list untouched. An empty name passes, because the loop meets no character to refuse.
bool is_valid_event_name(std::string_view name) {
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string invalid_event_name_message(std::string_view name) {
    std::string s = "event name may hold only letters, digits, '-', '/', ':' and '_': ";
    s.append(name);
    return s;
}

std::expected<void, std::string> RecordingEmitter::emit(EventRecord event) {
    if (!is_valid_event_name(event.name)) return std::unexpected(invalid_event_name_message(event.name));
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return {};
}

std::vector<EventRecord> RecordingEmitter::events() const {
    std::lock_guard lock(mutex_);
    // The copy is complete before the lock is released, so a concurrent emit cannot change it
    // midway.
    return events_;
}

std::vector<std::string> RecordingEmitter::payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e.payload);
    return out;
}

}  // namespace morvane::json
