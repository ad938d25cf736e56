// The stand-in models installed where the runner looks for the cut-out and upscaling models, under
// an application root as the `morvane-invoke` child sees it (XDG_DATA_HOME = root/data).
#pragma once

#include <filesystem>

namespace morvane::testing {

inline void install_stand_in_cutout_model(const std::filesystem::path& root) {
    const std::filesystem::path models = root / "data" / "app.morvane.desktop" / "models";
    std::filesystem::create_directories(models);
    std::filesystem::copy_file(std::filesystem::path(MORVANE_TEST_MODELS_DIR) / "segmentation_channel_sum.onnx",
                               models / "birefnet-lite-fp16-opset19.onnx");
}

/// The 4x nearest-neighbour stand-in under the default upscaler's file name.
inline void install_stand_in_upscale_model(const std::filesystem::path& root) {
    const std::filesystem::path models = root / "data" / "app.morvane.desktop" / "models";
    std::filesystem::create_directories(models);
    std::filesystem::copy_file(std::filesystem::path(MORVANE_TEST_MODELS_DIR) / "upscale_x4_nearest.onnx",
                               models / "4x-nomoswebphoto-realplksr-fp16.onnx");
}

}  // namespace morvane::testing
