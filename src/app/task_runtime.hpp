// The asynchronous task runtime of the command layer: command tasks are asio coroutines on a small
// set of worker threads (one scheduler each); their jobs run on the elastic blocking pool, and a
// command task waits for its job without holding a thread. A job's abnormal end (an exception, or
// a job dropped unrun while the runtime shuts down) comes back as the description of the task.
#pragma once

#include <cxxabi.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/blocking_pool.hpp"
#include "json/table_tag.hpp"

namespace morvane::app {

/// Task numbers for the failure texts: positive, process-wide, never reused.
uint64_t next_task_id();

/// "task {id} panicked with message {message}" with the message in double quotes, backslash
/// escapes for quote, backslash and control characters; "task {id} panicked" without a message.
std::string task_panicked_text(uint64_t id, std::optional<std::string_view> message = std::nullopt);
/// "task {id} was cancelled"
std::string task_cancelled_text(uint64_t id);

class TaskRuntime {
public:
    struct Options {
        /// Threads of the command tasks; 0 picks 2 to 4 from the machine's cores.
        size_t worker_threads = 0;
        BlockingPool::Options blocking;
    };

    TaskRuntime() : TaskRuntime(Options{}) {}
    explicit TaskRuntime(Options options);
    /// shutdown()
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    BlockingPool& blocking_pool() { return pool_; }

    /// Starts `task` on a worker, detached: nobody waits for it. The task stays on that worker;
    /// it goes to the worker with the fewest tasks under way, the most recently active one among
    /// equals (it is still awake).
    void spawn(asio::awaitable<void> task);

    /// Runs `job` on the blocking pool and resumes the calling command task with its outcome: its
    /// value or failure text, or the panicked / cancelled text under a fresh task number. The job's
    /// captures are destroyed before the command task resumes.
    template <class T>
    asio::awaitable<json::Result<T>> run_job(std::move_only_function<json::Result<T>()> job);

    /// Drops queued jobs (they end as cancelled), waits for running ones, lets the command tasks
    /// finish and joins the workers. Idempotent.
    void shutdown();

private:
    /// One worker thread with its own scheduler, so that a post finds the thread that will run it
    /// awake more often than a shared scheduler's hand-over would.
    struct Worker {
        asio::io_context io{1};
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
        std::atomic<size_t> tasks{0};  // command tasks started here and not yet ended
        std::thread thread;
    };
    void run_worker(Worker& worker);
    Worker& pick_worker();

    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<size_t> last_active_{0};
    BlockingPool pool_;
    std::chrono::microseconds spin_;
    bool shut_down_ = false;
};

template <class T>
asio::awaitable<json::Result<T>> TaskRuntime::run_job(std::move_only_function<json::Result<T>()> job) {
    auto initiate = [this](auto handler, std::move_only_function<json::Result<T>()> work) {
        const uint64_t id = next_task_id();
        // The command task's executor, kept busy until the outcome is back on it.
        auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        pool_.submit([id, work = std::move(work), handler = std::move(handler), home = std::move(home)](bool run) mutable {
            auto deliver = [&](json::Result<T> outcome) {
                asio::post(home, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                    std::move(handler)(std::move(outcome));
                });
            };
            if (!run) {
                work = nullptr;
                deliver(std::unexpected(task_cancelled_text(id)));
                return;
            }
            std::optional<json::Result<T>> outcome;
            try {
                outcome.emplace(work());
            } catch (abi::__forced_unwind&) {
                // The thread itself is being cancelled: answer, then let the unwinding go on.
                deliver(std::unexpected(task_cancelled_text(id)));
                throw;
            } catch (const std::exception& error) {
                outcome.emplace(std::unexpected(task_panicked_text(id, error.what())));
            } catch (...) {
                outcome.emplace(std::unexpected(task_panicked_text(id)));
            }
            work = nullptr;
            deliver(std::move(*outcome));
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(json::Result<T>)>(
        std::move(initiate), asio::use_awaitable, std::move(job));
}

}  // namespace morvane::app
