// A command test that drives the `morvane-invoke` child over one temporary application root, where
// the stand-in cut-out model can be installed and test photos copied.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "app/stand_in_models.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::testing {

class ModelInvokeTest : public ::testing::Test {
protected:
    TempDir root;

    void install_model() { install_stand_in_cutout_model(root.path()); }
    /// A copy of a shared test photo in the root; its path.
    std::string fixture(const std::string& name) {
        std::filesystem::copy_file(fixture_path(name), root / name);
        return (root / name).string();
    }
    InvokeChild invoke(const std::string& name, const nlohmann::json& payload) {
        return run_invoke_child(root.path(), name, payload, 120);
    }
};

}  // namespace morvane::testing
