// The GIF commands as the window calls them, for scripts/bench-gif, which times gifsicle itself on
// the same files beside them:
//   bench_gif make-pan OUT FRAMES WIDTH HEIGHT SOURCE   a GIF panned over a photo (the inputs)
//   bench_gif make-noise OUT FRAMES WIDTH HEIGHT        a large GIF of noise frames (the probe's input)
//   bench_gif export-args INPUT                         the edit pass's own arguments, one per line
//   bench_gif export --input F --out DIR [--runs N]     `gif_export` of the bench's edits
//   bench_gif preview --input F --order O --speed S [--runs N]
//                                                       `gif_preview` with that playback order and speed
//   bench_gif compress --dir DIR --out DIR [--runs N]   `compress_images` of every GIF in DIR, quality 80
//   bench_gif probe --input F [--runs N]                `gif_probe`
// Measurements print as "<name> <best ms> <bytes out> <peak MiB above the start>".
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/tools/gif_records.hpp"
#include "command_host.hpp"
#include "gif/edit_pass.hpp"
#include "gif/gif_parser.hpp"
#include "gif/gifsicle_runner.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

// Returns 1 so that main can return it as the exit code; the timed lambdas write `fail(...) == 0`
// to print the message and yield false in one expression.
int fail(const std::string& what) {
    std::fprintf(stderr, "bench_gif: %s\n", what.c_str());
    return 1;
}

// giflib's output callback: UserData is the FILE* that write_gif hands to EGifOpen. The count
// returned is what giflib compares with len, so a short write shows up as a giflib error.
int write_cb(GifFileType* gif, const GifByteType* data, int len) {
    return int(std::fwrite(data, 1, size_t(len), static_cast<FILE*>(gif->UserData)));
}

// Writes frames made by `fill(frame, row index, row)` on a 3-3-2 colour cube, 4 cs each.
template <class Fill>
int write_gif(const fs::path& out, int frames, int w, int h, Fill fill) {
    FILE* file = std::fopen(out.c_str(), "wb");
    if (!file) return fail("cannot write " + out.string());
    int err = 0;
    GifFileType* gif = EGifOpen(file, write_cb, &err);
    // Selects GIF89a, which the extension blocks below need. It has to come before
    // EGifPutScreenDesc, because that call writes the version stamp.
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    // The index holds its colour as bits rrrgggbb, each part stretched to 0..255. Index 204 has
    // red 6, green 3 and blue 0, which gives (218, 109, 0). Any fill that stores picture colours
    // must pack its bits in this same layout.
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = {GifByteType((i >> 5) * 255 / 7), GifByteType(((i >> 2) & 7) * 255 / 7),
                          GifByteType((i & 3) * 255 / 3)};
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    // The looping extension: an 11-byte application name, then a data block of id 1 and a
    // little-endian 16-bit loop count, where 0 means repeat forever. Leader, blocks and trailer
    // must be written in this order.
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    const uint8_t loop[3] = {1, 0, 0};
    EGifPutExtensionBlock(gif, 3, loop);
    EGifPutExtensionTrailer(gif);
    std::vector<GifByteType> row(static_cast<size_t>(w));
    for (int f = 0; f < frames; ++f) {
        // A graphics control block applies to the image that follows it, so one is written before
        // each image descriptor. The delay is in hundredths of a second: 4 is 40 ms, or 25 frames
        // a second.
        GraphicsControlBlock gcb{};
        gcb.DelayTime = 4;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&gcb, ext)), ext);
        // Each frame covers the whole screen and has no colour map of its own, so its pixels index
        // the global map. Without interlacing the h rows follow from top to bottom, and all of
        // them must be put before the next frame begins.
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) {
            fill(f, y, row);
            EGifPutLine(gif, row.data(), w);
        }
    }
    // Closing writes the GIF terminator through write_cb, so the FILE must still be open here and
    // is closed last. giflib keeps its own copy of the colour map, which leaves this one for us to
    // free.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    std::fclose(file);
    return 0;
}

