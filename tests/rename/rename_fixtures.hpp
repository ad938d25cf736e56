// Small files for the rename tests: a JPEG with a chosen EXIF date, camera model and orientation,
// and helpers to read back what a folder holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace morvane::testing {

// Builds JPEG bytes whose EXIF facts a test picks field by field. An unset optional leaves its tag
// out of the file, while the orientation is written every time. The fields become a TIFF block,
// the block becomes the payload of an APP1 marker, and the JPEG fixture puts that marker into a
// real picture. The remaining helpers write plain files and read folders or files back for
// comparison.
struct ExifFields {
    std::optional<std::string> model;
    std::optional<std::string> date_time;           ///< IFD0 DateTime
    std::optional<std::string> date_time_original;  ///< Exif IFD DateTimeOriginal
    uint16_t orientation = 1;
};

/// A little-endian TIFF structure: IFD0 (Model, Orientation, DateTime, Exif pointer) and an Exif
/// IFD holding DateTimeOriginal.
inline Bytes exif_block(const ExifFields& f) {
    struct Entry {
        uint16_t tag;
        uint16_t type;
        std::vector<uint8_t> data;  ///< for ASCII; SHORT/LONG values go in `value`
        uint32_t value = 0;
    };
    auto ascii = [](uint16_t tag, const std::string& s) {
        std::vector<uint8_t> d(s.begin(), s.end());
        d.push_back(0);
        return Entry{tag, 2, d};
    };
    // Entries are pushed in ascending tag order (0x0110, 0x0112, 0x0132, 0x8769), as TIFF demands
    // within an IFD. A new tag has to go in at its sorted place.
    std::vector<Entry> ifd0;
    if (f.model) ifd0.push_back(ascii(0x0110, *f.model));
    ifd0.push_back(Entry{0x0112, 3, {}, f.orientation});
    if (f.date_time) ifd0.push_back(ascii(0x0132, *f.date_time));
    std::vector<Entry> sub;
    if (f.date_time_original) sub.push_back(ascii(0x9003, *f.date_time_original));
    // The 0 is only a placeholder. write_ifd recognises this tag and stores sub_at instead, which
    // is not known yet here.
    if (!sub.empty()) ifd0.push_back(Entry{0x8769, 4, {}, 0});

    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](size_t at, uint32_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Two bytes of entry count, 12 per entry and four for the next-IFD offset, which stays 0 to
    // end the chain. With only a model and the orientation that is 2 + 24 + 4 = 30, so sub_at is
    // 38.
    const size_t ifd0_size = 2 + 12 * ifd0.size() + 4;
    const size_t sub_at = 8 + ifd0_size;
    const size_t sub_size = sub.empty() ? 0 : 2 + 12 * sub.size() + 4;
    size_t data_at = sub_at + sub_size;
    out.resize(data_at, 0);
    auto write_ifd = [&](size_t at, std::vector<Entry>& entries) {
        put16(at, static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            Entry& e = entries[i];
            const size_t p = at + 2 + 12 * i;
            put16(p, e.tag);
            put16(p + 2, e.type);
            if (e.type == 2) {
                // The count includes the closing NUL: "Canon" counts as 6.
                put32(p + 4, static_cast<uint32_t>(e.data.size()));
                // Values of up to four bytes sit in the entry itself. Longer ones are appended at
                // the end of the block and the entry holds their offset.
                if (e.data.size() <= 4) {
                    std::copy(e.data.begin(), e.data.end(), out.begin() + static_cast<long>(p + 8));
                } else {
                    put32(p + 8, static_cast<uint32_t>(data_at));
                    out.insert(out.end(), e.data.begin(), e.data.end());
                    // data_at must stay equal to out.size(), since the next long string is
                    // appended there. Both write_ifd calls share it.
                    data_at += e.data.size();
                }
            } else {
                put32(p + 4, 1);
                if (e.tag == 0x8769) put32(p + 8, static_cast<uint32_t>(sub_at));
                else if (e.type == 3) put16(p + 8, e.value);
                else put32(p + 8, e.value);
            }
        }
    };
    write_ifd(8, ifd0);
    if (!sub.empty()) write_ifd(sub_at, sub);
    return out;
}

/// A JPEG of width x height stored pixels with an APP1 EXIF segment built from `fields`.
inline Bytes exif_jpeg(uint32_t width, uint32_t height, const ExifFields& fields) {
    // TIFF offsets count from the byte after this six-byte prefix, so the block can be built
    // without knowing about it.
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes block = exif_block(fields);
    payload.insert(payload.end(), block.begin(), block.end());
    JpegFixture options;
    options.markers.push_back({0xE1, payload});
    return make_jpeg(test_pattern(width, height), options);
}

inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

/// The folder's entry names, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace morvane::testing
