// The one road from any thread to the GTK main thread: a FIFO of tasks drained by a main-loop source.
// Replies and events both travel through it, so a reply posted after its progress events is never
// delivered before them.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

namespace morvane::platform {

class MainThreadQueue {
public:
    /// Tasks run on the thread that iterates `context` (the default main context when null).
    explicit MainThreadQueue(GMainContext* context = nullptr);
    ~MainThreadQueue();
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    /// From any thread; tasks run in the order they were posted. A task that throws is reported on
    /// stderr and the next one still runs.
    void post(std::function<void()> task);

    /// Runs what is queued now, on the calling thread (tests without a running loop; shutdown).
    void drain();

private:
    static gboolean on_source(gpointer self);

    GMainContext* context_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    GSource* source_ = nullptr;   ///< attached while tasks wait
};

}  // namespace morvane::platform
