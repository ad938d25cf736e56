// The built-in YuNet detector on real photos: the astronaut's one face, none in pictures without
// faces, and small distant faces that only the high-recall tiles find. The model is kept beside
// the checkout, not in it; its absence is a failure here because CI always has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "face_mosaic/embedded_yunet_model.hpp"
#include "face_mosaic/face_fixture.hpp"
#include "face_mosaic/face_mosaic_manager.hpp"
#include "face_mosaic/yunet_detector.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"
#include "support/temp_dir.hpp"

namespace morvane::face_mosaic {
namespace {

class YunetRealModel : public ::testing::Test {
protected:
    void SetUp() override {
        auto embedded = embedded_yunet_model();
        ASSERT_TRUE(embedded.has_value())
            << embedded.error() << " (the model lives in resources/models; the CMake setting "
            << "MORVANE_YUNET_MODEL names it)";
    }
    // The shared manager of the suite: one session for every case, as in the application.
    static FaceMosaicManager& manager() {
        static FaceMosaicManager instance;
        return instance;
    }
};

TEST_F(YunetRealModel, TheAstronautHasOneFace) {
    auto found = detect_faces(manager(), testing::fixture_path("astronaut.png"), std::nullopt);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->width, 512u);
    EXPECT_EQ(found->height, 512u);
    ASSERT_EQ(found->faces.size(), 1u);
    const DetectedFace& face = found->faces[0];
    EXPECT_EQ(face.id, "face-0");
    EXPECT_NEAR(face.x, 178, 3);
    EXPECT_NEAR(face.y, 63, 3);
    EXPECT_NEAR(face.width, 90, 3);
    EXPECT_NEAR(face.height, 113, 3);
    EXPECT_GE(face.confidence, 0.9);
    EXPECT_LE(face.confidence, 1.0);
    ASSERT_EQ(face.landmarks.size(), 5u);
    // Eyes in the upper half of the box, the left one first.
    EXPECT_LT(face.landmarks[0].x, face.landmarks[1].x);
    for (int eye = 0; eye < 2; ++eye) {
        EXPECT_GT(face.landmarks[eye].y, face.y);
        EXPECT_LT(face.landmarks[eye].y, face.y + face.height / 2);
    }
}

TEST_F(YunetRealModel, PicturesWithoutFacesHaveNone) {
    struct Case {
        const char* file;
        double min_confidence;  ///< faces below this do not count
    };
    for (const Case& c : {Case{"rocket.jpg", 0.0}, Case{"logo.png", 0.0}, Case{"chelsea.png", 0.6},
                          Case{"coffee.png", 0.6}}) {
        auto found = detect_faces(manager(), testing::fixture_path(c.file), std::nullopt);
        ASSERT_TRUE(found.has_value()) << c.file << ": " << found.error();
        const auto counted = std::count_if(found->faces.begin(), found->faces.end(),
                                           [&](const DetectedFace& f) { return f.confidence >= c.min_confidence; });
        EXPECT_EQ(counted, 0) << c.file;
    }
}

TEST_F(YunetRealModel, TinyAndTransparentPicturesHaveNoFaces) {
    // 1 x 1: every box is narrower than 4 pixels. Fully transparent: detected as plain white.
    const imaging::RgbaImage pictures[] = {testing::solid(1, 1, 200, 150, 120), testing::solid(300, 200, 0, 0, 0, 0)};
    for (const imaging::RgbaImage& image : pictures) {
        auto faces = detect_faces_in_image(manager(), image, true);
        ASSERT_TRUE(faces.has_value()) << faces.error();
        EXPECT_TRUE(faces->empty()) << image.width << "x" << image.height;
    }
}

TEST_F(YunetRealModel, HighRecallFindsSmallFacesOnALargeCanvas) {
    auto astronaut = imaging::load_image_rgba(testing::read_file(testing::fixture_path("astronaut.png")), false);
    ASSERT_TRUE(astronaut.has_value()) << astronaut.error();
    auto small = imaging::resize_rgba(astronaut->image, 160, 160, imaging::ResampleKernel::Lanczos3);
    ASSERT_TRUE(small.has_value()) << small.error();

    // Six copies in a 3 x 2 grid, each inside one of the tiles.
    imaging::RgbaImage canvas = testing::solid(3000, 2000, 255, 255, 255);
    for (const uint32_t top : {420u, 1420u}) {
        for (const uint32_t left : {420u, 1420u, 2420u}) {
            for (uint32_t y = 0; y < 160; ++y) {
                std::copy_n(&small->pixels[size_t(y) * 160 * 4], 160 * 4,
                            &canvas.pixels[((size_t(top) + y) * 3000 + left) * 4]);
            }
        }
    }
    testing::TempDir dir;
    const auto path = dir / "crowd.png";
    testing::write_file(path, testing::make_png(canvas));

    auto one_pass = detect_faces(manager(), path, false);
    ASSERT_TRUE(one_pass.has_value()) << one_pass.error();
    EXPECT_TRUE(one_pass->faces.empty()) << one_pass->faces.size() << " faces in one pass";

    auto tiled = detect_faces(manager(), path, true);
    ASSERT_TRUE(tiled.has_value()) << tiled.error();
    EXPECT_FALSE(tiled->cached);
    EXPECT_GE(tiled->faces.size(), 4u);
    for (const DetectedFace& face : tiled->faces) {
        // Each face lies inside one of the copies.
        const double cx = face.x + face.width / 2, cy = face.y + face.height / 2;
        const bool in_copy = (std::fmod(cx, 1000.0) > 420 && std::fmod(cx, 1000.0) < 580) &&
                             (std::fmod(cy, 1000.0) > 420 && std::fmod(cy, 1000.0) < 580);
        EXPECT_TRUE(in_copy) << face.id << " at " << face.x << "," << face.y;
    }
}

}  // namespace
}  // namespace morvane::face_mosaic
