// The two read-only services behind the rename screen: the images (and their naming facts) under
// the paths a user chose, and the names present in a set of folders.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rename/rename_records.hpp"

namespace morvane::rename {

/// jpg, jpeg, png, webp, gif, bmp, tif, tiff, heic, heif, avif or svg, ignoring ASCII case.
bool is_rename_image_ext(const std::filesystem::path& path);

/// Appends the folder's image files in byte order of their names, hidden names left out, walking
/// sub-folders in place when `recursive`. Each folder (device, inode) is entered once, so links
/// that lead back up end the walk instead of looping.
void collect_image_files(const std::filesystem::path& folder, bool recursive, std::vector<std::filesystem::path>& out);

inline constexpr std::string_view kNameNotUtf8 = "file name is not valid UTF-8";
inline constexpr std::string_view kFolderNotUtf8 = "folder name is not valid UTF-8";

/// Every image under the paths, once each, with its facts; what cannot be read is left out. A
/// file whose name (kNameNotUtf8) or folder path (kFolderNotUtf8) is not valid UTF-8 is listed
/// with that reason as not renamable.
std::vector<RenameScanEntry> rename_scan_job(std::span<const std::string> paths, bool recursive);

/// The EXIF date text normalised to "YYYY-MM-DD[ hh:mm:ss]"; none when it does not parse.
std::optional<std::string> parse_exif_date(std::string_view text);

/// The names in each folder (first occurrence of each text; an empty text passed over); a folder
/// that cannot be listed gets no names.
DirListing rename_list_dir_job(std::span<const std::string> folders);

}  // namespace morvane::rename
