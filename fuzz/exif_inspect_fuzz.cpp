// Arbitrary bytes through the metadata inspection: the container walks, the EXIF field reader, the
// XMP and IPTC scans and the report may not crash, hang or read out of bounds, whatever the file
// claims. The bytes are also offered behind a JPEG, PNG and TIFF opening so each walk gets deep.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "exif_cleaner/inspect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)morvane::exif_cleaner::inspect_metadata("fuzz", bytes);
    if (size > 0) {
        static constexpr uint8_t kOpenings[3][8] = {{0xFF, 0xD8, 0xFF, 0, 0, 0, 0, 0},
                                                    {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
                                                    {'I', 'I', 42, 0, 8, 0, 0, 0}};
        const auto& opening = kOpenings[data[0] % 3];
        const size_t opening_size = data[0] % 3 == 0 ? 3 : 8;
        std::vector<uint8_t> framed(opening, opening + opening_size);
        framed.insert(framed.end(), data + 1, data + size);
        (void)morvane::exif_cleaner::inspect_metadata("fuzz", framed);
    }
    return 0;
}
