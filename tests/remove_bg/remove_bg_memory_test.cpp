// Background removal at the process memory gate: the estimate holds the picture's road and the
// model's tensors, and an item waits at the gate before its decode, where a cancel reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "imaging/batch/item_memory.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "remove_bg/jobs.hpp"
#include "remove_bg/remove_bg_memory.hpp"
#include "remove_bg/segmentation.hpp"
#include "support/fixtures.hpp"
#include "support/gate_wait.hpp"
#include "support/temp_dir.hpp"
#include "upscale/model_fixture.hpp"

namespace morvane::remove_bg {
namespace {

using imaging::MemoryGate;

TEST(RemoveBgMemory, TheEstimateHoldsThePicturesRoadAndTheModelsTensors) {
    const testing::Bytes png = testing::make_png(testing::test_pattern(400, 300, true));
    // The model's float input and output at 1024 x 1024, beside the RGBA cut-out, its mask and
    // its PNG encoding.
    const uint64_t tensors = uint64_t{kModelSide} * kModelSide * 4 * sizeof(float);
    const uint64_t picture = 400 * 300 * (imaging::encode_bytes_per_pixel(imaging::OutputFormat::Png, true) + 1);
    EXPECT_GE(remove_bg_item_bytes(png), png.size() + picture + tensors);
    const testing::Bytes garbage(100, 'x');
    EXPECT_EQ(remove_bg_item_bytes(garbage), garbage.size() + imaging::kUnsizedItemBytes);
}

TEST(RemoveBgMemory, AnItemWaitsAtTheGateBeforeItsDecodeUntilRoomOrACancel) {
    (void)testing::inference_env();
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled while waiting" : "room made");
        testing::TempDir dir;
        testing::write_file(dir / "small.png", testing::make_png(testing::test_pattern(40, 30)));
        const RemoveBgRequest request{(dir / "small.png").string(), (dir / "cut.png").string(), false, std::nullopt};
        const std::vector<RemoveBgRequest> requests{request};
        const std::vector<std::filesystem::path> models{testing::model_path("segmentation_channel_sum.onnx")};
        RemoveBgManager manager;
        MemoryGate& gate = MemoryGate::process();
        const imaging::CancelFlag cancel = imaging::make_cancel_flag();
        const auto items = testing::run_with_budget_held(
            gate, 1, cancel, cancelled, [&] { return remove_bg_images_job(manager, requests, models, cancel, {}); });
        ASSERT_TRUE(items) << "the item never came to wait at the gate";
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ((*items)[0].cancelled, cancelled);
        EXPECT_EQ((*items)[0].outcome.has_value(), !cancelled) << (*items)[0].error.value_or("");
        EXPECT_EQ(std::filesystem::exists(request.output), !cancelled);
        EXPECT_EQ(gate.state().admitted, 0u);
        EXPECT_EQ(gate.state().admitted_bytes, 0u);
    }
}

}  // namespace
}  // namespace morvane::remove_bg
