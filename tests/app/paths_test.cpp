// The path resolver: XDG variables when absolute, HOME and then the account's home otherwise, the
// identifier joined on, and "unknown path" when nothing is known.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.hpp"

namespace morvane::app {
namespace {

// Runs a table of environments through a resolver built on fixed values, then drives the system
// resolver against the real process environment. Each row carries two expected answers because the
// data and cache directories are resolved independently: with only XDG_CACHE_HOME=/c and no home,
// the data side fails while the cache side still gives /c/app.morvane.desktop.
struct PathCase {
    const char* what;
    std::map<std::string, std::string> environment;
    std::optional<std::filesystem::path> account_home;
    std::string data;   ///< expected path, or "!" + the failure text
    std::string cache;
};

TEST(PathResolver, FollowsTheBaseDirectoryRules) {
    const std::vector<PathCase> cases = {
        {"both variables", {{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, std::nullopt,
         "/d/app.morvane.desktop", "/c/app.morvane.desktop"},
        {"home fallbacks", {{"HOME", "/home/u"}}, std::nullopt, "/home/u/.local/share/app.morvane.desktop",
         "/home/u/.cache/app.morvane.desktop"},
        {"relative variables are ignored", {{"XDG_DATA_HOME", "d"}, {"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, std::nullopt,
         "/h/.local/share/app.morvane.desktop", "/h/.cache/app.morvane.desktop"},
        {"account home when HOME is unusable", {{"HOME", "h"}}, std::filesystem::path("/acct"),
         "/acct/.local/share/app.morvane.desktop", "/acct/.cache/app.morvane.desktop"},
        {"one variable, no home", {{"XDG_CACHE_HOME", "/c"}}, std::nullopt, "!unknown path", "/c/app.morvane.desktop"},
        {"nothing known", {}, std::nullopt, "!unknown path", "!unknown path"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PathResolver resolver = testing::fixed_environment(c.environment, c.account_home);
        auto check = [](const std::expected<std::filesystem::path, std::string>& got, const std::string& want) {
            // A leading "!" cannot clash with a real answer, since the expected paths in the table
            // are absolute and start with "/".
            if (want.starts_with("!")) {
                // A failed ASSERT returns from the lambda alone, so the cache side of a row is
                // still checked when its data side fails.
                ASSERT_FALSE(got.has_value());
                EXPECT_EQ(got.error(), want.substr(1));
            } else {
                ASSERT_TRUE(got.has_value()) << got.error();
                EXPECT_EQ(got->string(), want);
            }
        };
        check(resolver.app_data_dir(), c.data);
        check(resolver.app_cache_dir(), c.cache);
    }
}

TEST(PathResolver, SystemResolverReadsTheEnvironmentOnEveryCall) {
    const PathResolver resolver = PathResolver::system();
    ::setenv("XDG_CACHE_HOME", "/first", 1);
    // The resolver was made before either setenv, so a value captured at construction would miss
    // /first, and one cached on first use would still give /first after the second change.
    EXPECT_EQ(resolver.app_cache_dir().value(), "/first/app.morvane.desktop");
    ::setenv("XDG_CACHE_HOME", "/second", 1);
    EXPECT_EQ(resolver.app_cache_dir().value(), "/second/app.morvane.desktop");
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace morvane::app
