// The Morvane executable: the desktop shell around the embedded web interface.
#include "platform/app_context.hpp"
#include "platform/file_manager.hpp"
#include "platform/process_launcher.hpp"
#include "platform/process_restart.hpp"
#include "platform/shell_command_handler.hpp"
#include "platform/startup.hpp"

int main() {
    using namespace morvane::platform;
    save_executable_path();

    RunConfig config;
    // The command layer's dispatcher takes this place when it lands; until then the shell's own
    // commands answer and every other name is "Command <name> not found".
    config.make_handler = [](Shell&) -> std::unique_ptr<CommandHandler> {
        return std::make_unique<ShellCommandHandler>(system_launcher(), dbus_file_manager());
    };
    // The updater registers its plug-in commands here when it lands.
    config.register_plugins = [](Shell&) {};
    // The thumbnail pass (imaging::prune_thumbnail_cache) and the model sessions' evictors join here
    // with the command layer's state.
    config.setup_hooks = [] { return SetupHooks{}; };
    config.build_context = [] { return build_generated_context(embedded_asset_table()); };
    run(std::move(config));
}
