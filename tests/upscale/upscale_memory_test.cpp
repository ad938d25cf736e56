// Upscaling at the process memory gate: the estimate covers the enlarged picture (16 times the
// pixels at 4x) and the tile tensors, a refused size asks only for its decode, and an item waits at
// the gate before its decode, where a cancel reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/batch/memory_gate.hpp"
#include "support/fixtures.hpp"
#include "support/gate_wait.hpp"
#include "support/temp_dir.hpp"
#include "upscale/jobs.hpp"
#include "upscale/model_fixture.hpp"
#include "upscale/upscale_engine.hpp"
#include "upscale/upscale_memory.hpp"

namespace morvane::upscale {
namespace {

using imaging::MemoryGate;

imaging::ImageHeader png_header(uint32_t width, uint32_t height, bool alpha) {
    imaging::ImageHeader h;
    h.format = imaging::SourceFormat::Png;
    h.stored_width = width;
    h.stored_height = height;
    h.has_alpha = alpha;
    imaging::set_upright_size(h);
    return h;
}

UpscaleRequest request_for(UpscaleScale scale, OutputFormat format) {
    UpscaleRequest r;
    r.scale = scale;
    r.format = format;
    return r;
}

TEST(UpscaleMemory, TheEstimateCoversTheEnlargedPictureAndTheTileTensors) {
    // The model's float input of a padded tile and its 4x float output.
    const uint64_t padded = kUpscaleTileSize + 2 * kUpscaleTileOverlap;
    const uint64_t tensors = (3 * padded * padded + 3 * (4 * padded) * (4 * padded)) * sizeof(float);
    const struct {
        UpscaleScale scale;
        OutputFormat format;
        bool alpha;
    } cases[] = {
        {UpscaleScale::X4, OutputFormat::Png, false}, {UpscaleScale::X4, OutputFormat::Webp, true},
        {UpscaleScale::X2, OutputFormat::Jpeg, false}, {UpscaleScale::X2, OutputFormat::Png, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(upscale_scale_name(c.scale)) + (c.alpha ? " with alpha" : ""));
        const uint64_t factor = upscale_factor(c.scale);
        const imaging::ItemWork work = upscale_item_work(png_header(1000, 800, c.alpha), request_for(c.scale, c.format));
        // Per source pixel: the source and the enlarged picture in RGBA, and the encoder's road for
        // every output pixel beyond its picture.
        const uint64_t enlarged = factor * factor * imaging::encode_bytes_per_pixel(c.format, c.alpha);
        EXPECT_GE(work.bytes_per_pixel, 4 + enlarged);
        EXPECT_GE(work.fixed_bytes, tensors);
    }
    const auto x4 = upscale_item_work(png_header(1000, 800, false), request_for(UpscaleScale::X4, OutputFormat::Png));
    const auto x2 = upscale_item_work(png_header(1000, 800, false), request_for(UpscaleScale::X2, OutputFormat::Png));
    EXPECT_GT(x4.bytes_per_pixel, 3 * x2.bytes_per_pixel) << "16 against 4 times the pixels";
}

TEST(UpscaleMemory, ASizeTheJobRefusesAsksOnlyForItsDecode) {
    // 2501 x 2500 at 4x is above the 100 MP output limit; at 2x it is not.
    const imaging::ImageHeader header = png_header(2501, 2500, false);
    const auto refused = upscale_item_work(header, request_for(UpscaleScale::X4, OutputFormat::Png));
    EXPECT_EQ(refused.bytes_per_pixel, imaging::ItemWork{}.bytes_per_pixel);
    EXPECT_EQ(refused.fixed_bytes, 0u);
    const auto accepted = upscale_item_work(header, request_for(UpscaleScale::X2, OutputFormat::Png));
    EXPECT_GT(accepted.bytes_per_pixel, 4 * 4u);
    const auto largest = upscale_item_work(png_header(2500, 2500, false), request_for(UpscaleScale::X4, OutputFormat::Png));
    EXPECT_GT(largest.bytes_per_pixel, 16 * 4u) << "exactly 100 MP out is still upscaled";
}

TEST(UpscaleMemory, AnItemWaitsAtTheGateBeforeItsDecodeUntilRoomOrACancel) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled while waiting" : "room made");
        testing::TempDir dir;
        testing::write_file(dir / "small.png", testing::make_png(testing::test_pattern(40, 30)));
        UpscaleRequest request = request_for(UpscaleScale::X4, OutputFormat::Png);
        request.input = (dir / "small.png").string();
        request.output = (dir / "small-4x.png").string();
        const std::vector<UpscaleRequest> requests{request};
        const std::vector<std::filesystem::path> models{testing::model_path("upscale_x4_nearest.onnx")};
        UpscaleManager manager;
        MemoryGate& gate = MemoryGate::process();
        const imaging::CancelFlag cancel = imaging::make_cancel_flag();
        const auto items = testing::run_with_budget_held(
            gate, 1, cancel, cancelled, [&] { return upscale_images_job(manager, requests, models, cancel, {}); });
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
}  // namespace morvane::upscale
