/*
 * Answers the mockup commands: catalog, cache clearing and folder opening run directly, while
 * sync, asset loading, export and copy run on the blocking pool. Each command reaches the mockup
 * code through a MockupHost built from the application handle, which supplies data folder, network
 * settings, clock and events. Export and copy take two steps: prepare_devices first fetches the
 * pictures of the devices that device_list found, then a second job renders with them. Between the
 * steps the request lives in a MockupPlan owned by the command's own coroutine frame, which must
 * last until run_async has finished.
 */
#include "app/tools/mockup_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/reply_values.hpp"
#include "app/sync_frame.hpp"
#include "app/tools/mockup_maintenance.hpp"
#include "app/tools/mockup_preparation.hpp"
#include "app/tools/mockup_records.hpp"
#include "app/tools/mockup_request_records.hpp"
#include "app/tools/mockup_sync.hpp"
#include "mockup/export_jobs.hpp"
#include "mockup/snapshot.hpp"

namespace morvane::app {

namespace {

using mockup::MockupManager;
using mockup::PreparedRasterDevices;

/// The devices whose pictures a request needs: every slot's when it has slots, else its config's
/// (none for a drawn shell).
std::vector<std::optional<mockup::VariantSelection>> device_list(
    const mockup::MockupConfig& config, const std::optional<std::vector<mockup::MockupRenderSlot>>& slots) {
    // One entry per slot, in slot order and with repeats kept: raster A, drawn shell, raster A
    // gives [A, none, A].
    std::vector<std::optional<mockup::VariantSelection>> list;
    auto add = [&](const mockup::MockupDeviceSelection& device) {
        // A device without a raster picture still adds an empty entry; skipping it would shift
        // every later entry away from its slot.
        if (const auto* raster = std::get_if<mockup::RasterDeviceSelection>(&device))
            list.emplace_back(mockup::VariantSelection{raster->device_id, raster->variant_id});
        else
            list.emplace_back();
    };
    // An empty slot list counts as no slots, so the result holds at least one entry. With slots
    // present, `config.device` is not looked at.
    if (slots && !slots->empty()) {
        for (const auto& slot : *slots) add(slot.device);
    } else {
        add(config.device);
    }
    return list;
}

/// What a command task keeps across its asset step. The coroutines below take it by reference
/// only: g++ 12 mishandles by-value parameters of coroutines that are moved from (a moved vector
/// was destroyed twice), so the command function's own frame owns it.
template <class Request>
struct MockupPlan {
    // The commands fill this aggregate through emplace with positional values, so the order of the
    // members is part of its use.
    ApplicationHandle app;
    MockupManager* manager = nullptr;
    // Moved out when the second job is built, so a plan serves a single run.
    Request request;
    std::vector<std::optional<mockup::VariantSelection>> devices;
};

/// The asset step on the blocking pool (the downloads block their thread), awaited by the task.
template <class Request>
asio::awaitable<json::Result<PreparedRasterDevices>> prepare_devices(AsyncCall& call, MockupPlan<Request>& plan) {
    // Not a coroutine itself: it reads `plan` at once and returns the pool's awaitable. The job
    // gets copies of the handle, the pointer and the devices, so the pool thread does not touch
    // the plan.
    return call.runtime().run_job<PreparedRasterDevices>(
        [app = plan.app, manager = plan.manager, devices = plan.devices]() -> json::Result<PreparedRasterDevices> {
            return mockup::ensure_device_assets(mockup_host(app), *manager, devices);
        });
}

using ExportResult = mockup::MockupExportResult;
using Copied = ClipboardFile<>;

asio::awaitable<json::Result<Job<ExportResult>>> plan_export(AsyncCall& call, MockupPlan<mockup::MockupExportRequest>& plan) {
    json::Result<PreparedRasterDevices> prepared = co_await prepare_devices(call, plan);
    // A failed asset step ends the command here with its own error, and no export job is made.
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    // The job owns all it needs from here on: the request and the prepared pictures are moved in,
    // so it no longer depends on the plan.
    co_return Job<ExportResult>::run([app = plan.app, request = std::move(plan.request),
                                      prepared = std::move(*prepared)]() -> json::Result<ExportResult> {
        // Dereferenced without a test because the command's State<MockupManager> had to find the
        // same manager before the plan was made.
        return mockup::mockup_export_job(*app.find_state<MockupManager>(), request, prepared);
    });
}

asio::awaitable<json::Result<Job<Copied>>> plan_copy(AsyncCall& call, Preparation& prep,
                                                     MockupPlan<mockup::MockupCopyRequest>& plan) {
    // The assets first: their failure is answered before the cache folder is looked at.
    json::Result<PreparedRasterDevices> prepared = co_await prepare_devices(call, plan);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    // Looked up here and not in the job, which has no Preparation to ask.
    json::Result<std::filesystem::path> folder = prep.scratch_folder(mockup::kMockupClipboardFolder);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    co_return Job<Copied>::run([app = plan.app, request = std::move(plan.request), prepared = std::move(*prepared),
                                folder = std::move(*folder)]() -> json::Result<Copied> {
        // The job writes a file into the scratch folder; its path is then wrapped as a
        // ClipboardFile, the type that sets this reply apart from a plain path.
        auto file = mockup::mockup_copy_job(*app.find_state<MockupManager>(), folder, request, prepared);
        if (!file) return std::unexpected(std::move(file.error()));
        return Copied{std::move(*file)};
    });
}

}  // namespace

mockup::MockupHost mockup_host(const ApplicationHandle& app) {
    mockup::MockupHost host;
    // A callback, so the folder is resolved when the mockup code asks for it. It holds its own
    // copy of the handle, since the host may be used after the caller's reference has gone.
    host.data_dir = [app] { return app.app_data_dir(); };
    const MockupFiles& files = app.state().mockup_files;
    // Only a view: a host must not outlive the application state that holds `snapshot_text`, nor
    // may that text change meanwhile. Without a text in the state, the embedded snapshot is used.
    host.snapshot = files.snapshot_text.empty() ? mockup::embedded_device_frames_snapshot()
                                                : std::string_view(files.snapshot_text);
    // A configured base replaces the built-in one; both branches yield a std::string, so the host
    // owns its copy.
    host.service_base = files.service_base ? *files.service_base : std::string(mockup::device_frames_service_base());
    host.network.ca_file = files.ca_file;
    host.now_ms = &mockup::system_now_ms;
    host.emit_catalog_updated = [app](const mockup::CatalogUpdatedEvent& event) {
        app.emit(mockup::kCatalogUpdatedEvent, event);
    };
    // May be empty when no launcher is set, which is why the open-folder command tests the same
    // field before it uses the host.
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
            // The catalog is serialised here and handed on as JsonText, so the reply takes it as
            // finished JSON and not as a string to be quoted.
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
            // Left out, `unusedOnly` counts as false, so a bare call is not limited to unused
            // entries.
            return mockup::mockup_clear_cache(mockup_host(app), manager, unused_only.value_or(false));
        },
        App{}, State<mockup::MockupManager>{"manager"}, OptionalArg<bool>{"unusedOnly"});
}

