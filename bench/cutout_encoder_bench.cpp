// The cut-out encoder's input (sam_encoder_input) from a 24-megapixel photo: 6000 x 4000 made from
// the shared coffee photo (enlarged ten times with Lanczos 3), opaque; the same picture with
// everything outside an ellipse clear (the flatten path); a 1024 x 1024 picture (no resample). The
// "parts/" rows time the translucency scan and the resample alone, to show where the time goes.
//
// The peer is OpenCV + NumPy on the same pixels (bench/peers/sam_input_opencv.py):
// cv2.resize(img, (1024, 1024), interpolation=cv2.INTER_AREA) and the same normalisation into three
// float planes. scripts/bench-cutout-encoder runs both (goal: ours at most 1.0 x the peer).
//   bench_cutout_encoder --write-source=FILE   writes the opaque photo as raw RGB bytes and exits
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cutout/encoder_input.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/request_background.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/source_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace imaging = morvane::imaging;

const fs::path kRepo = fs::path(__FILE__).parent_path().parent_path();

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_cutout_encoder: %s\n", why.c_str());
    std::exit(1);
}

const imaging::RgbaImage& photo() {
    static const imaging::RgbaImage image = [] {
        fs::path sample = kRepo.parent_path() / "shared/testdata/coffee.png";
        if (!fs::exists(sample)) sample = kRepo / "tests/fixtures/coffee.png";
        auto bytes = imaging::read_source_file(sample);
        if (!bytes) die(bytes.error());
        auto loaded = imaging::load_image_rgba(*bytes, false);
        if (!loaded) die(loaded.error());
        auto big = imaging::resize_rgba(loaded->image, 6000, 4000, imaging::ResampleKernel::Lanczos3);
        if (!big) die(big.error());
        return std::move(*big);
    }();
    return image;
}

const imaging::RgbaImage& cutout() {
    static const imaging::RgbaImage image = [] {
        imaging::RgbaImage im = photo();
        for (uint32_t y = 0; y < im.height; ++y)
            for (uint32_t x = 0; x < im.width; ++x) {
                const double dx = (double(x) - im.width / 2.0) / (im.width * 0.35);
                const double dy = (double(y) - im.height / 2.0) / (im.height * 0.4);
                if (dx * dx + dy * dy >= 1.0) im.pixels[(uint64_t{y} * im.width + x) * 4 + 3] = 0;
            }
        return im;
    }();
    return image;
}

// A picture of the input's own size: no resample, the normalisation alone.
const imaging::RgbaImage& square() {
    static const imaging::RgbaImage image = [] {
        auto small = imaging::resize_rgba(photo(), 1024, 1024, imaging::ResampleKernel::Bilinear);
        if (!small) die(small.error());
        return std::move(*small);
    }();
    return image;
}

void encoder_input(benchmark::State& state, const imaging::RgbaImage& (*source)()) {
    const imaging::RgbaImage& image = source();
    for (auto _ : state) {
        auto planes = morvane::cutout::sam_encoder_input(image);
        if (!planes) {
            state.SkipWithError(planes.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(planes->data());
    }
}

void translucency_scan(benchmark::State& state) {
    const imaging::RgbaImage& image = photo();
    for (auto _ : state) benchmark::DoNotOptimize(imaging::has_translucent_pixel(image.pixels));
}

void resample_alone(benchmark::State& state) {
    const imaging::RgbaImage& image = photo();
    const imaging::PixelView view = *imaging::wrap_rgba(image);
    imaging::ResizeOptions options;
    options.premultiply_alpha = false;
    for (auto _ : state) {
        auto out = imaging::resample_pixels(view, 1024, 1024, imaging::ResampleKernel::Bilinear, options);
        benchmark::DoNotOptimize(out->data());
    }
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK_CAPTURE(encoder_input, photo_6000x4000, photo)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK_CAPTURE(encoder_input, cutout_6000x4000, cutout)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK_CAPTURE(encoder_input, square_1024, square)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK(translucency_scan)
    ->Name("parts/translucency_scan_6000x4000")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK(resample_alone)
    ->Name("parts/bilinear_rgba_6000x4000_to_1024")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();

// The opaque photo as raw R, G, B bytes, rows top to bottom, for the peer to read.
void write_source(const fs::path& path) {
    const imaging::RgbaImage& image = photo();
    std::vector<uint8_t> rgb(imaging::RgbImage::byte_size(image.width, image.height));
    for (size_t i = 0, o = 0; i < image.pixels.size(); i += 4, o += 3) std::memcpy(&rgb[o], &image.pixels[i], 3);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (!out) die("cannot write " + path.string());
    std::printf("%u %u\n", image.width, image.height);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kWrite = "--write-source=";
    if (argc == 2 && std::strncmp(argv[1], kWrite, std::strlen(kWrite)) == 0) {
        write_source(argv[1] + std::strlen(kWrite));
        return 0;
    }
    photo();  // made before timing starts
    cutout();
    square();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
