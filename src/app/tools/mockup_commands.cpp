#include "app/tools/mockup_commands.hpp"

#include <string>
#include <utility>

#include "app/reply_values.hpp"
#include "app/sync_frame.hpp"
#include "app/tools/mockup_maintenance.hpp"
#include "app/tools/mockup_preparation.hpp"
#include "app/tools/mockup_records.hpp"
#include "app/tools/mockup_sync.hpp"
#include "mockup/snapshot.hpp"

namespace morvane::app {

mockup::MockupHost mockup_host(const ApplicationHandle& app) {
    mockup::MockupHost host;
    host.data_dir = [app] { return app.app_data_dir(); };
    const MockupFiles& files = app.state().mockup_files;
    host.snapshot = files.snapshot_text.empty() ? mockup::embedded_device_frames_snapshot()
                                                : std::string_view(files.snapshot_text);
    host.service_base = files.service_base ? *files.service_base : std::string(mockup::device_frames_service_base());
    host.network.ca_file = files.ca_file;
    host.now_ms = &mockup::system_now_ms;
    host.emit_catalog_updated = [app](const mockup::CatalogUpdatedEvent& event) {
        app.emit(mockup::kCatalogUpdatedEvent, event);
    };
    host.spawn_detached = app.state().shell.spawn_detached;
    return host;
}

CommandReply mockup_get_catalog_command(const CallContext& call) {
    return run_sync(
        call,
        [](ApplicationHandle app) -> std::expected<JsonText, std::string> {
            const mockup::MockupHost host = mockup_host(app);
            auto dir = mockup::mockup_frames_dir(host);
            if (!dir) return std::unexpected(std::move(dir.error()));
            auto catalog = mockup::build_mockup_catalog(*dir, host.snapshot);
            if (!catalog) return std::unexpected(std::move(catalog.error()));
            json::Writer out;
            mockup::write_mockup_catalog(*catalog, out);
            return JsonText{out.take()};
        },
        App{});
}

CommandReply mockup_clear_cache_command(const CallContext& call) {
    return run_sync(
        call,
        [](ApplicationHandle app, mockup::MockupManager& manager, std::optional<bool> unused_only) {
            return mockup::mockup_clear_cache(mockup_host(app), manager, unused_only.value_or(false));
        },
        App{}, State<mockup::MockupManager>{"manager"}, OptionalArg<bool>{"unusedOnly"});
}

CommandReply mockup_open_cache_dir_command(const CallContext& call) {
    return run_sync(
        call,
        [&](ApplicationHandle app) -> std::expected<std::string, std::string> {
            // Without a launcher the folder could not be shown: leave the disk alone.
            if (!app.state().shell.spawn_detached) return std::unexpected(not_available_message(call.name));
            return mockup::mockup_open_cache_dir(mockup_host(app));
        },
        App{});
}

asio::awaitable<CommandReply> mockup_sync_catalog_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, mockup::MockupManager& manager, std::optional<bool> force) {
            return blocking_job([app, manager = &manager, force = force.value_or(false)] {
                return mockup::sync_mockup_catalog(mockup_host(app), *manager, force);
            });
        },
        App{}, State<mockup::MockupManager>{"manager"}, OptionalArg<bool>{"force"});
}

asio::awaitable<CommandReply> mockup_ensure_device_assets_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, ApplicationHandle app, mockup::MockupManager& manager, std::string device_id,
           std::string variant_id, std::optional<bool> thumb_only) {
            return blocking_job([app, manager = &manager, device_id = std::move(device_id),
                                 variant_id = std::move(variant_id), thumb_only = thumb_only.value_or(false)] {
                return mockup::ensure_variant_assets(mockup_host(app), *manager, device_id, variant_id, thumb_only);
            });
        },
        App{}, State<mockup::MockupManager>{"manager"}, Arg<std::string>{"deviceId"}, Arg<std::string>{"variantId"},
        OptionalArg<bool>{"includeThumbOnly"});
}

}  // namespace morvane::app
