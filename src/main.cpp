// The Morvane executable: the desktop shell around the embedded web interface.
#include "app/ai_command_rows.hpp"
#include "app/shell_binding.hpp"
#include "imaging/thumbnails/thumbnails.hpp"
#include "platform/app_context.hpp"
#include "platform/file_manager.hpp"
#include "platform/process_launcher.hpp"
#include "platform/process_restart.hpp"
#include "platform/shell.hpp"
#include "platform/startup.hpp"

int main() {
    using namespace morvane::platform;
    save_executable_path();

    RunConfig config;
    // The command layer: every app command of the page goes through its dispatcher. It is made
    // before the set-up hook runs and lives until the process ends.
    morvane::app::DesktopCommandLayer* layer = nullptr;
    config.make_handler = [&layer](Shell& shell) -> std::unique_ptr<CommandHandler> {
        auto made = std::make_unique<morvane::app::DesktopCommandLayer>(
            shell, morvane::app::desktop_shell_services(system_launcher(), dbus_file_manager(), shell.clipboard()));
        layer = made.get();
        return made;
    };
    // The updater registers its plug-in commands here when it lands.
    config.register_plugins = [](Shell&) {};
    // The model sessions' evictors, in the sweep's order.
    config.setup_hooks = [&layer] {
        SetupHooks hooks;
        if (layer != nullptr) hooks.evictors = morvane::app::idle_evictions(layer->state());
        hooks.prune_thumbnails = [](const std::filesystem::path& dir, size_t limit) {
            morvane::imaging::prune_thumbnail_cache(dir, limit);
        };
        return hooks;
    };
    config.build_context = [] { return build_generated_context(embedded_asset_table()); };
    run(std::move(config));
}
