// The assembler copies the model file in (.incbin) when the build names one, so the bytes never
// pass through a generated source; the path comes from the build as MORVANE_YUNET_MODEL_FILE.
#include "face_mosaic/embedded_yunet_model.hpp"

#ifdef MORVANE_YUNET_MODEL_FILE
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl morvane_yunet_model_begin\n"
    ".hidden morvane_yunet_model_begin\n"
    ".type morvane_yunet_model_begin, @object\n"
    "morvane_yunet_model_begin:\n"
    ".incbin \"" MORVANE_YUNET_MODEL_FILE "\"\n"
    ".globl morvane_yunet_model_end\n"
    ".hidden morvane_yunet_model_end\n"
    "morvane_yunet_model_end:\n"
    ".size morvane_yunet_model_begin, morvane_yunet_model_end - morvane_yunet_model_begin\n"
    ".previous\n");
extern "C" const uint8_t morvane_yunet_model_begin[];
extern "C" const uint8_t morvane_yunet_model_end[];
#endif

namespace morvane::face_mosaic {

std::expected<std::span<const uint8_t>, std::string> embedded_yunet_model() {
#ifdef MORVANE_YUNET_MODEL_FILE
    return std::span<const uint8_t>(morvane_yunet_model_begin, morvane_yunet_model_end);
#else
    return std::unexpected("no model was built in (set MORVANE_YUNET_MODEL)");
#endif
}

}  // namespace morvane::face_mosaic
