/*
 * Turns each item's target path into a comparison key and links items with equal keys into chains
 * in list order. The plan is built in one pass that remembers the last item seen for each key, so
 * its links join direct neighbours in a chain rather than every pair. Key building consults the
 * file system but falls back to the path's text when that fails. The two text functions only
 * format a replacement record handed to them and do not look at the plan.
 */
#include "imaging/batch/batch_target.hpp"

#include <system_error>
#include <unordered_map>

#include "imaging/output/path_compare.hpp"

namespace morvane::imaging {

namespace fs = std::filesystem;

std::optional<std::string> batch_target_key(const fs::path& path) {
    if (path.empty() || path.native().find('\0') != fs::path::string_type::npos) return std::nullopt;
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) full = path;
    // The part that exists is resolved (a link to the file counts as the file, as a replacement
    // writes through it); the part that does not yet is only normalised.
    fs::path resolved = fs::weakly_canonical(full, ec);
    // A failed lookup does not drop the item from ordering: its key then rests on the unresolved
    // path.
    if (ec) resolved = full;
    std::string text = resolved.lexically_normal().native();
    // A folder written with a trailing separator names the same file as without it.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if constexpr (kNativePathStyle == PathStyle::Windows) text = windows_comparison_text(text);
    return text;
}

BatchTargetPlan plan_batch_targets(std::size_t n, std::span<const std::optional<BatchTarget>> targets,
                                   std::span<const std::string> inputs) {
    BatchTargetPlan plan;
    plan.keys.resize(n);
    plan.previous.assign(n, BatchTargetPlan::kNone);
    plan.next.assign(n, BatchTargetPlan::kNone);
    plan.next_may_replace.assign(n, false);
    if (targets.empty()) return plan;

    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < n && i < targets.size(); ++i) {
        if (!targets[i]) continue;
        plan.keys[i] = batch_target_key(targets[i]->path);
        if (!plan.keys[i]) continue;
        // For a known key try_emplace leaves the stored index alone, so `at` still names the
        // earlier item. If items 0, 2 and 5 write one file, next[0] is 2, previous[5] is 2 and the
        // map ends at 5.
        auto [at, fresh] = last.try_emplace(*plan.keys[i], i);
        if (fresh) continue;
        const std::size_t before = at->second;
        at->second = i;
        plan.previous[i] = before;
        plan.next[before] = i;
        if (targets[i]->replaces) {
            // An item without an input entry counts as not in place.
            const bool in_place = i < inputs.size() && batch_target_key(fs::path(inputs[i])) == plan.keys[i];
            plan.next_may_replace[before] = !in_place;
        }
    }
    return plan;
}

std::string replaced_by_later_text(const BatchReplacement& replacement) {
    return "replaced by the output of item " + std::to_string(replacement.later_index) + " (" +
           replacement.later_input + ") of this batch";
}

std::string replaced_earlier_text(const BatchReplacement& replacement) {
    return "replaced the output of item " + std::to_string(replacement.earlier_index) + " (" +
           replacement.earlier_input + ") of this batch";
}

}  // namespace morvane::imaging
