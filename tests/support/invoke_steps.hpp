// Several commands through `morvane-invoke` in one process (a later payload may name the session
// an earlier load opened as "$sessionId"), with the application's data and cache folders in a
// temporary root. The including test target defines MORVANE_INVOKE_BIN.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::testing {

struct InvokeStep {
    std::string name;
    nlohmann::json payload;
};

class InvokeSteps : public ::testing::Test {
protected:
    TempDir root;

    std::filesystem::path data_dir() const { return root / "data"; }
    std::filesystem::path cache_dir() const { return root / "cache"; }
    std::filesystem::path models_dir() const { return data_dir() / "app.morvane.desktop" / "models"; }
    std::filesystem::path cache_folder(const std::string& name) const {
        return cache_dir() / "app.morvane.desktop" / name;
    }

    /// A copy of a shared fixture in the root (the fixture folder is read-only); its path.
    std::string photo(const std::string& name) {
        std::filesystem::copy_file(fixture_path(name), root / name);
        return (root / name).string();
    }

    /// One reply per step, parsed. With `cache` false neither a cache folder nor a home folder is
    /// given, so the application cannot resolve its cache folder.
    std::vector<nlohmann::json> run(const std::vector<InvokeStep>& steps, bool cache = true) {
        TempDir io;
        std::string command = cache ? "env" : "env -u XDG_CACHE_HOME -u HOME";
        command += " XDG_DATA_HOME='" + data_dir().string() + "'";
        if (cache) command += " XDG_CACHE_HOME='" + cache_dir().string() + "'";
        // A sanitizer build runs the same steps several times slower.
#if defined(__SANITIZE_ADDRESS__)
        command += " timeout 600 '" MORVANE_INVOKE_BIN "'";
#else
        command += " timeout 120 '" MORVANE_INVOKE_BIN "'";
#endif
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::filesystem::path payload = io / ("payload" + std::to_string(i));
            std::ofstream(payload) << steps[i].payload.dump();
            command += " " + steps[i].name + " \"$(cat '" + payload.string() + "')\"";
        }
        command += " >'" + (io / "out").string() + "' 2>'" + (io / "err").string() + "'";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw)) << command;
        std::ifstream out(io / "out");
        std::vector<nlohmann::json> replies;
        for (std::string line; std::getline(out, line);) replies.push_back(nlohmann::json::parse(line, nullptr, false));
        EXPECT_EQ(replies.size(), steps.size()) << std::ifstream(io / "err").rdbuf();
        replies.resize(steps.size());
        return replies;
    }
};

}  // namespace morvane::testing
