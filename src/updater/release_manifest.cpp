// The manifest's record tables: the whole definition of the format.
#include "updater/release_manifest.hpp"

#include "json/document_reader.hpp"
#include "json/record.hpp"

namespace morvane::updater {

// Turns manifest text into typed records and takes the archive's file name out of a download URL.
// Each table lists the members of one JSON object, and reading starts at ReleaseManifest and
// reaches the inner tables through the types of its fields. The URL is not examined during
// reading, so a caller passes it to archive_name_of as a separate step.
static const auto& json_table(json::Tag<PlatformRelease>) {
    static const auto table = json::record<PlatformRelease>("PlatformRelease",
        json::required("url", &PlatformRelease::url),
        json::required("signature", &PlatformRelease::signature));
    return table;
}

static const auto& json_table(json::Tag<ReleasePlatforms>) {
    static const auto table = json::record<ReleasePlatforms>("ReleasePlatforms",
        json::optional("linux-x86_64", &ReleasePlatforms::linux_x86_64));
    return table;
}

static const auto& json_table(json::Tag<ReleaseManifest>) {
    static const auto table = json::record<ReleaseManifest>("ReleaseManifest",
        json::required("version", &ReleaseManifest::version),
        json::optional("notes", &ReleaseManifest::notes),
        json::optional("pub_date", &ReleaseManifest::pub_date),
        json::required("platforms", &ReleaseManifest::platforms));
    return table;
}

std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view text) {
    // The record reader also takes the positional-array form; a manifest is an object only.
    json::TextCursor probe(text);
    // A failed peek is let through on purpose: read_document then meets the same bad text and
    // reports it with its own message.
    if (auto kind = probe.peek(); kind && *kind != json::Kind::Object)
        return std::unexpected(std::string("invalid release manifest: not a JSON object"));
    auto manifest = json::read_document<ReleaseManifest>(text);
    if (!manifest) return std::unexpected("invalid release manifest: " + manifest.error());
    return manifest;
}

std::expected<std::string, std::string> archive_name_of(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return std::unexpected("the download address is not HTTPS: " + std::string(url));
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return std::unexpected("the download address is not HTTPS: " + std::string(url));
    }
    std::string_view rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    const size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos)
        return std::unexpected("the download address names no file: " + std::string(url));
    const std::string_view name = rest.substr(rest.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..")
        return std::unexpected("the download address names no file: " + std::string(url));
    // The cast keeps bytes above 0x7F from turning negative where char is signed, so they pass
    // while spaces and control characters are refused.
    for (char c : name)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return std::unexpected("the download address names no file: " + std::string(url));
    return std::string(name);
}

}  // namespace morvane::updater
