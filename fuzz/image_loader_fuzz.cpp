// Arbitrary bytes through the header probe and the full decode: neither may crash, hang or read
// out of bounds, whatever the file claims.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/image_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)morvane::imaging::probe_image_bytes(bytes);
    (void)morvane::imaging::load_image_rgba(bytes, size % 2 == 0);
    (void)morvane::imaging::decode_gif_frame(bytes);
    return 0;
}
