// JPEG encode time of a 24 MP picture at quality 90 against libjpeg-turbo's cjpeg with the same
// settings (-quality 90 -optimize -progressive) on the same pixels: bench_encode [IMAGE]. The
// picture is IMAGE mirror-tiled to 6000 x 4000 (a synthetic one without it); cjpeg reads it from
// a PPM in a private scratch folder, so its time includes reading 72 MB from the page cache.
// Beside it, the PNG writer at level 1 (the previews' setting) on RGBA copies of the picture at
// 1440 x 960 (the refine preview) and 6000 x 4000: libpng on one thread against the strips on
// every processor.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/encoders/png_writer.hpp"
#include "imaging/image_loader.hpp"

// posix_spawnp takes the environment as an argument, and POSIX leaves the declaration of environ
// to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using morvane::imaging::RgbImage;
using morvane::imaging::RgbaImage;

constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kQuality = 90;

// Mirror tiling keeps the photo's statistics and avoids seams that would add artificial edges.
RgbImage tile_to_size(const RgbImage& src, uint32_t w, uint32_t h) {
    RgbImage out{w, h, std::vector<uint8_t>(RgbImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y) {
        // Odd tiles run backwards, so neighbouring tiles meet on the same row. With a source
        // height of 64, y = 63 and y = 64 both read row 63, y = 127 reads row 0, and y = 128
        // starts again at row 0. Columns work the same way. A source larger than the target is
        // cropped to its top left corner, not scaled.
        const uint32_t ty = y / src.height, sy = (ty % 2 == 0) ? y % src.height : src.height - 1 - y % src.height;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t tx = x / src.width, sx = (tx % 2 == 0) ? x % src.width : src.width - 1 - x % src.width;
            // The index is computed in size_t so that large pictures do not wrap a 32-bit product.
            const uint8_t* s = &src.pixels[(size_t{sy} * src.width + sx) * 3];
            uint8_t* d = &out.pixels[(size_t{y} * w + x) * 3];
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    }
    return out;
}

// Smooth ramps with mild noise, for runs without a photo.
RgbImage synthetic(uint32_t w, uint32_t h) {
    RgbImage out{w, h, std::vector<uint8_t>(RgbImage::byte_size(w, h))};
    // The fixed seed gives the same picture on each run, which keeps times and file sizes
    // comparable.
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the noise runs from -8 to 7.
            const int noise = int(seed >> 28) - 8;
            uint8_t* d = &out.pixels[(size_t{y} * w + x) * 3];
            // Without the clamp, a dark pixel with negative noise would wrap to a bright one: -8
            // would become 248. In the middle of a 6000 pixel row, x = 3000 gives 127 before
            // noise.
            d[0] = uint8_t(std::clamp(int(x * 255 / w) + noise, 0, 255));
            d[1] = uint8_t(std::clamp(int(y * 255 / h) + noise, 0, 255));
            // The xor pattern adds fine texture to the ramps; halving it and adding 64 gives 64 to
            // 191 before noise.
            d[2] = uint8_t(std::clamp(int((x ^ y) & 0xFF) / 2 + 64 + noise, 0, 255));
        }
    return out;
}

// Opaque, with a soft-edged clear border as a cut-out has, so the alpha channel is not all one
// value.
RgbaImage cutout_like(const RgbImage& rgb) {
    RgbaImage out{rgb.width, rgb.height, std::vector<uint8_t>(RgbaImage::byte_size(rgb.width, rgb.height))};
    const uint32_t margin = std::min(rgb.width, rgb.height) / 10;
    for (uint32_t y = 0; y < rgb.height; ++y)
        for (uint32_t x = 0; x < rgb.width; ++x) {
            const size_t i = size_t{y} * rgb.width + x;
            std::copy_n(&rgb.pixels[i * 3], 3, &out.pixels[i * 4]);
            // Distance in pixels to the nearest edge, 0 on the border itself.
            const uint32_t inside = std::min({x, y, rgb.width - 1 - x, rgb.height - 1 - y});
            // Alpha rises over 8 pixels beyond the margin. At 1440 x 960 the margin is 96: a
            // distance of 96 gives 0, 100 gives 127, and 104 or more gives 255. The subtraction is
            // done in int because pixels inside the margin would wrap as unsigned.
            out.pixels[i * 4 + 3] = uint8_t(std::clamp<int>(int(inside) - int(margin), 0, 8) * 255 / 8);
        }
    return out;
}

