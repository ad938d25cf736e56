// The build step that turns the updater deployment file into the built-in endpoint and key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

namespace morvane::updater {
namespace {

using morvane::testing::file_text;
using morvane::testing::shell_quote;
using morvane::testing::TempDir;

// Runs the step on `json`; answers the generated source, or none when the step stopped.
std::optional<std::string> embed(const TempDir& dir, const std::string& json) {
    const auto deployment = dir / "deployment.json", output = dir / "out.cpp";
    std::ofstream(deployment) << json;
    std::filesystem::remove(output);
    const std::string command = shell_quote(MORVANE_CMAKE_COMMAND) + " -DDEPLOYMENT=" + shell_quote(deployment.string()) +
                                " -DOUTPUT=" + shell_quote(output.string()) + " -P " +
                                shell_quote(MORVANE_EMBED_UPDATER_SCRIPT) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return file_text(output);
}

TEST(UpdaterDeploymentFile, GivesTheEndpointAndKeyOrStopsTheBuild) {
    TempDir dir;
    // A real key's form: the Base64 of "untrusted comment: minisign public key <id>\n<key line>\n".
    const std::string key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjFFOURCMDhDREFBNkY5OQpSV1NaYjZyTkNOdnA4YTVybU9qaGo0ckx3"
        "SVE5ODBDWEV4TVpvUHVVL3NUZnI5VGhKRFZYUER4Zwo=";
    ASSERT_EQ(key.size(), 152u);
    auto good = embed(dir, R"({"host": "updates.example.com:8443", "pubkey": ")" + key + "\"}");
    ASSERT_TRUE(good);
    EXPECT_NE(good->find("\"https://updates.example.com:8443/releases/latest.json\""), std::string::npos) << *good;
    EXPECT_NE(good->find("\"" + key + "\""), std::string::npos);

    for (const std::string& bad : {
             R"({"pubkey": ")" + key + "\"}",
             R"({"host": "https://updates.example.com", "pubkey": ")" + key + "\"}",
             R"({"host": "updates.example.com/path", "pubkey": ")" + key + "\"}",
             std::string(R"({"host": "updates.example.com"})"),
             R"({"host": "updates.example.com", "pubkey": ")" + key.substr(0, 148) + "\"}",
             R"({"host": "updates.example.com", "pubkey": ")" + std::string(151, 'A') + "=\"}",
             R"({"host": "updates.example.com", "pubkey": ")" + key.substr(0, 100) + "\\\"" + key.substr(102) + "\"}",
         }) {
        EXPECT_FALSE(embed(dir, bad)) << bad;
    }
}

}  // namespace
}  // namespace morvane::updater
