// Refreshing the cached device-frame catalog from the service: at most once a day unless forced,
// conditional on the stored entity tag, stored only once read and checked completely, and falling
// back to what the store already serves when the service cannot be used.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/tools/mockup_store.hpp"
#include "mockup/mockup_manager.hpp"

namespace morvane::mockup {

/// A check answered less than this long ago is not repeated without `force`.
inline constexpr uint64_t kCatalogTtlMs = 86'400'000;
/// The largest catalog body read; the built-in one is about 44 KB.
inline constexpr uint64_t kMaxCatalogBodyBytes = 4 * 1024 * 1024;

/// One synchronisation, holding `manager.catalog_sync_lock` throughout (blocks the calling thread:
/// run it on the blocking pool). Fails only where the folder or the store fails; every refresh
/// problem is an "offlineFallback" answer with its reason.
std::expected<CatalogSyncResult, std::string> sync_mockup_catalog(const MockupHost& host, MockupManager& manager,
                                                                  bool force);

}  // namespace morvane::mockup
