// The files a batch's items write, named before they run, so that items writing the same file run
// one after another in list order: in place, each reads what the one before it wrote, and when a
// later item replaces an earlier one's output both records can say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvane::imaging {

/// The file an item finally writes, as its request names it.
struct BatchTarget {
    std::filesystem::path path;
    /// The item replaces a file already at `path` (its overwrite option, or in place); without it
    /// the item writes a free name derived from `path` and never replaces a file.
    bool replaces = false;
};

/// A later item of a batch replaced the output an earlier item had written.
struct BatchReplacement {
    std::uint64_t earlier_index = 0;
    std::string earlier_input;
    std::uint64_t later_index = 0;
    std::string later_input;
};

/// The comparison key of a target: the absolute path with the links of its existing part resolved
/// and the rest normalised, so "./a.jpg", "a.jpg" and a link to it are one file, whether it exists
/// yet or not. A hard link is a file of its own: a replacement renames over one name only. None
/// for an empty path or one holding a NUL (the item fails on it anyway).
std::optional<std::string> batch_target_key(const std::filesystem::path& path);

/// How the items of one batch are ordered by their targets.
struct BatchTargetPlan {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::vector<std::optional<std::string>> keys;  ///< per item; none: no target
    std::vector<std::size_t> previous;  ///< the nearest earlier item with the same key, or kNone
    std::vector<std::size_t> next;      ///< the nearest later item with the same key, or kNone
    /// The next item may replace this item's output with a result of its own: it replaces files
    /// and does not read its target (an in-place item builds on what this one wrote instead).
    std::vector<bool> next_may_replace;

    bool ordered(std::size_t i) const { return previous[i] != kNone; }
};

/// The plan of `n` items whose targets are `targets` (empty: none has one) and whose inputs are
/// `inputs`. Touches the file system (link resolution) once per target and per input compared.
BatchTargetPlan plan_batch_targets(std::size_t n, std::span<const std::optional<BatchTarget>> targets,
                                   std::span<const std::string> inputs);

/// The detail texts of a replacement, for a tool's warnings: the earlier record's "replaced by
/// the output of item <later index> (<later input>) of this batch", the later record's "replaced
/// the output of item <earlier index> (<earlier input>) of this batch". Indexes count from 0, as
/// the records' `index` does.
std::string replaced_by_later_text(const BatchReplacement& replacement);
std::string replaced_earlier_text(const BatchReplacement& replacement);

}  // namespace morvane::imaging
