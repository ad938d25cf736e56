// Installing a downloaded release archive over the running install tree: the tree is checked for
// being one that may update itself, the archive is verified again, unpacked under strict rules
// into a sibling staging folder, its executable's libraries are resolved, and the staging folder
// is swapped in. The replaced tree stays beside it as "<root>.previous" (one generation), so a
// failed restart can swap it back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace morvane::updater {

/// Leads every reason this copy will not update itself.
inline constexpr std::string_view kCannotUpdatePrefix = "this copy of Morvane cannot update itself: ";
/// The file that marks a folder as an install tree made by the release packaging.
inline constexpr std::string_view kInstallMarker = ".morvane-install";
/// Leads every refusal of an archive's content.
inline constexpr std::string_view kArchiveRefusedPrefix = "the update archive is refused: ";

/// An install tree that may be updated: `root` holds the marker and the running executable at
/// `root` / `executable`.
struct InstallTarget {
    std::filesystem::path root;
    std::filesystem::path executable;   ///< relative to root, e.g. "bin/morvane"
};

/// Whether the copy whose executable is at `executable_path` (the path saved at start) can update
/// itself: the executable sits in a "bin" folder of a marked tree whose parent folder is writable.
/// Fails with kCannotUpdatePrefix + why. Cheap: the check step calls it before any download.
std::expected<InstallTarget, std::string> check_self_update(const std::filesystem::path& executable_path);

/// Checks the downloaded archive (signature, trusted comment) once more, right before extraction.
/// `archive` names the already opened file, so what is checked is what is unpacked.
using ArchiveVerifier = std::function<std::expected<void, std::string>(const std::filesystem::path& archive)>;

struct InstallLimits {
    uint64_t max_entries = 10'000;                 ///< files and folders in the archive
    uint64_t max_bytes = uint64_t{4} << 30;        ///< unpacked file bytes in all
};

struct InstallOptions {
    InstallLimits limits;
    /// Tests: swap by two renames with roll-back, as on a file system without RENAME_EXCHANGE.
    bool force_two_renames = false;
};

/// What a finished install left: the new tree at `root`, the replaced one at `previous`.
struct InstalledUpdate {
    std::filesystem::path root;
    std::filesystem::path previous;
};

/// The whole install, under an exclusive lock on the running tree's marker (a second install waits
/// for the first). Any failure leaves the running tree as it was and no staging folder behind.
std::expected<InstalledUpdate, std::string> install_update(const std::filesystem::path& executable_path,
                                                           const std::filesystem::path& archive,
                                                           const ArchiveVerifier& verify,
                                                           const InstallOptions& options = {});

/// Swaps the previous tree back in (a restart into the new one failed); the failed tree becomes
/// the previous one.
std::expected<void, std::string> restore_previous(const InstalledUpdate& installed);

}  // namespace morvane::updater
