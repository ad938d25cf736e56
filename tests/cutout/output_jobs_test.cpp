#include "cutout/output_jobs.hpp"

#include <gtest/gtest.h>

#include "cutout_session_fixture.hpp"
#include "imaging/image_loader.hpp"

namespace morvane::cutout {
namespace {

const std::filesystem::path kMatting = kStandInModels / "vitmatte_red.onnx";

class OutputJobs : public CutoutSessionTest {
protected:
    CutoutExportRequest request(const std::string& id, imaging::OutputFormat format) {
        CutoutExportRequest r;
        r.session_id = id;
        r.regions = {CutoutRegion{"r", {{40, 30, 1}}, std::nullopt, MaskLevel::Auto}};
        r.format = format;
        r.output = (dir / "out.bin").string();
        return r;
    }
};

TEST_F(OutputJobs, QualityIsClampedBeforeEncoding) {
    const std::string id = load(testing::test_pattern(80, 60));
    // Quality 5 must encode like 10 and 255 like 100, so the accepted range is 10 to 100. Equal
    // bytes show the clamp without decoding the JPEG.
    CutoutExportRequest low = request(id, imaging::OutputFormat::Jpeg);
    low.quality = 5;
    CutoutExportRequest ten = low;
    ten.quality = 10;
    auto a = encode_cutout(manager, kDecoder, kMatting, low);
    auto b = encode_cutout(manager, kDecoder, kMatting, ten);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes, b->bytes);
    CutoutExportRequest high = low;
    high.quality = 255;
    CutoutExportRequest hundred = low;
    hundred.quality = 100;
    EXPECT_EQ(encode_cutout(manager, kDecoder, kMatting, high)->bytes,
              encode_cutout(manager, kDecoder, kMatting, hundred)->bytes);
}

TEST_F(OutputJobs, AJpegTooWideIsRefusedBeforeAnyWork) {
    const std::string id = load_flat(65501, 2);
    CutoutExportRequest wide = request(id, imaging::OutputFormat::Jpeg);
    // No model is reachable: the refusal comes first.
    EXPECT_EQ(encode_cutout(manager, "/nonexistent/d.onnx", "/nonexistent/m.onnx", wide).error(),
              "JPEG dimensions 65501x2 exceed the 65500px limit");
}

TEST_F(OutputJobs, InvertAloneExportsTheWholeImageWithItsOwnAlpha) {
    const imaging::RgbaImage image = testing::test_pattern(40, 30, true);
    const std::string id = load(image);
    CutoutExportRequest all = request(id, imaging::OutputFormat::Png);
    all.regions.clear();
    all.invert = true;
    all.refine_edges = false;
    all.decontaminate = false;
    auto encoded = encode_cutout(manager, "/nonexistent/d.onnx", "/nonexistent/m.onnx", all);
    ASSERT_TRUE(encoded) << encoded.error();
    auto back = imaging::load_image_rgba(encoded->bytes, false);
    ASSERT_TRUE(back);
    // Starts at byte 3 and steps by 4, so only the alpha bytes are compared.
    for (size_t i = 3; i < image.pixels.size(); i += 4) {
        ASSERT_EQ(back->image.pixels[i], image.pixels[i]) << i;
    }
}

TEST_F(OutputJobs, RefineOfNothingWritesNoFile) {
    const std::string id = load_flat(50, 40);
    CutoutRefineRequest nothing;
    nothing.session_id = id;
    auto refined = cutout_refine_job(manager, kDecoder, kMatting, dir / "previews", nothing);
    ASSERT_TRUE(refined) << refined.error();
    EXPECT_FALSE(refined->has_selection);
    EXPECT_FALSE(refined->preview_path);
    EXPECT_EQ(refined->width, 0u);
    // The preview directory itself must not appear, so it may only be created once there is
    // something to write.
    EXPECT_FALSE(std::filesystem::exists(dir / "previews"));
    // Even a refine without a selection advances the generation.
    EXPECT_EQ(manager.refine_generation().load(), 1u);
}

}  // namespace
}  // namespace morvane::cutout
