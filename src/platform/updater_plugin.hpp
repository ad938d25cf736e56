// The updater plug-in's state in the shell: the updater with this build's (or a test's) settings,
// and the threads its commands run on, so a check or a 1 GiB download never holds the GTK main
// thread. The commands themselves are registered by Shell::register_updater (shell.cpp).
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/app_dirs.hpp"
#include "updater/updater.hpp"

namespace morvane::platform {

/// This build's settings: the deployment's endpoint and key, the package version, the
/// User-Agent "Morvane/<version>" and the cache folder.
updater::UpdaterSettings desktop_updater_settings(const AppDirs& dirs);

class UpdaterPlugin {
public:
    explicit UpdaterPlugin(updater::UpdaterSettings settings) : updater_(std::move(settings)) {}
    /// Stops running transfers and waits for every command's thread.
    ~UpdaterPlugin();
    UpdaterPlugin(const UpdaterPlugin&) = delete;
    UpdaterPlugin& operator=(const UpdaterPlugin&) = delete;

    updater::Updater& updater() { return updater_; }
    /// Runs `job` on a thread of its own; what it throws is dropped (the job answers its reply).
    void run(std::function<void()> job);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    updater::Updater updater_;
    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace morvane::platform
