// Release versions as semantic versions (major.minor.patch, an optional pre-release after '-' and
// build metadata after '+'), ordered by the semantic-versioning precedence rules: build metadata
// does not count, a pre-release comes before its release, numeric identifiers compare as numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::updater {

struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre_release;  ///< dot-separated identifiers; empty: a release
    std::string build;                     ///< ignored by the order

    /// Precedence; two versions that differ only in build metadata are equivalent.
    std::weak_ordering operator<=>(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

/// Parses the strict form: no leading 'v', no leading zeros in numbers, no empty identifiers,
/// identifiers of ASCII letters, digits and '-'. Failure: "invalid version \"<text>\"".
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace morvane::updater
