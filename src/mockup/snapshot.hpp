// The device-frame catalog built into the program and the address of the service that refreshes
// it, both fixed at build time (MORVANE_DEVICE_FRAMES_DEPLOYMENT).
#pragma once

#include <string_view>

namespace morvane::mockup {

/// resources/device-frames-snapshot.json, completed with the deployment's host and asset
/// references when the build names a deployment file.
std::string_view embedded_device_frames_snapshot();

/// "https://<host>" of the deployment; empty when the build has none.
std::string_view device_frames_service_base();

}  // namespace morvane::mockup