std::optional<RgbImage> load_picture(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto loaded = morvane::imaging::load_image_rgba(bytes, false);
    if (!loaded) {
        std::cerr << "cannot load " << path << ": " << loaded.error() << "\n";
        return std::nullopt;
    }
    // JPEG and PPM carry no alpha channel, so transparency is resolved here, before either encoder
    // sees the picture.
    return morvane::imaging::flatten_onto_white(loaded->image);
}

// Binary PPM is a short text header followed by packed RGB rows, which is how RgbImage stores its
// pixels, so they go out in one write. A file that cannot be opened also yields false.
bool write_ppm(const fs::path& path, const RgbImage& img) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << img.width << " " << img.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(img.pixels.data()), std::streamsize(img.pixels.size()));
    return bool(out);
}

// Runs a program found through PATH and waits for it. Returns its exit code, or -1 if it could not
// be started, could not be waited for or was ended by a signal.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the call; the list has to end with a
    // null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::vector<double>> g_ms;  // real time per iteration of each repetition
std::map<std::string, double> g_median_ms;         // the median aggregate, when repetitions ran
// Size of the last output under each benchmark name, filled by the benchmark bodies and read by
// main for the summary.
std::map<std::string, size_t> g_bytes;

// With an even number of values the middle two are averaged: 10, 12, 20, 30 gives 16. An empty
// list gives 0, which main takes to mean that the benchmark did not run.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Keeps the measured times for main's summary while the usual console table is still printed.
// Times come in each benchmark's own unit, so the registrations must all use milliseconds for the
// maps to hold what their names say.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // function_name is the registered name without suffixes such as the real-time marker,
            // so main can look results up by the plain name. Runs with no iterations have no time
            // per iteration and are left out.
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                g_ms[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                g_median_ms[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Without an argument the small synthetic picture merely fills the optional; the one that gets
    // encoded is generated at full size below.
    const auto source = argc > 1 ? load_picture(argv[1]) : std::optional<RgbImage>(synthetic(64, 64));
    if (!source) return 1;
    const RgbImage picture = argc > 1 ? tile_to_size(*source, kWidth, kHeight) : synthetic(kWidth, kHeight);

    // mkdtemp replaces the X characters inside this string, so scratch holds the real folder name
    // afterwards.
    std::string scratch = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
    if (mkdtemp(scratch.data()) == nullptr) {
        std::cerr << "cannot create a scratch folder\n";
        return 1;
    }
    const fs::path ppm = fs::path(scratch) / "input.ppm";
    const fs::path cjpeg_out = fs::path(scratch) / "cjpeg.jpg";
    if (!write_ppm(ppm, picture)) {
        std::cerr << "cannot write " << ppm << "\n";
        return 1;
    }

    // The body captures main's locals by reference and does not run until RunSpecifiedBenchmarks,
    // so the picture must stay alive until then.
    benchmark::RegisterBenchmark("encode_jpeg_q90_24MP", [&](benchmark::State& state) {
        for (auto _ : state) {
            auto jpeg = morvane::imaging::encode_jpeg(picture, kQuality);
            if (!jpeg) {
                state.SkipWithError(jpeg.error().c_str());
                break;
            }
            g_bytes["encode_jpeg_q90_24MP"] = jpeg->size();
            benchmark::DoNotOptimize(jpeg->data());
        }
    })->Unit(benchmark::kMillisecond)->UseRealTime();

    const std::vector<std::string> cjpeg = {"cjpeg", "-quality", std::to_string(kQuality), "-optimize", "-progressive",
                                            "-outfile", cjpeg_out.string(), ppm.string()};
    benchmark::RegisterBenchmark("cjpeg_q90_optimize_progressive_24MP", [&](benchmark::State& state) {
        for (auto _ : state) {
            if (run(cjpeg) != 0) {
                state.SkipWithError("cjpeg failed (is libjpeg-turbo-progs installed?)");
                break;
            }
        }
        std::error_code ec;
        // Read after the loop, outside the timed part. The error_code overload keeps a missing
        // output file from throwing.
        g_bytes["cjpeg_q90_optimize_progressive_24MP"] = size_t(fs::file_size(cjpeg_out, ec));
    })->Unit(benchmark::kMillisecond)->UseRealTime();

    // A given image is tiled straight to the preview size; without one, the preview is the top
    // left corner of the 24 MP picture.
    const RgbaImage preview = cutout_like(tile_to_size(argc > 1 ? *source : picture, 1440, 960));
    const RgbaImage photo = cutout_like(picture);
    for (const auto& [size_name, image] : {std::pair{"1440x960", &preview}, std::pair{"6000x4000", &photo}})
        for (const uint32_t threads : {1u, 0u}) {
            // One thread selects the libpng row, zero the strips row. The summary at the end
            // rebuilds these names, so both places must change together.
            const std::string name = std::string("png_level1_") + size_name + (threads == 1 ? "_libpng" : "_strips");
            // name and image are captured by value because the loop variables are gone when the
            // body runs. image is a pointer, so preview and photo have to outlive the run.
            benchmark::RegisterBenchmark(name.c_str(), [name, image, threads](benchmark::State& state) {
                morvane::imaging::encoders::PngWriteInput in;
                in.rgba = image->pixels;
                in.width = image->width;
                in.height = image->height;
                in.compression_level = 1;
                in.threads = threads;
                for (auto _ : state) {
                    auto png = morvane::imaging::encoders::png_write_rgba(in);
                    if (!png) {
                        state.SkipWithError(png.error().message.c_str());
                        break;
                    }
                    g_bytes[name] = png->size();
                    benchmark::DoNotOptimize(png->data());
                }
            })->Unit(benchmark::kMillisecond)->UseRealTime();
        }

    RatioReporter reporter;
    // Runs the registered bodies and fills the maps through the reporter; the summary below
    // depends on it having finished.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Prefers the library's own median, present when repetitions ran, and otherwise computes one
    // from the collected runs. A benchmark excluded by a filter gives 0.
    const auto median_of = [](const std::string& name) {
        return g_median_ms.count(name) ? g_median_ms[name] : median(g_ms[name]);
    };
    const double ours = median_of("encode_jpeg_q90_24MP");
    const double theirs = median_of("cjpeg_q90_optimize_progressive_24MP");
    // The ratio is printed only if both sides have a time, which also rules out a division by
    // zero. Below 1 means that encode_jpeg was faster.
    if (ours > 0 && theirs > 0)
        std::printf("median %.1f ms vs %.1f ms: encode_jpeg / cjpeg time ratio %.3f (goal <= 1.1); sizes %zu vs %zu bytes\n",
                    ours, theirs, ours / theirs,
                    g_bytes["encode_jpeg_q90_24MP"], g_bytes["cjpeg_q90_optimize_progressive_24MP"]);
    for (const char* size_name : {"1440x960", "6000x4000"}) {
        const std::string libpng = std::string("png_level1_") + size_name + "_libpng";
        const std::string strips = std::string("png_level1_") + size_name + "_strips";
        // Here the quotient is a speed-up: 300 ms for libpng against 100 ms for the strips prints
        // 3.0x.
        const double a = median_of(libpng), b = median_of(strips);
        if (a > 0 && b > 0)
            std::printf("PNG level 1 %s: libpng %.1f ms, strips %.1f ms (%.1fx); sizes %zu vs %zu bytes\n", size_name, a, b,
                        a / b, g_bytes[libpng], g_bytes[strips]);
    }
    // With an error_code, a failed clean-up does not throw after the results are out.
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
