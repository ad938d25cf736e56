// Release versions: the strict parse and the precedence that decides what is offered.
#include <gtest/gtest.h>

#include "updater/semantic_version.hpp"

namespace morvane::updater {
namespace {

// Checks which texts parse_semantic_version accepts, how it splits them, and how the results
// compare. The ordering test parses both sides of each pair first, so it relies on the forms that
// the parsing test accepts.
TEST(ParseSemanticVersion, TakesTheStrictFormOnly) {
    // 18446744073709551615 is the largest unsigned 64-bit value; one more is in the refused list,
    // so overflow is an error and does not wrap.
    for (const char* good : {"1.0.5", "0.0.0", "10.20.30", "1.0.6-beta.1", "1.0.6-rc-1+build.7", "1.0.6+20250101",
                             "18446744073709551615.0.0"}) {
        EXPECT_TRUE(parse_semantic_version(good)) << good;
    }
    for (const char* bad : {"", "1", "1.0", "1.0.5.1", "v1.0.5", "01.0.5", "1.00.5", "1.0.5-", "1.0.5+", "1.0.5-beta..1",
                            "1.0.5-01", "1.0.5-bet@", " 1.0.5", "1.0.5 ", "1.-1.0", "18446744073709551616.0.0", "1..5"}) {
        auto v = parse_semantic_version(bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error(), "invalid version \"" + std::string(bad) + "\"");
    }
    auto v = parse_semantic_version("2.3.4-alpha.7+exp");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 2u);
    EXPECT_EQ(v->minor, 3u);
    EXPECT_EQ(v->patch, 4u);
    // The pre-release is split at its dots and numeric parts stay text, while the build part is
    // one string.
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"alpha", "7"}));
    EXPECT_EQ(v->build, "exp");
}

struct OrderCase {
    const char* lower;
    const char* higher;
};

TEST(SemanticVersionOrder, FollowsPrecedence) {
    // Each pair strictly ordered; numbers compare as numbers, not as text.
    const OrderCase cases[] = {
        {"1.0.5", "1.0.6"}, {"1.0.9", "1.0.10"}, {"1.9.0", "1.10.0"}, {"1.0.5", "2.0.0"}, {"0.9.99", "1.0.0"},
        {"1.0.6-alpha", "1.0.6"}, {"1.0.6-alpha", "1.0.6-alpha.1"}, {"1.0.6-alpha.1", "1.0.6-alpha.beta"},
        {"1.0.6-alpha.beta", "1.0.6-beta"}, {"1.0.6-beta.2", "1.0.6-beta.11"}, {"1.0.6-rc.1", "1.0.6"},
        {"1.0.5", "1.0.6-rc.1"},
    };
    // Both directions are checked for each pair. With beta.2 and beta.11, 2 is below 11 although
    // "11" sorts first as text; alpha.1 is below alpha.beta because a numeric part ranks under a
    // textual one.
    for (const auto& c : cases) {
        auto a = parse_semantic_version(c.lower), b = parse_semantic_version(c.higher);
        ASSERT_TRUE(a && b) << c.lower << " " << c.higher;
        EXPECT_TRUE(*a < *b) << c.lower << " < " << c.higher;
        EXPECT_TRUE(*b > *a) << c.higher << " > " << c.lower;
    }
    // Build metadata does not count: the same release is not newer.
    EXPECT_TRUE(*parse_semantic_version("1.0.5+build.2") == *parse_semantic_version("1.0.5"));
}

}  // namespace
}  // namespace morvane::updater
