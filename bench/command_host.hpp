// What the command benchmarks share: the application's dispatcher over the real command table with
// the bench's own event sink (`CommandHost`: a silent one), a blocking call, this process's peak
// memory and "--name value" options.
#pragma once

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "json/events.hpp"

namespace morvane::bench {

class SilentEmitter final : public json::Emitter {
public:
    std::expected<void, std::string> emit(json::EventRecord) override { return {}; }
};

/// The application state and dispatcher a command bench drives; `E` receives the progress events.
template <class E>
struct BasicCommandHost {
    E events;
    app::AppState state{app::PathResolver::system(), events};
    app::TaskRuntime runtime;
    app::Dispatcher dispatcher{state, runtime, app::command_table(), app::DispatcherOptions{.log = {}}};

    /// Dispatches and waits for the answer.
    app::CommandReply call(const std::string& name, nlohmann::json payload) {
        std::promise<app::CommandReply> answer;
        auto future = answer.get_future();
        app::CommandMessage message;
        message.name = name;
        message.payload = std::move(payload);
        message.reply = [&answer](app::CommandReply reply) { answer.set_value(std::move(reply)); };
        dispatcher.dispatch_command(std::move(message));
        return future.get();
    }
};

using CommandHost = BasicCommandHost<SilentEmitter>;

/// VmRSS of this process in MiB (what it holds now).
inline double rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

/// VmHWM of this process in MiB.
inline double peak_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

/// The value after `name` among argv[2..], else `fallback`.
inline std::string option(int argc, char** argv, const std::string& name, const std::string& fallback = "") {
    for (int i = 2; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return fallback;
}

}  // namespace morvane::bench
