// One FIFO for everything that goes from the commands towards a host without a window: events
// and answers, in the order they were posted, so an answer never overtakes the events its job sent
// before it. The desktop shell has its own (its main-loop queue); this one serves the headless
// runner and tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <variant>

#include "app/command_message.hpp"
#include "json/events.hpp"

namespace morvane::app {

class Outbox final : public json::Emitter {
public:
    struct Answer {
        std::string command;
        CommandReply reply;
    };
    using Item = std::variant<json::EventRecord, Answer>;

    /// Queues the event; refuses a name the shell would not accept.
    std::expected<void, std::string> emit(json::EventRecord event) override;

    /// A reply channel that queues the answer of `command`. The Outbox must outlive it.
    ReplyChannel reply_channel(std::string command);

    /// Waits for the next item.
    Item pop();

private:
    void push(Item item);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item> items_;
};

}  // namespace morvane::app
