// The conversion batch at the process memory gate: every worker's item waits there before its
// decode, a cancel reaches the waiting items, and a finished batch leaves the gate empty.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <thread>

#include "convert/jobs.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "support/fixtures.hpp"
#include "support/gate_wait.hpp"
#include "support/temp_dir.hpp"

namespace morvane::convert {
namespace {

namespace fs = std::filesystem;
using imaging::MemoryGate;

// Runs three real photos through the conversion batch while the process-wide memory gate is held
// full, once until room is made and once until the batch is cancelled. photo_requests supplies the
// jobs, and run_with_budget_held receives the gate, the cancel flag, the batch and a check that no
// output exists yet. The test then compares each item with the way the wait ended and reads the
// gate's counters.
std::vector<ConvertRequest> photo_requests(const testing::TempDir& dir) {
    std::vector<ConvertRequest> requests;
    for (const char* photo : {"rocket.jpg", "chelsea.png", "coffee.png"}) {
        ConvertRequest r;
        r.input = testing::fixture_path(photo).string();
        r.output = (dir / (std::string(photo) + ".webp")).string();
        r.format = OutputFormat::Webp;
        requests.push_back(r);
    }
    return requests;
}

TEST(ConvertMemory, ItemsWaitAtTheGateUntilThereIsRoomOrACancel) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled while waiting" : "room made");
        // A new folder for each round, so files written in the first cannot upset the checks for
        // absent outputs in the second.
        testing::TempDir dir;
        const std::vector<ConvertRequest> requests = photo_requests(dir);
        MemoryGate& gate = MemoryGate::process();
        const imaging::CancelFlag cancel = imaging::make_cancel_flag();
        // Three requests on three workers let every item stand at the gate together. The same flag
        // goes to the helper and the batch, so a cancel raised there reaches the waiting workers.
        const auto items = testing::run_with_budget_held(
            gate, 3, cancel, cancelled, [&] { return convert_images_job(requests, cancel, {}, 3); },
            [&] { for (const ConvertRequest& r : requests) EXPECT_FALSE(fs::exists(r.output)); });
        // Two layers to unwrap: the outer one is empty when the wait was not seen, the inner one
        // holds the batch's own error.
        ASSERT_TRUE(items) << "the items never came to wait at the gate";
        ASSERT_TRUE(items->has_value()) << items->error();
        for (const ConvertBatchItem& item : **items) {
            SCOPED_TRACE(item.input);
            // A cancelled batch still returns normally, with the cancel marked on its items.
            EXPECT_EQ(item.cancelled, cancelled);
            EXPECT_EQ(item.outcome.has_value(), !cancelled) << item.error.value_or("");
            EXPECT_EQ(fs::exists(requests[item.index].output), !cancelled);
        }
        // The gate belongs to the process, so anything left admitted here would take room from
        // later batches.
        const imaging::MemoryGateState s = gate.state();
        EXPECT_EQ(s.admitted, 0u);
        EXPECT_EQ(s.admitted_bytes, 0u);
        EXPECT_EQ(s.waiting, 0u);
    }
}

}  // namespace
}  // namespace morvane::convert
