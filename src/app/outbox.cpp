// The headless host's FIFO of events and answers.
#include "app/outbox.hpp"

namespace morvane::app {

// Events and answers both pass through push into one deque under one mutex, and pop blocks until
// an item arrives; an event with an invalid name is refused before it is queued.
std::expected<void, std::string> Outbox::emit(json::EventRecord event) {
    if (!json::is_valid_event_name(event.name)) return std::unexpected(json::invalid_event_name_message(event.name));
    push(std::move(event));
    return {};
}

ReplyChannel Outbox::reply_channel(std::string command) {
    return [this, command = std::move(command)](CommandReply reply) { push(Answer{command, std::move(reply)}); };
}

Outbox::Item Outbox::pop() {
    std::unique_lock lock(mutex_);
    // The predicate covers items queued before the wait and spurious wake-ups.
    ready_.wait(lock, [this] { return !items_.empty(); });
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
}

void Outbox::push(Item item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    ready_.notify_one();
}

}  // namespace morvane::app
