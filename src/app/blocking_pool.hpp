// The elastic pool that runs the jobs of asynchronous commands: a job goes to an idle thread when
// there is one and to a new thread when there is none (up to a cap), and threads that stay idle
// past the keep-alive retire. A long job therefore never delays a short one.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane::app {

class BlockingPool {
public:
    struct Options {
        size_t max_threads = 512;
        std::chrono::milliseconds keep_alive{10'000};
        /// How long a thread that has just finished a task looks for the next one before it goes
        /// to sleep: a command's jobs often come in quick succession, and waking a sleeping thread
        /// costs more than the whole frame.
        std::chrono::microseconds spin{50};
    };
    /// Called once: with true on a pool thread to run, or with false when the pool drops the task
    /// unrun (it was submitted to, or still queued in, a pool that is shutting down).
    using Task = std::move_only_function<void(bool run)>;

    BlockingPool() : BlockingPool(Options{}) {}
    explicit BlockingPool(Options options) : options_(options) {}
    ~BlockingPool() { shutdown(); }
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(Task task);

    /// Drops the queued tasks, waits for the running ones and joins every thread, so no pool thread
    /// is still ending (running its thread-local destructors) while the process exits. Later
    /// submissions are dropped at once.
    void shutdown();

    size_t threads() const;
    size_t idle_threads() const;

private:
    void worker();
    /// Takes out the threads that have left worker(), to be joined without the lock.
    std::vector<std::thread> take_retired();

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;      // idle threads wait here
    std::condition_variable all_done_;  // shutdown waits here for threads_ == 0
    std::deque<Task> queue_;
    size_t threads_ = 0;
    size_t idle_ = 0;      // threads waiting for a task and not yet promised one
    // Wake-ups handed to idle threads and not yet taken; changed under the mutex, read without it
    // by spinning threads.
    std::atomic<size_t> promised_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;      // every thread not joined yet
    std::vector<std::thread::id> retired_;  // threads that have left worker() and are ending
};

}  // namespace morvane::app
