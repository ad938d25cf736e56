// Elastic thread pool: reuse an idle thread, start one when none is idle, retire idle ones.
#include "app/blocking_pool.hpp"

#include <pthread.h>

#include <cstdio>
#include <thread>

namespace morvane::app {
namespace {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

void BlockingPool::submit(Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        task(false);
        return;
    }
    queue_.push_back(std::move(task));
    if (idle_ > 0) {
        --idle_;
        ++promised_;
        wake_.notify_one();
        return;
    }
    if (threads_ >= options_.max_threads) return;  // a busy thread takes it when it is free
    ++threads_;
    lock.unlock();
    try {
        std::thread started(&BlockingPool::worker, this);
        lock.lock();
        workers_.push_back(std::move(started));
        std::vector<std::thread> retired = take_retired();
        lock.unlock();
        for (std::thread& thread : retired) thread.join();
    } catch (const std::system_error& error) {
        // Without a new thread the task waits for a busy one; with no thread at all nothing would
        // ever run it, so it is dropped.
        std::fprintf(stderr, "morvane: cannot start a blocking-pool thread: %s\n", error.what());
        lock.lock();
        --threads_;
        if (threads_ == 0 && !queue_.empty()) {
            Task dropped = std::move(queue_.back());
            queue_.pop_back();
            lock.unlock();
            dropped(false);
        }
    }
}

void BlockingPool::worker() {
    pthread_setname_np(pthread_self(), "morvane-block");
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty() && !stopping_) {
            Task task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                task(true);
            } catch (...) {
                std::fputs("morvane: a blocking-pool task let an exception escape\n", stderr);
            }
            task = nullptr;  // the job's captures go before this thread counts as idle again
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        if (options_.spin.count() > 0) {
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + options_.spin;
            while (promised_.load(std::memory_order_acquire) == 0 && !stopping_.load(std::memory_order_acquire) &&
                   std::chrono::steady_clock::now() < until)
                spin_pause();
            lock.lock();
        }
        const bool woken = wake_.wait_for(lock, options_.keep_alive, [this] { return promised_ > 0 || stopping_; });
        if (woken && promised_ > 0) {
            --promised_;  // the submitter took this thread off the idle count
            continue;
        }
        --idle_;
        break;  // idle for the whole keep-alive (retire), or stopping
    }
    retired_.push_back(std::this_thread::get_id());
    --threads_;
    if (threads_ == 0) all_done_.notify_all();
}

std::vector<std::thread> BlockingPool::take_retired() {
    std::vector<std::thread> taken;
    // A thread that retired before its starter recorded it stays listed for the next call.
    std::erase_if(retired_, [&](std::thread::id id) {
        for (auto it = workers_.begin(); it != workers_.end(); ++it) {
            if (it->get_id() != id) continue;
            taken.push_back(std::move(*it));
            workers_.erase(it);
            return true;
        }
        return false;
    });
    return taken;
}

void BlockingPool::shutdown() {
    std::deque<Task> dropped;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        wake_.notify_all();
    }
    for (Task& task : dropped) task(false);
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [this] { return threads_ == 0; });
    std::vector<std::thread> ending = std::move(workers_);
    workers_.clear();
    retired_.clear();
    lock.unlock();
    for (std::thread& thread : ending) thread.join();
}

size_t BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

size_t BlockingPool::idle_threads() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

}  // namespace morvane::app
