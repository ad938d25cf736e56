// Semantic-version parsing and precedence.
#include "updater/semantic_version.hpp"

#include <algorithm>

namespace morvane::updater {
namespace {

// Reads strict version texts and orders them by precedence. The parser cuts the text from the
// right, first the build metadata, then the pre-release, and last the three numbers, with each
// piece checked as it is cut. The comparison relies on those checks: it compares numeric
// identifiers by length, which is correct only because the parser refused leading zeros.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty string, so callers rule that out themselves.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A number without a leading zero ("0" itself is fine) that fits 64 bits.
bool parse_number(std::string_view s, uint64_t& out) {
    if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    uint64_t n = 0;
    for (char c : s) {
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before it can happen: n * 10 + digit fits exactly when n is at most
        // (UINT64_MAX - digit) / 10. With n = 1844674407370955161, a next digit of 5 still fits
        // and a 6 is refused.
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
    }
    out = n;
    return true;
}

// Splits at '.', each piece a non-empty identifier.
bool split_identifiers(std::string_view s, std::vector<std::string>& out) {
    // An empty input, a doubled dot and a trailing dot each produce an empty part and fail. On
    // failure `out` may already hold the earlier parts.
    size_t at = 0;
    for (;;) {
        const size_t dot = s.find('.', at);
        const std::string_view part = s.substr(at, dot == std::string_view::npos ? s.npos : dot - at);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
        out.emplace_back(part);
        if (dot == std::string_view::npos) return true;
        at = dot + 1;
    }
}

// Two numeric identifiers compare by length and then as text, so "9" is below "10" and no
// identifier is too long to compare.
std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // Pre-release numbers carry no leading zeros, so the longer is the larger.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // Numeric identifiers come before alphanumeric ones.
    if (na != nb) return na ? std::weak_ordering::less : std::weak_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::weak_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    if (pre_release.empty() || other.pre_release.empty()) {
        // A release is above any of its pre-releases.
        return other.pre_release.size() == pre_release.size() ? std::weak_ordering::equivalent
               : pre_release.empty()                          ? std::weak_ordering::greater
                                                              : std::weak_ordering::less;
    }
    // The first differing identifier decides. If one list is a prefix of the other, the longer is
    // larger: "alpha" is below "alpha.1".
    const size_t n = std::min(pre_release.size(), other.pre_release.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
    return pre_release.size() <=> other.pre_release.size();
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    auto fail = [&] { return std::unexpected("invalid version \"" + std::string(text) + "\""); };
    SemanticVersion v;
    std::string_view core = text;
    // Build metadata goes first because it may contain '-': in "1.0.0+a-b" the dash must not start
    // a pre-release.
    if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
        const std::string_view build = core.substr(plus + 1);
        std::vector<std::string> parts;
        if (!split_identifiers(build, parts)) return fail();
        v.build = std::string(build);
        core = core.substr(0, plus);
    }
    if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
        if (!split_identifiers(core.substr(dash + 1), v.pre_release)) return fail();
        for (const auto& id : v.pre_release)
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return fail();
        core = core.substr(0, dash);
    }
    const size_t d1 = core.find('.');
    // The guard matters because npos + 1 wraps to 0 and would restart the search at the beginning.
    const size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return fail();
    if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(core.substr(d2 + 1), v.patch))
        return fail();
    return v;
}

}  // namespace morvane::updater
