// Commands run headless: parse every argument first, then dispatch each in turn and print the
// FIFO's events until its answer arrives.
#include "app/invoke_runner.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/model_command_rows.hpp"
#include "app/outbox.hpp"
#include "json/arguments.hpp"
#include "json/writer.hpp"

namespace morvane::app {
namespace {

constexpr std::string_view usage = "usage: morvane-invoke NAME [JSON] | NAME JSON NAME JSON [NAME JSON ...]\n";

std::string answer_line(const CommandReply& reply) {
    if (reply.ok) return R"({"ok":true,"value":)" + reply.text + "}";
    json::Writer w;
    w.begin_object();
    w.member("ok", false);
    w.member("error", reply.text);
    w.end_object();
    return w.take();
}

}  // namespace

int run_invoke(std::span<const std::string> args, std::ostream& out, std::ostream& err, const PathResolver& paths,
               std::span<const CommandEntry> table, const std::function<void(AppState&)>& configure) {
    // One command with an optional payload, or several NAME JSON pairs run in order on one state.
    const bool several = args.size() > 2;
    if (args.empty() || (several && args.size() % 2 != 0)) {
        err << usage;
        return 2;
    }
    std::vector<std::pair<std::string, nlohmann::json>> commands;
    for (size_t i = 0; i < args.size(); i += 2) {
        nlohmann::json payload = nlohmann::json::object();
        if (i + 1 < args.size()) {
            auto parsed = json::parse_ipc_message(args[i + 1]);
            if (!parsed) {
                err << "morvane-invoke: the JSON argument cannot be read: " << parsed.error() << '\n' << usage;
                return 2;
            }
            payload = std::move(*parsed);
        }
        commands.emplace_back(args[i], std::move(payload));
    }

    Outbox outbox;
    AppState state(paths, outbox);
    install_model_files(state);
    if (configure) configure(state);
    TaskRuntime runtime;
    // stderr carries the events: no per-command log lines there.
    Dispatcher dispatcher(state, runtime, table, DispatcherOptions{.log = {}});

    bool all_ok = true;
    for (auto& [name, payload] : commands) {
        CommandMessage message;
        message.name = name;
        message.payload = std::move(payload);
        message.reply = outbox.reply_channel(name);
        dispatcher.dispatch_or_not_found(std::move(message));

        for (;;) {
            Outbox::Item item = outbox.pop();
            if (auto* event = std::get_if<json::EventRecord>(&item)) {
                err << "event " << event->name << ' ' << event->payload << '\n' << std::flush;
                continue;
            }
            const CommandReply& reply = std::get<Outbox::Answer>(item).reply;
            all_ok = all_ok && reply.ok;
            out << answer_line(reply) << '\n' << std::flush;
            break;
        }
    }
    runtime.shutdown();
    // A single command keeps its old contract: answered is success. A sequence reports whether
    // every step succeeded, so a script can rely on the status.
    return several && !all_ok ? 1 : 0;
}

}  // namespace morvane::app
