// A cut-out manager with images loaded through the real load job on the stand-in encoder, and the
// stand-in decoder's path, for the tests of the decoder and the mask jobs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cutout/cutout_manager.hpp"
#include "cutout/load_job.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::cutout {

inline const std::filesystem::path kStandInModels = MORVANE_TEST_MODELS_DIR;
inline const std::filesystem::path kEncoder = kStandInModels / "sam_encoder_pool.onnx";
inline const std::filesystem::path kDecoder = kStandInModels / "sam_decoder_squares.onnx";

class CutoutSessionTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    CutoutManager manager;

    /// Loads a PNG of the given picture; its session id.
    std::string load(const imaging::RgbaImage& image, const std::string& name = "photo.png") {
        testing::write_file(dir / name, testing::make_png(image));
        auto loaded = cutout_load_job(manager, kEncoder, (dir / name).string(), dir / "previews");
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return loaded ? loaded->session_id : "";
    }
    std::string load_flat(uint32_t width, uint32_t height) {
        imaging::RgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 200)};
        return load(image);
    }
};

}  // namespace morvane::cutout
