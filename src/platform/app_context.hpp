// The application context: everything fixed at build time that the shell is built from (identity,
// the window, the embedded interface). Created once at start-up, on a thread with a large stack.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/app_config.hpp"
#include "platform/asset_table.hpp"

namespace morvane::platform {

struct AppContext {
    std::string_view product_name = kProductName;
    std::string_view version = kAppVersion;
    std::string_view identifier = kAppIdentifier;
    WindowConfig window = kMainWindow;
    const AssetTable* assets = nullptr;
};

/// Assembles the context around the asset table. Cannot fail with the compiled-in values; it checks
/// them all the same (a version that is not major.minor.patch, a table without "/index.html").
std::expected<AppContext, std::string> build_generated_context(const AssetTable& assets);

inline constexpr size_t kContextStackBytes = 8u * 1024u * 1024u;

/// Runs `build` on a new thread with exactly kContextStackBytes of stack and waits for it. Fails
/// with "unable to create thread with 8MiB stack: " + the system's error when the thread cannot be
/// made, or with the builder's failure (an exception becomes its message).
std::expected<AppContext, std::string> create_context_on_large_stack(
    const std::function<std::expected<AppContext, std::string>()>& build, bool* thread_failed = nullptr);

}  // namespace morvane::platform