// The bench's edits: a trim, speed 1.5, a resize to 320 wide and lossy 80.
gif::GifEditParams bench_params() {
    // Both `export-args` and `export` take their edits from here, so gifsicle run alone and the
    // command do the same work; a change here moves both.
    gif::GifEditParams p;
    p.trim_start = 10;
    p.trim_end = 289;
    p.speed = 1.5;
    p.resize = gif::GifResizeWidth{320};
    p.lossy = 80;
    return p;
}

// Runs `once` up to `runs` times and keeps the shortest time, which is the one least disturbed by
// other load. Everything inside `once` is timed, including building the request and parsing the
// reply. The first false stops the loop and gives -1, which no real time can be.
template <class F>
double best_ms(int runs, F&& once) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        if (!once()) return -1;
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: see the comment at the top of bench/gif_bench.cpp");
    const std::string mode = argv[1];
    // atoi gives 0 for text that is not a number, and the max lifts that to 1, so best_ms has at
    // least one run and never returns its 1e300 start value.
    const int runs = std::max(1, std::atoi(bench::option(argc, argv, "--runs", "3").c_str()));

    if (mode == "make-pan" && argc == 7) {
        auto bytes = imaging::read_source_file(argv[6]);
        if (!bytes) return fail(bytes.error());
        auto loaded = imaging::load_image_rgba(*bytes, false);
        if (!loaded) return fail(loaded.error());
        const imaging::RgbaImage& img = loaded->image;
        return write_gif(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                         [&](int f, int y, std::vector<GifByteType>& row) {
                             for (size_t x = 0; x < row.size(); ++x) {
                                 // The view moves 2 pixels right each frame and 1 row down every
                                 // third frame, wrapping at the photo's edges, so a photo smaller
                                 // than the GIF also works. Frame 10 starts at column 20, row 3.
                                 const uint32_t sx = uint32_t(x + size_t(f) * 2) % img.width;
                                 const uint32_t sy = uint32_t(y + f / 3) % img.height;
                                 // The 64-bit product keeps the offset from overflowing on a large
                                 // photo; each pixel takes 4 bytes.
                                 const uint8_t* p = &img.pixels[(uint64_t{sy} * img.width + sx) * 4];
                                 // Keeps the top 3, 3 and 2 bits of red, green and blue, matching
                                 // the map built in write_gif. (200, 100, 50) becomes 192 + 12 + 0
                                 // = 204. Alpha is ignored.
                                 row[x] = GifByteType((p[0] >> 5) << 5 | (p[1] >> 5) << 2 | (p[2] >> 6));
                             }
                         });
    }
    if (mode == "make-noise" && argc == 6) {
        // The fixed seed makes the same noise on every call, so inputs made at different times are
        // comparable.
        std::mt19937 rng(7);
        return write_gif(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                         [&](int, int, std::vector<GifByteType>& row) {
                             for (auto& v : row) v = GifByteType(rng());
                         });
    }
    if (mode == "export-args" && argc == 3) {
        auto mapped = gif::map_gif_file(argv[2]);
        if (!mapped) return fail(mapped.error());
        auto info = gif::parse_gif_blocks(mapped->bytes());
        if (!info) return fail(info.error());
        gif::GifPassContext ctx;
        ctx.input_arg = gif::gifsicle_path_arg(argv[2]);
        ctx.params = bench_params();
        ctx.plan = gif::build_gif_frame_plan(info->delays, ctx.params);
        ctx.source = *info;
        for (const auto& a : gif::gifsicle_pass_args(ctx, ctx.params.lossy, std::nullopt, "/dev/null")) std::puts(a.c_str());
        return 0;
    }

    bench::CommandHost host;
    // Read once the host exists, so the memory it already holds is not charged to the command
    // measured below.
    const double start_mib = bench::rss_mib();
    if (mode == "export") {
        const fs::path input = bench::option(argc, argv, "--input"), out = bench::option(argc, argv, "--out");
        fs::create_directories(out);
        uint64_t bytes_out = 0;
        const double ms = best_ms(runs, [&] {
            gif::GifExportRequest request;
            request.input = input.string();
            request.output = (out / "export.gif").string();
            request.params = bench_params();
            // Each run writes the same export.gif, so the second run needs leave to replace the
            // first one's file.
            request.overwrite = true;
            auto reply = host.call("gif_export", {{"request", nlohmann::json::parse(json::to_json(request))}});
            if (!reply.ok) return fail(reply.text) == 0;
            bytes_out = fs::file_size(out / "export.gif");
            return true;
        });
        if (ms < 0) return 1;
        std::printf("gif_export %.1f %llu %.1f\n", ms, (unsigned long long)bytes_out, bench::peak_mib() - start_mib);
        return 0;
    }
    if (mode == "preview") {
        const std::string input = bench::option(argc, argv, "--input");
        const nlohmann::json params = {{"playbackOrder", bench::option(argc, argv, "--order", "forward")},
                                       {"speed", std::atof(bench::option(argc, argv, "--speed", "1").c_str())}};
        uint64_t bytes_out = 0;
        const double ms = best_ms(runs, [&] {
            auto reply = host.call("gif_preview", {{"input", input}, {"params", params}});
            if (!reply.ok) return fail(reply.text) == 0;
            // No output path is sent, so the size comes from the reply instead of the file system.
            bytes_out = nlohmann::json::parse(reply.text)["bytesOut"].get<uint64_t>();
            return true;
        });
        if (ms < 0) return 1;
        std::printf("gif_preview %.1f %llu %.1f\n", ms, (unsigned long long)bytes_out, bench::peak_mib() - start_mib);
        return 0;
    }
    if (mode == "compress") {
        const fs::path dir = bench::option(argc, argv, "--dir"), out = bench::option(argc, argv, "--out");
        fs::create_directories(out);
        nlohmann::json requests = nlohmann::json::array();
        std::vector<fs::path> outputs;
        for (const auto& entry : fs::directory_iterator(dir)) {
            // Only this folder's own entries are seen, not subfolders, and the match is
            // case-sensitive: a.GIF is passed over.
            if (entry.path().extension() != ".gif") continue;
            outputs.push_back(out / entry.path().filename());
            requests.push_back({{"input", entry.path().string()}, {"output", outputs.back().string()}, {"format", "gif"},
                                {"quality", 80}, {"overwrite", true}});
        }
        uint64_t bytes_out = 0;
        const double ms = best_ms(runs, [&] {
            // All files go in one call, so the time printed is for the whole batch, not per file.
            auto reply = host.call("compress_images", {{"requests", requests}});
            if (!reply.ok) return fail(reply.text) == 0;
            const auto items = nlohmann::json::parse(reply.text);
            // A reply can be ok while single items failed, so each item's error must be null for
            // the run to count.
            for (const auto& item : items)
                if (!item["error"].is_null()) return fail(item["error"].get<std::string>()) == 0;
            // Started afresh in each run; otherwise three runs would report three times the size.
            bytes_out = 0;
            for (const auto& o : outputs) bytes_out += fs::file_size(o);
            return true;
        });
        if (ms < 0) return 1;
        std::printf("compress_images %.1f %llu %.1f\n", ms, (unsigned long long)bytes_out, bench::peak_mib() - start_mib);
        return 0;
    }
    if (mode == "probe") {
        const std::string input = bench::option(argc, argv, "--input");
        const double ms = best_ms(runs, [&] {
            auto reply = host.call("gif_probe", {{"path", input}});
            if (!reply.ok) return fail(reply.text) == 0;
            return true;
        });
        if (ms < 0) return 1;
        // Probing writes no output, so the bytes column is a fixed 0 that keeps the line in the
        // common format.
        std::printf("gif_probe %.1f 0 %.1f\n", ms, bench::peak_mib() - start_mib);
        return 0;
    }
    return fail("unknown mode " + mode);
}
