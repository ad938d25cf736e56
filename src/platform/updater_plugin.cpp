// The updater plug-in's threads and this build's settings.
#include "platform/updater_plugin.hpp"

#include "platform/app_config.hpp"
#include "updater/deployment.hpp"

namespace morvane::platform {

updater::UpdaterSettings desktop_updater_settings(const AppDirs& dirs) {
    const updater::Deployment deployment = updater::built_in_deployment();
    updater::UpdaterSettings settings;
    settings.endpoint = std::string(deployment.endpoint);
    settings.public_key = std::string(deployment.public_key);
    settings.user_agent = "Morvane/" + std::string(kPackageInfo.version);
    settings.current_version = std::string(kPackageInfo.version);
    settings.cache_dir = dirs.cache;
    return settings;
}

UpdaterPlugin::~UpdaterPlugin() {
    // Transfers are stopped before the joins; otherwise a join could wait for a whole download.
    updater_.stop_transfers();
    std::list<Worker> workers;
    {
        // The list is moved out under the lock and joined after it is released, so the mutex is
        // not held while jobs finish.
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
}

void UpdaterPlugin::run(std::function<void()> job) {
    // The flag is shared by the thread and its list entry, so it stays valid whichever goes first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), done] {
        // An exception that left the thread function would terminate the process.
        try {
            job();
        } catch (...) {
        }
        // Set as the thread's last step, also after an exception, so the join in a later sweep
        // hardly waits.
        done->store(true);
    });
    std::lock_guard lock(mutex_);
    // Threads that have ended are joined here, so the list stays as long as the running ones.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            // A std::thread must be joined before it is destroyed, or the process terminates.
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    workers_.push_back(Worker{std::move(thread), std::move(done)});
}

}  // namespace morvane::platform
