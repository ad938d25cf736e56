// The device-frame catalog and cache commands: the catalog state, its synchronisation with the
// service, a variant's pictures, clearing the cache and opening its folder; and the mockup's export
// and copy. The network work runs as one blocking job (the HTTP client blocks its thread).
#pragma once

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"
#include "app/tools/mockup_store.hpp"

namespace morvane::app {

/// What the catalog operations need of the running application: its data directory, the
/// snapshot, service and certificate authorities (a test host's when it gave them), the clock, the
/// event emitter and the program launcher.
mockup::MockupHost mockup_host(const ApplicationHandle& app);

/// No arguments: the catalog state (MockupCatalog). Creates nothing.
CommandReply mockup_get_catalog_command(const CallContext& call);
/// `unusedOnly` (optional flag): CacheClearResult.
CommandReply mockup_clear_cache_command(const CallContext& call);
/// No arguments: creates the device-frames folder, opens it in the file manager, answers its path.
/// A host without a program launcher answers "command `mockup_open_cache_dir` is not available yet"
/// and creates nothing.
CommandReply mockup_open_cache_dir_command(const CallContext& call);
/// `force` (optional flag): CatalogSyncResult; sends "morvane://mockup-catalog-updated" after an update.
asio::awaitable<CommandReply> mockup_sync_catalog_command(AsyncCall& call);
/// `deviceId`, `variantId` (texts), `includeThumbOnly` (optional flag): EnsureDeviceAssetsResult.
asio::awaitable<CommandReply> mockup_ensure_device_assets_command(AsyncCall& call);
/// `request`: MockupExportRequest. Fetches the raster devices' pictures first (their failure ends
/// the command), then renders and writes the file. MockupExportResult.
asio::awaitable<CommandReply> mockup_export_command(AsyncCall& call);
/// `request`: MockupCopyRequest. Fetches the pictures, then needs the cache folder; the mockup goes
/// to the clipboard through a PNG in "mockup-clipboard", deleted afterwards. null.
asio::awaitable<CommandReply> mockup_copy_command(AsyncCall& call);

}  // namespace morvane::app
