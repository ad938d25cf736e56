// Events to the web interface: a name ("morvane://...") and a payload text written by the
// payload record's writer. Emitters hand them to the shell; a failed build or emit is dropped,
// never reported to the job or the command.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"

namespace morvane::json {

struct EventRecord {
    std::string name;
    std::string payload;
    bool operator==(const EventRecord&) const = default;
};

/// The shell accepts an event name only when every character is an ASCII letter, a digit, '-',
/// '/', ':' or '_'.
bool is_valid_event_name(std::string_view name);

/// "event name may hold only letters, digits, '-', '/', ':' and '_': {name}"
std::string invalid_event_name_message(std::string_view name);

/// Copies the name and writes the payload record into a fresh buffer.
template <class T>
std::expected<EventRecord, std::string> build_event(std::string_view name, const T& payload) {
    return EventRecord{std::string(name), to_json(payload)};
}

/// Where events go: the shell's implementation delivers them to every web view; tests record.
class Emitter {
public:
    virtual ~Emitter() = default;
    /// Delivers one event; fails for a name the shell does not accept.
    virtual std::expected<void, std::string> emit(EventRecord event) = 0;
};

/// Keeps every accepted event in order (thread-safe: batch workers emit from several threads).
class RecordingEmitter final : public Emitter {
public:
    std::expected<void, std::string> emit(EventRecord event) override;
    std::vector<EventRecord> events() const;
    /// The payloads of the events named `name`, in emit order.
    std::vector<std::string> payloads(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::vector<EventRecord> events_;
};

/// Builds and emits one event; any failure is dropped. Returns whether the event went out.
template <class T>
bool emit_event(Emitter& emitter, std::string_view name, const T& payload) {
    auto event = build_event(name, payload);
    if (!event) return false;
    return emitter.emit(std::move(*event)).has_value();
}

}  // namespace morvane::json
