// An eraser manager with images loaded through the real load job, the stand-in inpainting
// networks, and helpers that paint strokes and read the session's state.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "eraser/eraser_manager.hpp"
#include "eraser/load_job.hpp"
#include "eraser/records.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::eraser {

inline const std::filesystem::path kStandInModels = MORVANE_TEST_MODELS_DIR;
inline const std::filesystem::path kLamaFill = kStandInModels / "lama_fill.onnx";

/// An opaque picture of one colour.
inline imaging::RgbaImage flat_image(uint32_t width, uint32_t height, uint8_t r = 200, uint8_t g = 200,
                                     uint8_t b = 200, uint8_t a = 255) {
    imaging::RgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = a;
    }
    return image;
}

inline EraserStroke dot(float x, float y, float radius) {
    return EraserStroke{EraserStrokeMode::Erase, radius, {{x, y}}};
}

class EraserSessionTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    EraserManager manager;

    std::filesystem::path previews() const { return dir / "previews"; }

    /// Loads a PNG of the picture; its session id.
    std::string load(const imaging::RgbaImage& image, const std::string& name = "photo.png") {
        testing::write_file(dir / name, testing::make_png(image));
        auto loaded = eraser_load_job(manager, (dir / name).string(), previews());
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return loaded ? loaded->session_id : "";
    }

    /// The open session's edited picture.
    imaging::RgbaImage working() {
        imaging::RgbaImage copy;
        manager.with_image_session([&](std::optional<EraserImageSession>& open) {
            if (open) copy = *open->working;
        });
        return copy;
    }

    template <class F>
    void inspect(F&& f) {
        ASSERT_TRUE(manager.with_image_session([&](std::optional<EraserImageSession>& open) {
            ASSERT_TRUE(open.has_value());
            f(*open);
        }));
    }
};

}  // namespace morvane::eraser
