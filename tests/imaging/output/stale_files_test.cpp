/*
 * Checks that remove_stale_files goes by last write time, deleting a file past the age limit and
 * keeping a recent one.
 */
#include "imaging/output/stale_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;

TEST(StaleFiles, OnlyDayOldFilesGo) {
    morvane::testing::TempDir dir;
    std::ofstream(dir / "old-fg.png") << "x";
    std::ofstream(dir / "new-fg.png") << "x";
    // Backdated one hour past the 24-hour limit.
    fs::last_write_time(dir / "old-fg.png", fs::file_time_type::clock::now() - std::chrono::hours(25));
    remove_stale_files(dir.path(), std::chrono::hours(24));
    EXPECT_FALSE(fs::exists(dir / "old-fg.png"));
    EXPECT_TRUE(fs::exists(dir / "new-fg.png"));
    // A missing folder must be tolerated: an exception here would fail the test.
    remove_stale_files(dir / "missing", std::chrono::hours(24));
}

}  // namespace
}  // namespace morvane::imaging
