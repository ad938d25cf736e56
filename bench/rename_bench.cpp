// Batch rename through its commands on the real dispatcher (scripts/bench-rename compares them):
//   bench_rename make DIR COUNT   writes COUNT small camera-style JPEGs (EXIF date, model, orientation)
//   bench_rename scan DIR         rename_scan_paths over DIR, once to warm the cache, then timed
//   bench_rename execute DIR      rename_execute of every IMG_*.jpg to P_*.jpg in place, timed
// Each timed step prints "<step> <count> files: <ms> ms".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "app/command_table.hpp"
#include "command_host.hpp"

namespace fs = std::filesystem;
using morvane::bench::CommandHost;

namespace {

// Encodes a width x height RGB gradient at quality 85 into memory and returns the finished file
// bytes. The default libjpeg error manager ends the process on a fatal error, so the code after
// each call can assume success.
std::vector<unsigned char> small_jpeg(int width, int height) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows this buffer itself; out and size are final only after
    // jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that must be set first, and they would overwrite a
    // quality set earlier.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<unsigned char>(x * 7 + c.next_scanline);
            row[x * 3 + 1] = static_cast<unsigned char>(x * 3);
            row[x * 3 + 2] = static_cast<unsigned char>(c.next_scanline * 5);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    // Copied before the free below: jpeg_destroy_compress leaves the memory destination's malloc'd
    // buffer to the caller.
    std::vector<unsigned char> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

/// "Exif\0\0" + a little-endian TIFF block: IFD0 Model, Orientation 6, DateTime, Exif pointer;
/// Exif IFD DateTimeOriginal. As a camera writes them, but small.
std::vector<unsigned char> exif_segment(int i) {
    // The last four bytes are the offset of IFD0, 8, which puts it straight after the TIFF header.
    std::vector<unsigned char> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](unsigned v) { b.push_back(v & 0xff); b.push_back((v >> 8) & 0xff); };
    auto u32 = [&](unsigned v) { for (int k = 0; k < 4; ++k) b.push_back((v >> (8 * k)) & 0xff); };
    const std::string model = "Canon EOS R5";
    char date[20];
    // Exactly 19 characters plus the terminator. The remainders keep each field in range: i = 100
    // gives 2024:05:17 04:40:40.
    std::snprintf(date, sizeof date, "2024:05:%02d %02d:%02d:%02d", 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
    // Offsets relative to the TIFF header (byte 6 of the segment).
    const unsigned ifd0 = 8, ifd0_size = 2 + 4 * 12 + 4, sub = ifd0 + ifd0_size, sub_size = 2 + 12 + 4;
    // Worked through: IFD0 at 8 takes 54 bytes, the Exif IFD at 62 takes 18, the model is at 80
    // with 13 bytes, the dates at 93 and 113. The writes below must follow this order and these
    // sizes, or the offsets point at the wrong bytes.
    const unsigned model_at = sub + sub_size, date_at = model_at + static_cast<unsigned>(model.size()) + 1, orig_at = date_at + 20;
    // Entry count, then 12 bytes per entry (tag, type, count, value or offset), with tags
    // ascending as TIFF requires.
    u16(4);
    u16(0x0110); u16(2); u32(static_cast<unsigned>(model.size()) + 1); u32(model_at);
    // A SHORT sits in the low end of the four-byte value field, so little-endian u32(6) reads back
    // as 6.
    u16(0x0112); u16(3); u32(1); u32(6);
    u16(0x0132); u16(2); u32(20); u32(date_at);
    u16(0x8769); u16(4); u32(1); u32(sub);
    u32(0);
    u16(1);
    u16(0x9003); u16(2); u32(20); u32(orig_at);
    u32(0);
    b.insert(b.end(), model.begin(), model.end()); b.push_back(0);
    b.insert(b.end(), date, date + 19); b.push_back(0);
    b.insert(b.end(), date, date + 19); b.push_back(0);
    return b;
}

// The picture is encoded once and shared; only the EXIF segment and the name differ between files.
// A count of zero or less just creates the directory.
int make(const fs::path& dir, int count) {
    fs::create_directories(dir);
    const std::vector<unsigned char> jpeg = small_jpeg(320, 240);
    for (int i = 0; i < count; ++i) {
        const std::vector<unsigned char> app1 = exif_segment(i);
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg.data()), 2);  // SOI
        // The APP1 length counts its own two bytes but not the marker: 139 bytes of segment give
        // 141, stored big-endian unlike the TIFF data.
        const unsigned length = static_cast<unsigned>(app1.size()) + 2;
        const unsigned char marker[4] = {0xFF, 0xE1, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xff)};
        out.write(reinterpret_cast<const char*>(marker), 4);
        out.write(reinterpret_cast<const char*>(app1.data()), static_cast<std::streamsize>(app1.size()));
        // The rest of the JPEG follows without its SOI, which was already written ahead of the
        // EXIF segment.
        out.write(reinterpret_cast<const char*>(jpeg.data()) + 2, static_cast<std::streamsize>(jpeg.size() - 2));
    }
    return 0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: bench_rename make DIR COUNT | scan DIR | execute DIR\n";
        return 2;
    }
    const std::string step = argv[1];
    const fs::path dir = argv[2];
    if (step == "make") return make(dir, argc > 3 ? std::atoi(argv[3]) : 5000);
    // Built after the make step has returned and before any clock starts, so its set-up is in no
    // timing.
    CommandHost host;
    if (step == "scan") {
        const nlohmann::json args = {{"paths", {dir.string()}}, {"recursive", false}};
        host.call("rename_scan_paths", args);  // warm the page cache and the code
        const auto start = std::chrono::steady_clock::now();
        const auto reply = host.call("rename_scan_paths", args);
        // Taken before the reply is parsed, so JSON decoding here is not counted.
        const double ms = ms_since(start);
        if (!reply.ok) return std::cerr << reply.text << '\n', 1;
        std::printf("scan %zu files: %.1f ms\n", nlohmann::json::parse(reply.text).size(), ms);
        return 0;
    }
    if (step == "execute") {
        nlohmann::json entries = nlohmann::json::array();
        // The listing is complete before any rename starts. IMG_00012.jpg becomes P_00012.jpg, so
        // a second run over the same folder finds nothing until make is run again.
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("IMG_")) entries.push_back({{"source", e.path().string()}, {"target", (dir / ("P_" + name.substr(4))).string()}});
        }
        const nlohmann::json args = {{"request", {{"mode", "inplace"}, {"conflictPolicy", "abort"}, {"entries", entries}}}};
        const auto start = std::chrono::steady_clock::now();
        const auto reply = host.call("rename_execute", args);
        const double ms = ms_since(start);
        if (!reply.ok) return std::cerr << reply.text << '\n', 1;
        const auto result = nlohmann::json::parse(reply.text);
        std::printf("execute %zu files: %.1f ms (%zu failed)\n", result["applied"].size(), ms, result["failed"].size());
        // Individual failures still print the timing but make the exit status 1.
        return result["failed"].empty() ? 0 : 1;
    }
    std::cerr << "unknown step " << step << '\n';
    return 2;
}
