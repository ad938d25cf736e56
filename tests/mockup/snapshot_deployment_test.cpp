// The build step that completes the snapshot with a deployment file: a complete file gives the
// service address and the references, a file that breaks a rule stops the build.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "mockup_fixture.hpp"

namespace morvane::mockup {
namespace {

using testing::read_file;
using testing::write_file;

// Builds a deployment file that is valid for the snapshot at hand, by walking the snapshot's own
// devices. Tests run the step on it as it is or on a changed copy. Each test gets its own fixture
// and directory, so files from one run never reach another test.
class SnapshotDeployment : public ::testing::Test {
protected:
    SnapshotDeployment() : snapshot(nlohmann::json::parse(read_file(MORVANE_SNAPSHOT_FILE))) {
        // One made-up digest per stand-in name, so variants sharing a picture share its reference.
        unsigned n = 0;
        nlohmann::json assets = nlohmann::json::object();
        std::map<std::string, nlohmann::json> by_name;
        for (const auto& d : snapshot["devices"])
            for (const auto& v : d["variants"]) {
                nlohmann::json refs;
                for (const char* role : {"frame", "mask", "thumb"}) {
                    const std::string stand_in = v[role]["file"];
                    if (!by_name.contains(stand_in)) {
                        // The first name gets the digest of the text "0" and, as n has moved on by
                        // then, size 1001. The file name starts with the digest's first 12
                        // characters, followed by the role in which the name was first met.
                        const std::string digest = testing::sha256_hex(std::to_string(n++));
                        by_name[stand_in] = {{"file", digest.substr(0, 12) + "_" + role + ".webp"},
                                             {"sha256", digest},
                                             {"sizeBytes", 1000 + n}};
                    }
                    refs[role] = by_name[stand_in];
                }
                // Keys have the form device/variant, such as apple-iphone-16/pink.
                assets[d["id"].get<std::string>() + "/" + v["id"].get<std::string>()] = refs;
            }
        deployment = {{"host", "frames.example.com:8443"}, {"assets", assets}};
    }

    // Runs the step; its exit status and the generated source.
    std::pair<int, std::string> embed(const nlohmann::json& file) {
        write_file(dir / "deployment.json", file.dump());
        // CMake reads -D definitions before it runs the -P script, so they have to come first on
        // the command line.
        const std::string command = std::string("'" MORVANE_CMAKE_COMMAND "' -DSNAPSHOT='") + MORVANE_SNAPSHOT_FILE +
                                    "' -DDEPLOYMENT='" + (dir / "deployment.json").string() + "' -DOUTPUT='" +
                                    (dir / "out.cpp").string() + "' -P '" MORVANE_EMBED_SNAPSHOT_SCRIPT "' >/dev/null 2>&1";
        // Removes the source of an earlier run, so that a failing step cannot hand back old
        // output.
        std::filesystem::remove(dir / "out.cpp");
        const int raw = std::system(command.c_str());
        // A step ended by a signal has no exit status and is given as -1.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "out.cpp")};
    }

    morvane::testing::TempDir dir;
    nlohmann::json snapshot;
    nlohmann::json deployment;
};

TEST_F(SnapshotDeployment, ACompleteFileFillsTheHostAndEveryReference) {
    auto [status, source] = embed(deployment);
    ASSERT_EQ(status, 0);
    EXPECT_NE(source.find("return \"https://frames.example.com:8443\";"), std::string::npos);
    // The document is in the byte array: look for the bytes of the texts it must now hold.
    std::string bytes = source;
    // The array is broken into lines, so blanks and newlines are dropped to let a text be found
    // across a line break.
    std::erase_if(bytes, [](char c) { return c == ' ' || c == '\n'; });
    // Spells a text as the array does: `/` becomes `0x2f,`. The bytes are read as unsigned,
    // because a negative char would print more than two hex digits.
    const auto spelled = [](std::string_view text) {
        std::string out;
        for (unsigned char c : text) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x,", c);
            out += hex;
        }
        return out;
    };
    // The file name and digest are searched for with their quotes, so only a whole JSON string
    // matches.
    const auto& black = deployment["assets"]["apple-iphone-18-pro-max/black"]["frame"];
    for (const std::string& text : {std::string("\"https://frames.example.com:8443/device-frames/assets\""),
                                   "\"" + black["file"].get<std::string>() + "\"",
                                   "\"" + black["sha256"].get<std::string>() + "\""})
        EXPECT_NE(bytes.find(spelled(text)), std::string::npos) << text;
    EXPECT_EQ(bytes.find(spelled("apple-iphone-18-pro-max-black_frame.webp")), std::string::npos);
}

TEST_F(SnapshotDeployment, ABrokenFileStopsTheBuild) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    };
    // Each case changes an otherwise valid file, so the refusal comes from that one change.
    const std::vector<Case> cases = {
        {"host with a scheme", [](nlohmann::json& d) { d["host"] = "https://frames.example.com"; }},
        {"a variant missing", [](nlohmann::json& d) { d["assets"].erase("apple-iphone-16/pink"); }},
        {"a variant the snapshot lacks", [](nlohmann::json& d) { d["assets"]["x/y"] = d["assets"]["apple-iphone-16/pink"]; }},
        {"file not named by its digest",
         [](nlohmann::json& d) { d["assets"]["apple-iphone-16/pink"]["frame"]["file"] = "000000000000_frame.webp"; }},
        {"short digest", [](nlohmann::json& d) { d["assets"]["apple-iphone-16/pink"]["thumb"]["sha256"] = "abc"; }},
        {"size 0", [](nlohmann::json& d) { d["assets"]["apple-iphone-16/pink"]["thumb"]["sizeBytes"] = 0; }},
        {"a shared mask split",
         [](nlohmann::json& d) {
             // The mask takes over the frame's digest, and its file name is rebuilt from that
             // digest. The naming rule thus still holds, and what breaks is that variants sharing
             // a mask no longer agree.
             d["assets"]["apple-iphone-16/pink"]["mask"] = d["assets"]["apple-iphone-16/pink"]["frame"];
             d["assets"]["apple-iphone-16/pink"]["mask"]["file"] =
                 d["assets"]["apple-iphone-16/pink"]["frame"]["sha256"].get<std::string>().substr(0, 12) + "_mask.webp";
         }},
        {"two pictures made one",
         [](nlohmann::json& d) { d["assets"]["apple-iphone-16/pink"]["frame"] = d["assets"]["apple-iphone-16/teal"]["frame"]; }},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps the changes from adding up.
        nlohmann::json broken = deployment;
        c.change(broken);
        EXPECT_NE(embed(broken).first, 0) << c.name;
    }
}

}  // namespace
}  // namespace morvane::mockup
