/*
 * Trims a mockup catalogue to what the running app supports, finds a device and variant by id, and
 * collects the asset file names it refers to. Versions are compared as three numbers, and a device
 * whose minimum cannot be parsed stays in the list. Lookups return pointers into the manifest, so
 * devices have to be dropped before any lookup result is kept.
 */
#include "mockup/catalog_rules.hpp"

#include <algorithm>
#include <vector>

#include "imaging/helpers/text_helpers.hpp"

namespace morvane::mockup {
namespace {

std::optional<uint32_t> version_piece(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit so the 64-bit value cannot wrap, however long the text:
        // 4294967296 is refused.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<std::array<uint32_t, 3>> parse_app_version(std::string_view text) {
    text = imaging::trim_white_space(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    // A suffix after the hyphen has no influence on the order: "v1.4-beta" reads as 1, 4, 0.
    if (const size_t hyphen = text.find('-'); hyphen != std::string_view::npos) text = text.substr(0, hyphen);
    // Missing second and third pieces count as 0, but an empty first piece is refused. Anything
    // after a third dot is ignored.
    std::array<std::string_view, 3> pieces{"", "0", "0"};
    for (size_t i = 0; i < 3; ++i) {
        const size_t dot = text.find('.');
        pieces[i] = text.substr(0, dot);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    std::array<uint32_t, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        auto n = version_piece(pieces[i]);
        if (!n) return std::nullopt;
        out[i] = *n;
    }
    return out;
}

void drop_devices_for_later_versions(MockupManifest& manifest) {
    const auto app = parse_app_version(kAppVersion);
    if (!app) return;
    std::erase_if(manifest.devices, [&](const MockupDeviceEntry& device) {
        if (!device.min_app_version) return false;
        const auto minimum = parse_app_version(*device.min_app_version);
        // Arrays compare from the left as numbers, so 1.10.0 is later than 1.9.5.
        return minimum && *app < *minimum;
    });
}

std::string variant_key(const MockupDeviceEntry& device, const MockupVariantEntry& variant) {
    return device.id + "/" + variant.id;
}

std::expected<std::pair<const MockupDeviceEntry*, const MockupVariantEntry*>, std::string> find_mockup_variant(
    const MockupManifest& manifest, std::string_view device_id, std::string_view variant_id) {
    const auto device = std::find_if(manifest.devices.begin(), manifest.devices.end(),
                                     [&](const MockupDeviceEntry& d) { return d.id == device_id; });
    if (device == manifest.devices.end()) return std::unexpected("Unknown device id: " + std::string(device_id));
    const auto variant = std::find_if(device->variants.begin(), device->variants.end(),
                                      [&](const MockupVariantEntry& v) { return v.id == variant_id; });
    if (variant == device->variants.end())
        return std::unexpected("Unknown variant '" + std::string(variant_id) + "' for device '" +
                               std::string(device_id) + "'");
    // Both pointers refer to elements of the manifest's vectors and last only until those vectors
    // change or the manifest goes away.
    return std::pair{&*device, &*variant};
}

std::set<std::string, std::less<>> referenced_asset_names(const MockupManifest& manifest) {
    // The set merges files shared between variants into one name.
    std::set<std::string, std::less<>> names;
    for (const auto& device : manifest.devices)
        for (const auto& variant : device.variants)
            for (const AssetRef* ref : {&variant.frame, &variant.mask, &variant.thumb})
                names.emplace(imaging::trim_white_space(ref->file));
    return names;
}

}  // namespace morvane::mockup
