// The clipboard job's file: where it goes, its name from the clock and the process-wide counter,
// and its failures. (The saving job is exercised end to end through morvane-invoke.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imaging/image_loader.hpp"
#include "stitch/stitch_jobs.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::stitch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds one 10 x 10 slot on a 30 x 20 transparent canvas, so much of the canvas stays uncovered
// and shows its background. The tests copy this valid request and change single fields to reach
// the other cases.
StitchClipboardRequest copy_request(const std::string& input) {
    StitchClipboardRequest request;
    request.canvas_width = 30;
    request.canvas_height = 20;
    request.transparent_background = true;
    StitchSlot slot;
    slot.input = input;
    slot.width = 10;
    slot.height = 10;
    request.slots = {slot};
    return request;
}

TEST(StitchCopyJob, WritesATransparentPngNamedByClockAndCounter) {
    TempDir dir;
    testing::write_file(dir / "a.png", testing::make_png(testing::test_pattern(10, 10)));
    const StitchClipboardRequest request = copy_request((dir / "a.png").string());
    const fs::path folder = dir / "cache" / "stitch-clipboard";
    // With the clock frozen, the counter is the one part of the name that can still differ between
    // the calls.
    auto same_ms = [] { return int64_t{1700000000123}; };

    auto first = stitch_copy_job(folder, request, same_ms);
    ASSERT_TRUE(first) << first.error();
    auto second = stitch_copy_job(folder, request, same_ms);
    ASSERT_TRUE(second) << second.error();
    const std::string a = first->file.filename().string(), b = second->file.filename().string();
    EXPECT_NE(a, b) << "the counter tells two files of one millisecond apart";
    ASSERT_TRUE(a.starts_with("stitch-1700000000123-") && a.ends_with(".png")) << a;
    // The prefix takes 7 + 13 + 1 = 21 characters and ".png" takes 4, so size - 25 characters hold
    // the counter. Its value is read rather than assumed to be 1, since other jobs in the same
    // process may already have moved it.
    const uint64_t n = std::stoull(a.substr(21, a.size() - 25));
    EXPECT_GE(n, 1u);
    EXPECT_EQ(b, "stitch-1700000000123-" + std::to_string(n + 1) + ".png");
    EXPECT_EQ(first->file.parent_path(), folder);

    EXPECT_EQ(first->result.width, 30u);
    EXPECT_EQ(first->result.height, 20u);
    EXPECT_EQ(first->result.slot_count, 1u);
    auto decoded = imaging::load_image_rgba(testing::read_file(first->file), false);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->image.width, 30u);
    // Column 20 of row 5 lies right of the 10-pixel slot. It is pixel 5 * 30 + 20 = 170, and its
    // alpha is byte 170 * 4 + 3 = 683.
    EXPECT_EQ(decoded->image.pixels[(5 * 30 + 20) * 4 + 3], 0) << "PNG keeps the transparent background";

    // A time before the epoch is written as 0, which keeps a minus sign out of the name.
    auto early = stitch_copy_job(folder, request, [] { return int64_t{-5}; });
    ASSERT_TRUE(early);
    EXPECT_TRUE(early->file.filename().string().starts_with("stitch-0-")) << early->file;
}

TEST(StitchCopyJob, ReportsTheFolderAndComposeFailures) {
    TempDir dir;
    testing::write_file(dir / "a.png", testing::make_png(testing::test_pattern(10, 10)));
    testing::write_file(dir / "plain", testing::Bytes{'x'});
    const StitchClipboardRequest request = copy_request((dir / "a.png").string());

    // The parent is a regular file, so creating the folder fails whatever the rights of the user
    // running the test.
    auto no_folder = stitch_copy_job(dir / "plain" / "stitch-clipboard", request);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "cannot create stitch clipboard cache directory: Not a directory");

    StitchClipboardRequest empty = request;
    empty.slots.clear();
    auto refused = stitch_copy_job(dir / "never", empty);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "at least one image is required to stitch");
    EXPECT_FALSE(fs::exists(dir / "never")) << "nothing is created before the canvas is encoded";

    StitchClipboardRequest wide = request;
    wide.canvas_width = 20000;  // beyond WebP's side: the copy is PNG, so it is allowed
    // Two rows keep the very wide canvas down to 40000 pixels; the slot is lowered to the same
    // height.
    wide.canvas_height = 2;
    wide.slots[0].height = 2;
    auto copied = stitch_copy_job(dir / "wide", wide);
    ASSERT_TRUE(copied) << copied.error();
}

}  // namespace
}  // namespace morvane::stitch
