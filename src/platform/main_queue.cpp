// FIFO of tasks for the main thread.
#include "platform/main_queue.hpp"

#include <cstdio>
#include <exception>

namespace morvane::platform {

MainThreadQueue::MainThreadQueue(GMainContext* context)
    : context_(context != nullptr ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())) {}

MainThreadQueue::~MainThreadQueue() {
    std::lock_guard lock(mutex_);
    if (source_ != nullptr) {
        // Destroying the source keeps the main loop from calling on_source with a dangling
        // pointer; tasks still queued are dropped without running.
        g_source_destroy(source_);
        g_source_unref(source_);
        source_ = nullptr;
    }
    g_main_context_unref(context_);
}

void MainThreadQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // One attached source serves the whole backlog: with three posts before the loop turns, the
    // first attaches it and the other two only append.
    if (source_ != nullptr) return;
    // Default priority: deliveries go before redraws and idle work, so progress is never starved.
    source_ = g_idle_source_new();
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_callback(source_, &MainThreadQueue::on_source, this, nullptr);
    g_source_attach(source_, context_);
}

gboolean MainThreadQueue::on_source(gpointer self) {
    auto* queue = static_cast<MainThreadQueue*>(self);
    {
        std::lock_guard lock(queue->mutex_);
        // The reference is released before drain, so a task posted while the batch runs finds
        // source_ null and attaches a fresh source.
        if (queue->source_ != nullptr) {
            g_source_unref(queue->source_);
            queue->source_ = nullptr;
        }
    }
    queue->drain();
    return G_SOURCE_REMOVE;
}

void MainThreadQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock lets the tasks run unlocked, so a task may call post itself;
        // what it adds waits for the next drain.
        batch.swap(tasks_);
    }
    for (auto& task : batch) {
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "morvane: a main-thread task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "morvane: a main-thread task failed\n");
        }
    }
}

}  // namespace morvane::platform
