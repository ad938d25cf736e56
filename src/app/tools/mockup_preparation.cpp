/*
 * Gets the pictures of catalog variants onto disk and answers where they are. A lookup in the
 * catalog gives a variant's three file references; these are either found in the assets folder or
 * downloaded, one thread for each missing file. The request-wide function removes duplicate
 * selections and then runs the single-variant one for each pair in turn. The first error text ends
 * the whole call, and files already downloaded are not removed here.
 */
#include "app/tools/mockup_preparation.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "mockup/asset_files.hpp"
#include "mockup/catalog_rules.hpp"

namespace morvane::mockup {
namespace fs = std::filesystem;
namespace {

// The three downloads of one variant side by side; the first failure stops the others.
class SiblingDownloads {
public:
    // Keeps references and a view, not copies: the base text, folder and network settings have to
    // outlive run().
    SiblingDownloads(MockupManager& manager, std::string_view base, const fs::path& asset_dir,
                     const MockupNetworkSettings& network)
        : manager_(manager), base_(base), asset_dir_(asset_dir), network_(network) {}

    // Results come back in the order of `refs`. An object serves one run, because `stop_` and
    // `failure_` are not reset.
    std::expected<std::array<DownloadedAsset, 3>, std::string> run(const std::array<const AssetRef*, 3>& refs) {
        std::array<std::optional<DownloadedAsset>, 3> done;
        // Declared after `done`, so if starting a thread throws, the workers are joined before the
        // slots they write to are destroyed.
        std::vector<std::jthread> workers;
        for (size_t i = 0; i < refs.size(); ++i) {
            // A present file needs neither a thread nor the network.
            if (asset_is_cached(asset_dir_, *refs[i])) {
                auto path = check_asset_file_name(asset_dir_, refs[i]->file);
                done[i] = DownloadedAsset{std::move(*path), true};
                continue;
            }
            // `ref` and `i` are captured by value because the loop changes them while earlier
            // workers run. Each worker fills its own slot.
            workers.emplace_back([this, &done, ref = refs[i], i] {
                auto got = download_device_asset(manager_, base_, asset_dir_, *ref, network_, &stop_);
                std::lock_guard lock(mutex_);
                if (got) {
                    done[i] = std::move(*got);
                } else if (!failure_) {
                    // Only the first error is kept. Setting `stop_` can make the sibling downloads
                    // fail too, and their errors must not replace the cause.
                    failure_ = std::move(got.error());
                    stop_ = true;
                }
            });
        }
        workers.clear();  // joins
        if (failure_) return std::unexpected(std::move(*failure_));
        // Without a failure each slot is filled, either from disk or by a finished download, so
        // the three dereferences hold.
        return std::array<DownloadedAsset, 3>{std::move(*done[0]), std::move(*done[1]), std::move(*done[2])};
    }

private:
    MockupManager& manager_;
    std::string_view base_;
    const fs::path& asset_dir_;
    const MockupNetworkSettings& network_;
    // Atomic because the downloads are given its address while another worker may set it.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::optional<std::string> failure_;
};

}  // namespace

std::expected<EnsureDeviceAssetsResult, std::string> ensure_variant_assets(const MockupHost& host,
                                                                           MockupManager& manager,
                                                                           const std::string& device_id,
                                                                           const std::string& variant_id,
                                                                           bool thumb_only) {
    auto dir = mockup_frames_dir(host);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto loaded = load_mockup_manifest(*dir, host.snapshot);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    auto found = find_mockup_variant(loaded->manifest, device_id, variant_id);
    if (!found) return std::unexpected(std::move(found.error()));
    const MockupVariantEntry& variant = *found->second;
    const fs::path asset_dir = assets_dir_of(*dir);
    // A reference into `loaded`, which therefore has to stay alive and unmoved until the downloads
    // end.
    const std::string& base = loaded->manifest.assets_base_url;

    EnsureDeviceAssetsResult result;
    result.device_id = device_id;
    result.variant_id = variant_id;
    if (thumb_only) {
        auto thumb = download_device_asset(manager, base, asset_dir, variant.thumb, host.network);
        if (!thumb) return std::unexpected(std::move(thumb.error()));
        result.thumb_path = json::path_to_text(thumb->path);
        // Frame and mask are only looked up here. A missing one leaves its path unset, which the
        // reply writes as null, and is no error.
        if (asset_is_cached(asset_dir, variant.frame))
            result.frame_path = json::path_to_text(*check_asset_file_name(asset_dir, variant.frame.file));
        if (asset_is_cached(asset_dir, variant.mask))
            result.mask_path = json::path_to_text(*check_asset_file_name(asset_dir, variant.mask.file));
        // Speaks for the thumbnail alone, even when the frame or mask is missing.
        result.cached = thumb->cached;
        return result;
    }
    SiblingDownloads downloads(manager, base, asset_dir, host.network);
    // The order frame, mask, thumbnail fixes the meaning of indexes 0, 1 and 2 below.
    auto all = downloads.run({&variant.frame, &variant.mask, &variant.thumb});
    if (!all) return std::unexpected(std::move(all.error()));
    result.frame_path = json::path_to_text((*all)[0].path);
    result.mask_path = json::path_to_text((*all)[1].path);
    result.thumb_path = json::path_to_text((*all)[2].path);
    // True only if all three were already there: true, true, false gives false.
    result.cached = (*all)[0].cached && (*all)[1].cached && (*all)[2].cached;
    return result;
}

std::expected<std::map<VariantSelection, PreparedRasterDevice>, std::string> ensure_device_assets(
    const MockupHost& host, MockupManager& manager, std::span<const std::optional<VariantSelection>> selections) {
    // Two slots showing the same device and variant give one entry, so its pictures are prepared
    // once.
    std::set<VariantSelection> pairs;
    for (const auto& selection : selections)
        if (selection) pairs.insert(*selection);
    std::map<VariantSelection, PreparedRasterDevice> prepared;
    if (pairs.empty()) return prepared;

    auto dir = mockup_frames_dir(host);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto loaded = load_mockup_manifest(*dir, host.snapshot);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    for (const auto& pair : pairs) {
        auto found = find_mockup_variant(loaded->manifest, pair.first, pair.second);
        if (!found) return std::unexpected(std::move(found.error()));
        // A copy, because the entry is moved into the result and has to outlive `loaded`.
        MockupVariantEntry variant = *found->second;
        auto assets = ensure_variant_assets(host, manager, pair.first, pair.second, false);
        if (!assets) return std::unexpected(std::move(assets.error()));
        const fs::path asset_dir = assets_dir_of(*dir);
        // The paths are rebuilt from the file names, since `assets` holds them as text for the
        // interface. Braces evaluate left to right, so both names are read before `variant` is
        // moved from.
        PreparedRasterDevice device{*check_asset_file_name(asset_dir, variant.frame.file),
                                    *check_asset_file_name(asset_dir, variant.mask.file), std::move(variant)};
        prepared.emplace(pair, std::move(device));
    }
    return prepared;
}

}  // namespace morvane::mockup
