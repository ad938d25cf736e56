// The conversion batch on the batch runner: request order, per-item failures, progress calls and
// cancellation through a flag and through the cancel registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "convert/jobs.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::convert {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs one mixed set of five conversions through the batch, first to the end and then with a
// cancel after the first item. make_requests fixes the positions the tests depend on: index 2
// names a file that does not exist, index 4 is a TIFF the loader refuses, and the rest convert.
// Results are read by index from the returned list, while the progress callback serves to count
// the calls or to trigger the cancel.
std::vector<ConvertRequest> make_requests(const TempDir& dir) {
    testing::write_file(dir / "made.png", testing::make_png(testing::test_pattern(40, 30, true)));
    const std::pair<fs::path, OutputFormat> inputs[] = {
        {testing::fixture_path("rocket.jpg"), OutputFormat::Webp}, {dir / "made.png", OutputFormat::Jpeg},
        {dir / "missing.tif", OutputFormat::Png},                  {testing::fixture_path("chelsea.png"), OutputFormat::Jpeg},
        {testing::fixture_path("multipage_rgb.tif"), OutputFormat::Png},
    };
    std::vector<ConvertRequest> requests;
    for (const auto& [input, format] : inputs) {
        ConvertRequest r;
        r.input = input.string();
        // The size before the push is the request's own index, so the outputs are out/0 to out/4.
        r.output = (dir / "out" / std::to_string(requests.size())).string();
        r.format = format;
        requests.push_back(r);
    }
    return requests;
}

TEST(ConvertImagesJob, OneItemPerRequestInOrderAndFailuresStayWithTheirItem) {
    TempDir dir;
    const auto requests = make_requests(dir);
    std::mutex mutex;
    std::vector<ConvertBatchItem> sent;
    auto items = convert_images_job(requests, imaging::make_cancel_flag(), [&](const ConvertBatchItem& item) {
        // The batch has three workers, so the list is guarded against progress calls that arrive
        // at the same time.
        std::lock_guard lock(mutex);
        sent.push_back(item);
    }, 3);
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), requests.size());
    // Failed items are reported too. Just the count is compared, because items may finish in a
    // different order from the requests.
    EXPECT_EQ(sent.size(), requests.size());
    for (size_t i = 0; i < items->size(); ++i) {
        const ConvertBatchItem& item = (*items)[i];
        SCOPED_TRACE(item.input);
        EXPECT_EQ(item.index, i);
        EXPECT_EQ(item.input, requests[i].input);
        EXPECT_FALSE(item.cancelled);
        if (i == 2) {
            EXPECT_EQ(item.error, "cannot read " + requests[i].input + ": No such file or directory");
        } else if (i == 4) {
            // The shared sample TIFF is 64-bit float planar, which the loader refuses.
            EXPECT_TRUE(item.error.has_value());
        } else {
            ASSERT_TRUE(item.outcome.has_value()) << item.error.value_or("");
            EXPECT_EQ(item.outcome->output, requests[i].output);
            EXPECT_TRUE(fs::exists(item.outcome->output));
        }
    }
}

TEST(ConvertImagesJob, CancelCommandSkipsTheItemsNotYetStarted) {
    TempDir dir;
    const auto requests = make_requests(dir);
    imaging::BatchCancelManager cancels;
    // With no batch registered there is nothing to cancel, and the call says so by returning
    // false.
    EXPECT_FALSE(cancel_convert(cancels));
    // One worker makes the outcome predictable: the callback for item 0 cancels before item 1 can
    // start. With more workers, other items could already be under way.
    auto items = convert_images_job(requests, cancels, [&](const ConvertBatchItem&) { cancel_convert(cancels); }, 1);
    ASSERT_TRUE(items.has_value()) << items.error();
    EXPECT_TRUE((*items)[0].outcome.has_value());
    for (size_t i = 1; i < items->size(); ++i) {
        // This includes index 2, whose file is missing. It must count as cancelled rather than
        // failed, which shows that the cancel is looked at before the input is read.
        EXPECT_TRUE((*items)[i].cancelled) << i;
        EXPECT_FALSE(fs::exists(requests[i].output));
    }
    // The batch has left the registry by the time it returns, so there is again nothing to cancel.
    EXPECT_FALSE(cancel_convert(cancels));
}

TEST(ConvertImagesJob, WorkerCountFollowsTheProcessors) {
    // The count depends on the machine, so just its bounds are fixed: at least one worker, at most
    // three.
    EXPECT_GE(convert_worker_count(), 1u);
    EXPECT_LE(convert_worker_count(), 3u);
}

}  // namespace
}  // namespace morvane::convert