CommandReply mockup_open_cache_dir_command(const CallContext& call) {
    // Capturing `call` by reference works because run_sync finishes the lambda before it returns;
    // the pool jobs below capture by value instead.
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
            // The host is built inside the job, on the pool thread, from the copied handle.
            // `force` is false when left out.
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
            // The caller's key is "includeThumbOnly", but the value is passed on unchanged as
            // `thumb_only`, false when left out.
            return blocking_job([app, manager = &manager, device_id = std::move(device_id),
                                 variant_id = std::move(variant_id), thumb_only = thumb_only.value_or(false)] {
                return mockup::ensure_variant_assets(mockup_host(app), *manager, device_id, variant_id, thumb_only);
            });
        },
        App{}, State<mockup::MockupManager>{"manager"}, Arg<std::string>{"deviceId"}, Arg<std::string>{"variantId"},
        OptionalArg<bool>{"includeThumbOnly"});
}

asio::awaitable<CommandReply> mockup_export_command(AsyncCall& call) {
    // Declared before the co_await so that it lives in this frame until the reply is ready. It is
    // an optional because the request is known only once run_async has read the arguments.
    std::optional<MockupPlan<mockup::MockupExportRequest>> plan;
    co_return co_await run_async(
        call,
        [&call, &plan](Preparation&, ApplicationHandle app, MockupManager& manager, mockup::MockupExportRequest request) {
            // Must come before the emplace below, which moves `request` away; afterwards its slots
            // could no longer be read.
            auto devices = device_list(request.config, request.slots);
            plan.emplace(app, &manager, std::move(request), std::move(devices));
            // The lambda is a plain function that returns plan_export's awaitable. That awaitable
            // refers to `call` and `*plan`, both of which outlast the lambda.
            return plan_export(call, *plan);
        },
        App{}, State<MockupManager>{"manager"}, Arg<mockup::MockupExportRequest>{"request"});
}

asio::awaitable<CommandReply> mockup_copy_command(AsyncCall& call) {
    // Held in this frame for the same reason as the export's plan.
    std::optional<MockupPlan<mockup::MockupCopyRequest>> plan;
    co_return co_await run_async(
        call,
        [&call, &plan](Preparation& prep, ApplicationHandle app, MockupManager& manager, mockup::MockupCopyRequest request) {
            auto devices = device_list(request.config, request.slots);
            plan.emplace(app, &manager, std::move(request), std::move(devices));
            // Unlike the export, this also hands on `prep` by reference, and plan_copy uses it
            // only after the asset step, so it has to stay alive across that wait.
            return plan_copy(call, prep, *plan);
        },
        App{}, State<MockupManager>{"manager"}, Arg<mockup::MockupCopyRequest>{"request"});
}

}  // namespace morvane::app
