// The stand-in segmentation model installed where the runner looks for the cut-out model, under an
// application root as the `morvane-invoke` child sees it (XDG_DATA_HOME = root/data).
#pragma once

#include <filesystem>

namespace morvane::testing {

inline void install_stand_in_cutout_model(const std::filesystem::path& root) {
    const std::filesystem::path models = root / "data" / "app.morvane.desktop" / "models";
    std::filesystem::create_directories(models);
    std::filesystem::copy_file(std::filesystem::path(MORVANE_TEST_MODELS_DIR) / "segmentation_channel_sum.onnx",
                               models / "birefnet-lite-fp16-opset19.onnx");
}

}  // namespace morvane::testing
