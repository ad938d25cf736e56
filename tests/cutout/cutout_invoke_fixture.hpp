// The cut-out commands through `morvane-invoke`, several in one process, with the stand-in encoder,
// decoder and matting networks installed under their catalog file names.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/invoke_steps.hpp"

namespace morvane::cutout {

using nlohmann::json;
namespace fs = std::filesystem;

inline const fs::path kModels = MORVANE_TEST_MODELS_DIR;

using Step = testing::InvokeStep;

class CutoutInvoke : public testing::InvokeSteps {
protected:
    fs::path preview_dir() const { return cache_folder("cutout-preview"); }
    // Turning a flag off leaves that network out, which is how a test provokes the missing-model
    // replies. copy_file gets no overwrite option, so it throws if the target exists: a test can
    // install each network only once.
    void install(bool encoder = true, bool decoder = true, bool matting = true) {
        fs::create_directories(models_dir());
        if (encoder) fs::copy_file(kModels / "sam_encoder_pool.onnx", models_dir() / "sam2.1-hiera-small-encoder-fp16.onnx");
        if (decoder) fs::copy_file(kModels / "sam_decoder_squares.onnx", models_dir() / "sam2.1-hiera-small-decoder.onnx");
        if (matting) {
            fs::copy_file(kModels / "vitmatte_red.onnx", models_dir() / "vitmatte-small-distinctions-646-fp16.onnx");
        }
    }
};

// One region made of a single point, in image pixels rather than mask or encoder pixels.
inline json point_region(double x, double y) {
    return {{"id", "r1"}, {"points", json::array({{{"x", x}, {"y", y}, {"label", 1}}})}};
}

// The mask a data URL carries, decoded.
inline imaging::RgbaImage decode_mask(const json& url) {
    const std::string text = url.get<std::string>();
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(text.starts_with(prefix));
    const std::string b64 = text.substr(prefix.size());
    std::vector<uint8_t> bytes(b64.size());
    // EVP_DecodeBlock counts padding as zero bytes, so its result is a multiple of three: "QQ=="
    // returns 3, and taking off the padding of 2 leaves the one real byte.
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    EXPECT_GT(n, 0);
    const size_t padding = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
    // Bad input returns -1, which would become a huge size_t without this check. The expectations
    // here do not stop the test, so the function has to go on and return something.
    bytes.resize(n > 0 ? static_cast<size_t>(n) - padding : 0);
    auto image = imaging::load_image_rgba(bytes, false);
    EXPECT_TRUE(image) << (image ? "" : image.error());
    return image ? image->image : imaging::RgbaImage{};
}

}  // namespace morvane::cutout
