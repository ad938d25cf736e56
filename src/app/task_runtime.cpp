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

TaskRuntime::TaskRuntime(Options options) : pool_(options.blocking), spin_(options.blocking.spin) {
    size_t count = options.worker_threads;
    if (count == 0) count = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
    workers_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->keep_running.emplace(asio::make_work_guard(worker->io));
        workers_.push_back(std::move(worker));
    }
    for (auto& worker : workers_) {
        worker->thread = std::thread([this, w = worker.get()] {
            pthread_setname_np(pthread_self(), "morvane-worker");
            for (;;) {
                try {
                    run_worker(*w);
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

void TaskRuntime::run_worker(Worker& worker) {
    // After each handler the worker stays awake for a moment: a command task's next step (the
    // job's outcome coming back) usually follows within microseconds, and waking a sleeping thread
    // costs more than the whole frame.
    while (worker.io.run_one() != 0) {
        auto until = std::chrono::steady_clock::now() + spin_;
        for (;;) {
            if (worker.io.poll_one() != 0) {
                until = std::chrono::steady_clock::now() + spin_;
                continue;
            }
            if (worker.io.stopped() || std::chrono::steady_clock::now() >= until) break;
            // Between polls, leave the scheduler's lock to the threads posting work.
            for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
}

TaskRuntime::Worker& TaskRuntime::pick_worker() {
    const size_t last = last_active_.load(std::memory_order_relaxed) % workers_.size();
    size_t best = last;
    size_t best_tasks = workers_[last]->tasks.load(std::memory_order_relaxed);
    for (size_t step = 1; step < workers_.size() && best_tasks > 0; ++step) {
        const size_t i = (last + step) % workers_.size();
        const size_t tasks = workers_[i]->tasks.load(std::memory_order_relaxed);
        if (tasks < best_tasks) {
            best = i;
            best_tasks = tasks;
        }
    }
    last_active_.store(best, std::memory_order_relaxed);
    return *workers_[best];
}

void TaskRuntime::spawn(asio::awaitable<void> task) {
    Worker& worker = pick_worker();
    worker.tasks.fetch_add(1, std::memory_order_relaxed);
    asio::co_spawn(worker.io, std::move(task), [&worker](std::exception_ptr) {
        worker.tasks.fetch_sub(1, std::memory_order_relaxed);
    });
}

void TaskRuntime::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    // Jobs first: every outcome (cancelled for the dropped ones) is then posted to the workers, so
    // the command tasks can answer before the workers run out of work and end.
    pool_.shutdown();
    for (auto& worker : workers_) worker->keep_running.reset();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

}  // namespace morvane::app
