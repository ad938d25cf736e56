// The Morvane executable: the desktop shell around the embedded web interface.
#include "app/desktop_app.hpp"
#include "platform/process_restart.hpp"
#include "platform/startup.hpp"

int main() {
    morvane::platform::save_executable_path();
    morvane::platform::run(morvane::app::desktop_run_config());
}
