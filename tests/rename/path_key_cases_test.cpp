// The names whose lower-casing the web interface's toLowerCase is checked against too: both sides
// must predict the same collisions.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imaging/helpers/path_key.hpp"

TEST(PathKeyCases, AgreeWithTheInterfaceFile) {
    std::ifstream in(MORVANE_RENAME_CASES_FILE);
    ASSERT_TRUE(in) << MORVANE_RENAME_CASES_FILE;
    const auto cases = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_GE(cases.size(), 8u);
    for (const auto& c : cases) {
        const std::string input = c["input"].get<std::string>();
        EXPECT_EQ(morvane::imaging::path_key(input), c["lower"].get<std::string>()) << c["what"].get<std::string>();
    }
}
