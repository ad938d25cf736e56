// Files a crashed run left in the eraser's preview folder go at start-up once a day old.
#include "app/stale_previews.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::eraser {
namespace {

namespace fs = std::filesystem;

// Fills a preview folder with four files, backdates three of them past a day and runs the sweep
// once, on the folder's parent. The three old files must go, whichever name shape they have, and
// the one written just now must stay.
TEST(EraserStalePreviews, TheStartUpSweepTakesDayOldFiles) {
    testing::TempDir cache;
    const fs::path folder = cache / "eraser-preview";
    fs::create_directories(folder);
    for (const char* name : {"eraser-3-7.png", "eraser-4-source.png", "clipboard-eraser-4-1.png", "fresh.png"})
        testing::write_file(folder / name, {1});
    // 25 hours and not 24, so the files are past a one-day limit with an hour to spare.
    const auto day_old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    for (const char* name : {"eraser-3-7.png", "eraser-4-source.png", "clipboard-eraser-4-1.png"})
        fs::last_write_time(folder / name, day_old);
    app::sweep_stale_previews(cache.path());
    EXPECT_FALSE(fs::exists(folder / "eraser-3-7.png"));
    EXPECT_FALSE(fs::exists(folder / "eraser-4-source.png"));
    EXPECT_FALSE(fs::exists(folder / "clipboard-eraser-4-1.png"));
    EXPECT_TRUE(fs::exists(folder / "fresh.png"));
}

}  // namespace
}  // namespace morvane::eraser
