// Commands run headless: parse every argument first, then dispatch each in turn (putting in the
// session id answered so far) and print the FIFO's events until its answer arrives.
#include "app/invoke_runner.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/model_command_rows.hpp"
#include "app/outbox.hpp"
#include "json/arguments.hpp"
#include "json/string_escape.hpp"
#include "json/writer.hpp"

namespace morvane::app {
namespace {

constexpr std::string_view usage =
    "usage: morvane-invoke NAME [JSON] | NAME JSON NAME JSON [NAME JSON ...]\n"
    "  in a sequence, $sessionId in a JSON stands for the latest \"sessionId\" answered before it\n";

constexpr std::string_view session_placeholder = "$sessionId";

// The "sessionId" text of a successful answer whose value is an object, if it has one.
std::optional<std::string> answered_session_id(const CommandReply& reply) {
    if (!reply.ok) return std::nullopt;
    auto value = json::parse_ipc_message(reply.text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto found = value->find("sessionId");
    if (found == value->end() || !found->is_string()) return std::nullopt;
    return found->get_ref<const std::string&>();
}

// `text` with every `$sessionId` replaced by `id` escaped for the inside of a JSON string; the
// inserted text is not searched again.
std::string with_session_id(std::string_view text, std::string_view id) {
    std::string escaped;
    json::append_escaped(escaped, id);
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(session_placeholder); at != std::string_view::npos;
         at = text.find(session_placeholder, from)) {
        out.append(text.substr(from, at - from)).append(escaped);
        from = at + session_placeholder.size();
    }
    out.append(text.substr(from));
    return out;
}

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
    // Every JSON is checked before anything runs; one holding `$sessionId` is read again once the
    // id is known (the id goes inside a string, so the text stays well formed).
    struct Command {
        std::string name;
        nlohmann::json payload;
        std::string_view text;
    };
    std::vector<Command> commands;
    for (size_t i = 0; i < args.size(); i += 2) {
        Command command{args[i], nlohmann::json::object(), {}};
        if (i + 1 < args.size()) {
            command.text = args[i + 1];
            auto parsed = json::parse_ipc_message(command.text);
            if (!parsed) {
                err << "morvane-invoke: the JSON argument cannot be read: " << parsed.error() << '\n' << usage;
                return 2;
            }
            command.payload = std::move(*parsed);
        }
        commands.push_back(std::move(command));
    }

    Outbox outbox;
    AppState state(paths, outbox);
    install_model_files(state);
    if (configure) configure(state);
    TaskRuntime runtime;
    // stderr carries the events: no per-command log lines there.
    Dispatcher dispatcher(state, runtime, table, DispatcherOptions{.log = {}});

    bool all_ok = true;
    std::optional<std::string> session_id;
    for (auto& [name, payload, text] : commands) {
        if (session_id && text.find(session_placeholder) != std::string_view::npos) {
            auto substituted = json::parse_ipc_message(with_session_id(text, *session_id));
            if (!substituted) {
                // Cannot happen for text that read before; said plainly rather than run unchanged.
                err << "morvane-invoke: the JSON argument cannot be read with $sessionId replaced: "
                    << substituted.error() << '\n';
                runtime.shutdown();
                return 2;
            }
            payload = std::move(*substituted);
        }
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
            if (auto answered = answered_session_id(reply)) session_id = std::move(answered);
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
