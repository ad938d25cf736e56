// Splitting a path's text into components under POSIX or Windows rules, with the parent and file
// name taken the same way; shared by path comparison and output naming.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/output/path_compare.hpp"

namespace morvane::imaging::paths {

enum class ComponentKind : uint8_t { Prefix, Root, CurDir, ParentDir, Normal };

struct Component {
    ComponentKind kind = ComponentKind::Normal;
    std::string key;     ///< what equality compares: the name, or a normalised prefix
    size_t begin = 0;    ///< where the component starts in the text
    size_t end = 0;      ///< offset just past the component in the text
};

/// Prefix (Windows only), root, then names; "." only as the first component of a relative path.
std::vector<Component> path_components(std::string_view path, PathStyle style);

/// The last component when it is a name ("..", "." and roots have none).
std::optional<std::string_view> file_name(std::string_view path, PathStyle style);

/// The text before the last component, trailing separators dropped; nothing when the path is only
/// a root or prefix, or empty. "a.png" has the empty parent, "/a.png" has "/".
std::optional<std::string_view> parent(std::string_view path, PathStyle style);

/// `base` followed by one separator and `name`; no separator after an empty base or one that
/// already ends with a separator.
std::string join(std::string_view base, std::string_view name, PathStyle style);

}  // namespace morvane::imaging::paths
