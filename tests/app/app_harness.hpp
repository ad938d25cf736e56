// A small host for command-layer tests: application state over a fixed environment, a task
// runtime, a dispatcher over the given table, and calls whose answers arrive in futures.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "json/events.hpp"

namespace morvane::app::testing {

/// A resolver that sees only the variables given (no account home unless given).
inline PathResolver fixed_environment(std::map<std::string, std::string> variables,
                                      std::optional<std::filesystem::path> account_home = std::nullopt) {
    return PathResolver(
        [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
            auto found = variables.find(std::string(name));
            if (found == variables.end()) return std::nullopt;
            return found->second;
        },
        [account_home] { return account_home; });
}

struct Answer {
    CommandReply reply;
    std::thread::id thread;
};

class Harness {
public:
    explicit Harness(std::span<const CommandEntry> table = command_table(),
                     PathResolver paths = fixed_environment({{"HOME", "/nonexistent-home"}}),
                     TaskRuntime::Options runtime_options = {})
        : state(std::move(paths), events), runtime(runtime_options), dispatcher(state, runtime, table, DispatcherOptions{.log = {}}) {}

    /// Dispatches and gives the answer's future; `handled` tells what dispatch_command returned.
    std::future<Answer> start(std::string name, nlohmann::json payload = nlohmann::json::object(),
                              bool* handled = nullptr, CallingWindow window = {}) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        CommandMessage message;
        message.name = std::move(name);
        message.payload = std::move(payload);
        message.window = std::move(window);
        message.reply = [promise](CommandReply reply) { promise->set_value({std::move(reply), std::this_thread::get_id()}); };
        const bool known = dispatcher.dispatch_command(std::move(message));
        if (handled) *handled = known;
        if (!known) promise->set_value({CommandReply::failure(command_not_found_message("<unhandled>")), {}});
        return future;
    }

    /// Dispatches with a raw byte payload.
    std::future<Answer> start_bytes(std::string name, std::vector<uint8_t> bytes) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        CommandMessage message;
        message.name = std::move(name);
        message.raw_payload = std::move(bytes);
        message.reply = [promise](CommandReply reply) { promise->set_value({std::move(reply), std::this_thread::get_id()}); };
        dispatcher.dispatch_command(std::move(message));
        return future;
    }

    /// Dispatches and waits (at most a minute) for the answer.
    CommandReply call(std::string name, nlohmann::json payload = nlohmann::json::object(), CallingWindow window = {}) {
        auto future = start(std::move(name), std::move(payload), nullptr, std::move(window));
        if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
            return CommandReply::failure("no answer within a minute");
        return future.get().reply;
    }

    json::RecordingEmitter events;
    AppState state;
    TaskRuntime runtime;
    Dispatcher dispatcher;
};

/// What a batch cancelled while it runs answered: the cancel command's reply, then the batch's.
struct CancelledBatch {
    CommandReply cancel;
    CommandReply batch;
};

/// Starts `command`, calls `cancel` as soon as `event` has been sent once (or after a minute
/// without one), then waits at most a minute for the batch's reply.
inline CancelledBatch cancel_after_first_event(Harness& harness, std::string command, nlohmann::json payload,
                                               std::string_view event, std::string cancel) {
    auto answer = harness.start(std::move(command), std::move(payload));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (harness.events.payloads(event).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CancelledBatch run{harness.call(std::move(cancel)), CommandReply::failure("no answer within a minute")};
    if (answer.wait_for(std::chrono::minutes(1)) == std::future_status::ready) run.batch = answer.get().reply;
    return run;
}

}  // namespace morvane::app::testing
