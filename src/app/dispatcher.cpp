// Name matching, the two frames' entry points and the optional per-command log.
#include "app/dispatcher.hpp"

#include <cstdio>

namespace morvane::app {
namespace {

// Looks up a command by name and runs its row in one of three ways: at once on the calling thread,
// as a job on the blocking pool, or as a coroutine on the task runtime. The message carries its
// reply callback along whichever path is taken, so the answer may come after dispatch has
// returned. Handlers run inside a catch-all that turns a stray exception into a failure reply. The
// coroutine owns its call by value, which keeps the handler's reference valid across suspensions.
asio::awaitable<void> command_task(AsyncHandler handler, AsyncCall call) {
    CommandReply reply;
    try {
        reply = co_await handler(call);
    } catch (const std::exception& error) {
        reply = CommandReply::failure(task_panicked_text(next_task_id(), error.what()));
    } catch (...) {
        reply = CommandReply::failure(task_panicked_text(next_task_id()));
    }
    call.answer(std::move(reply));
}

// The synchronous frame around one row: its reply, a stray exception included.
CommandReply run_sync_row(const CommandEntry& entry, const CommandMessage& message, AppState& app) {
    try {
        const CallContext call{message.name, message.ipc_payload(), app, message.window};
        return entry.sync(call);
    } catch (const std::exception& error) {
        // Operations report failures as values; this only keeps a stray exception from leaving
        // the call unanswered.
        return CommandReply::failure(task_panicked_text(next_task_id(), error.what()));
    } catch (...) {
        return CommandReply::failure(task_panicked_text(next_task_id()));
    }
}

}  // namespace

CommandLog stderr_command_log() {
    return [](std::string_view name, const CommandReply& reply, std::chrono::nanoseconds elapsed) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
        // The name is a view with no promised terminator, so its length is passed along.
        // Microseconds are truncated: 1,999 ns prints as 1 us.
        std::fprintf(stderr, "command %.*s %s in %lld us\n", static_cast<int>(name.size()), name.data(),
                     reply.ok ? "ok" : "failed", static_cast<long long>(micros));
    };
}

CommandLog default_command_log() {
#ifdef NDEBUG
    // An empty function tests false in dispatch_command, so replies are then not wrapped at all.
    return {};
#else
    return stderr_command_log();
#endif
}

Dispatcher::Dispatcher(AppState& app, TaskRuntime& runtime, std::span<const CommandEntry> table,
                       DispatcherOptions options)
    : app_(app), runtime_(runtime), options_(std::move(options)) {
    for (const CommandEntry& entry : table) {
        // Slots are indexed by name length, so a five-letter name arriving first grows the list to
        // six slots and goes into slot 5.
        if (by_length_.size() <= entry.name.size()) by_length_.resize(entry.name.size() + 1);
        by_length_[entry.name.size()].push_back(&entry);
    }
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
    // A name longer than any in the table has no slot, and this check keeps the index below in
    // range.
    if (name.size() >= by_length_.size()) return nullptr;
    for (const CommandEntry* entry : by_length_[name.size()])
        if (entry->name == name) return entry;
    return nullptr;
}

bool Dispatcher::dispatch_command(CommandMessage message) {
    const CommandEntry* entry = find(message.name);
    if (entry == nullptr) return false;

    if (options_.log && message.reply) {
        // The clock starts here, so time spent queued for the pool or a task counts too.
        message.reply = [log = options_.log, name = message.name, start = std::chrono::steady_clock::now(),
                         reply = std::move(message.reply)](CommandReply answer) {
            // Logged before forwarding, because the next line moves the answer away.
            log(name, answer, std::chrono::steady_clock::now() - start);
            reply(std::move(answer));
        };
    }

    if (entry->frame == Frame::Sync && entry->off_delivering_thread) {
        // The same frame and reply, but the caller (the window's thread) does not wait; the reply
        // goes through the host's FIFO like every other.
        runtime_.blocking_pool().submit([entry, &app = app_, message = std::move(message)](bool run) mutable {
            // A job called with run false skips its handler but still answers, with a cancelled
            // failure.
            CommandReply reply = run ? run_sync_row(*entry, message, app)
                                     : CommandReply::failure(task_cancelled_text(next_task_id()));
            if (message.reply) message.reply(std::move(reply));
        });
        return true;
    }
    if (entry->frame == Frame::Sync) {
        CommandReply reply = run_sync_row(*entry, message, app_);
        if (message.reply) message.reply(std::move(reply));
        return true;
    }

    runtime_.spawn(command_task(entry->async, AsyncCall(std::move(message), app_, runtime_)));
    return true;
}

void Dispatcher::dispatch_or_not_found(CommandMessage message) {
    // Checked before the move below, since dispatch_command would drop an unknown message together
    // with its reply callback.
    if (find(message.name) == nullptr) {
        if (message.reply) message.reply(CommandReply::failure(command_not_found_message(message.name)));
        return;
    }
    dispatch_command(std::move(message));
}

}  // namespace morvane::app
