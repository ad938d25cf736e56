// One command, run headless: parse the arguments, dispatch, then print the FIFO's events until the
// answer arrives.
#include "app/invoke_runner.hpp"

#include <variant>

#include "app/dispatcher.hpp"
#include "app/model_command_rows.hpp"
#include "app/outbox.hpp"
#include "json/arguments.hpp"
#include "json/writer.hpp"

namespace morvane::app {
namespace {

constexpr std::string_view usage = "usage: morvane-invoke NAME [JSON]\n";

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
    if (args.empty() || args.size() > 2) {
        err << usage;
        return 2;
    }
    nlohmann::json payload = nlohmann::json::object();
    if (args.size() == 2) {
        auto parsed = json::parse_ipc_message(args[1]);
        if (!parsed) {
            err << "morvane-invoke: the JSON argument cannot be read: " << parsed.error() << '\n' << usage;
            return 2;
        }
        payload = std::move(*parsed);
    }

    Outbox outbox;
    AppState state(paths, outbox);
    install_model_files(state);
    if (configure) configure(state);
    TaskRuntime runtime;
    // stderr carries the events: no per-command log lines there.
    Dispatcher dispatcher(state, runtime, table, DispatcherOptions{.log = {}});

    CommandMessage message;
    message.name = args[0];
    message.payload = std::move(payload);
    message.reply = outbox.reply_channel(args[0]);
    dispatcher.dispatch_or_not_found(std::move(message));

    for (;;) {
        Outbox::Item item = outbox.pop();
        if (auto* event = std::get_if<json::EventRecord>(&item)) {
            err << "event " << event->name << ' ' << event->payload << '\n' << std::flush;
            continue;
        }
        out << answer_line(std::get<Outbox::Answer>(item).reply) << '\n' << std::flush;
        break;
    }
    runtime.shutdown();
    return 0;
}

}  // namespace morvane::app
