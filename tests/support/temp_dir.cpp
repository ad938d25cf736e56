// mkdtemp keeps concurrent test processes out of each other's way.
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace morvane::testing {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "morvane-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace morvane::testing
