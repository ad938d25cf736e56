// Worker threads for the command tasks, task numbers and the abnormal-end texts.
#include "app/task_runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace morvane::app {
namespace {

std::atomic<uint64_t> task_counter{0};

/// Double-quoted with backslash escapes, the way a panic message is shown.
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += "\\u{";
                    if (byte >= 0x10) out.push_back(hex[byte >> 4]);
                    out.push_back(hex[byte & 0xf]);
                    out.push_back('}');
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

uint64_t next_task_id() { return task_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

std::string task_panicked_text(uint64_t id, std::optional<std::string_view> message) {
    std::string text = "task " + std::to_string(id) + " panicked";
    if (message) {
        text += " with message ";
        append_quoted(text, *message);
    }
    return text;
}

std::string task_cancelled_text(uint64_t id) { return "task " + std::to_string(id) + " was cancelled"; }

TaskRuntime::TaskRuntime(Options options)
    : io_(), keep_running_(asio::make_work_guard(io_)), pool_(options.blocking), spin_(options.blocking.spin) {
    size_t count = options.worker_threads;
    if (count == 0) count = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
    workers_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        workers_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "morvane-worker");
            for (;;) {
                try {
                    run_worker();
                    return;
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "morvane: a command task let an exception escape: %s\n", error.what());
                } catch (...) {
                    std::fputs("morvane: a command task let an exception escape\n", stderr);
                }
            }
        });
    }
}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::run_worker() {
    // After each handler the worker stays awake for a moment: a command task's next step (the
    // job's outcome coming back) usually follows within microseconds, and waking a sleeping worker
    // costs more than the whole frame.
    while (io_.run_one() != 0) {
        // One worker keeps watch at a time; the others sleep in the scheduler.
        bool watching = false;
        if (!watcher_.compare_exchange_strong(watching, true, std::memory_order_acq_rel)) continue;
        auto until = std::chrono::steady_clock::now() + spin_;
        for (;;) {
            if (io_.poll_one() != 0) {
                until = std::chrono::steady_clock::now() + spin_;
                continue;
            }
            if (io_.stopped() || std::chrono::steady_clock::now() >= until) break;
            // Between polls, leave the scheduler's lock to the threads posting work.
            for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
        watcher_.store(false, std::memory_order_release);
    }
}

void TaskRuntime::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    // Jobs first: every outcome (cancelled for the dropped ones) is then posted to the workers, so
    // the command tasks can answer before the workers run out of work and end.
    pool_.shutdown();
    keep_running_.reset();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

}  // namespace morvane::app
