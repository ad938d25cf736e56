// Compression beside the reference tools on the same files: one 12 MP PNG to lossy PNG against
// `pngquant --speed 4`, and 48 photos of about 12 MP to JPEG quality 82 through the batch (4
// workers) against `cjpeg -quality 82 -optimize -progressive` run one file after another.
//
// bench_compress [SAMPLE_FOLDER] [--runs N]: the inputs are made in a private scratch folder with
// `vips resize` from the sample photos (default ../shared/testdata, else tests/fixtures). cjpeg
// reads a PPM of the same pixels (it cannot read JPEG), so the reference skips the decode that the
// batch does.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compress/compress_image.hpp"
#include "compress/jobs.hpp"

// POSIX leaves it to the program to declare this variable. Passing it to posix_spawnp gives each
// tool the same environment as the benchmark.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using morvane::compress::CompressFormat;
using morvane::compress::CompressRequest;
using Clock = std::chrono::steady_clock;

constexpr double kTargetPixels = 12e6;
constexpr int kPhotos = 48;
constexpr uint8_t kJpegQuality = 82;

// Runs a program (no shell) with its standard output sent to `out`; true when it exits with 0.
bool run(const std::vector<std::string>& args, const fs::path& out = "/dev/null") {
    // The pointers borrow the characters of `args`, which outlives the spawn call. The const_cast
    // is there because posix_spawnp takes pointers to non-const char, and the null entry ends the
    // list.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected, so a tool's error messages still reach the terminal.
    // O_TRUNC matters when the same output file is used again: no tail of a longer earlier result
    // remains.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawnp searches PATH for the program and returns an error number directly instead of
    // setting errno, so any non-zero value means that no child has to be waited for.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // Blocks until the child ends, so a time taken around run() covers the tool's whole life,
    // process start included. A child killed by a signal fails the WIFEXITED test and counts as a
    // failure.
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A missing or unreadable file counts as 0 bytes instead of throwing.
uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : uint64_t(n);
}

// The pixel size of a sample, from `vipsheader -f width/height`.
std::pair<double, double> sample_size(const fs::path& photo, const fs::path& scratch) {
    // Each call overwrites the same scratch file with one header field and parses it back as a
    // number. A failed tool or unparsable text gives 0, which enlarge() rejects.
    const auto field = [&](const char* name) {
        const fs::path out = scratch / "field.txt";
        double v = 0;
        if (!run({"vipsheader", "-f", name, photo.string()}, out)) return v;
        if (FILE* f = std::fopen(out.c_str(), "r")) {
            if (std::fscanf(f, "%lf", &v) != 1) v = 0;
            std::fclose(f);
        }
        return v;
    };
    return {field("width"), field("height")};
}

// A sample enlarged with Lanczos 3 to about 12 MP, written as `out` (format from its suffix).
bool enlarge(const fs::path& photo, const fs::path& out, const fs::path& scratch) {
    const auto [w, h] = sample_size(photo, scratch);
    if (w <= 0 || h <= 0) return false;
    // The pixel count grows with the square of the scale, hence the root. A 600 x 400 sample has
    // 240,000 pixels, so the scale is sqrt(50), about 7.07, and the result is about 4243 x 2828.
    const double scale = std::sqrt(kTargetPixels / (w * h));
    return run({"vips", "resize", photo.string(), out.string(), std::to_string(scale), "--kernel", "lanczos3"});
}

}  // namespace

int main(int argc, char** argv) {
    // Both folders are relative to the working directory. The shared one is chosen by the presence
    // of coffee.png alone.
    fs::path samples = fs::exists("../shared/testdata/coffee.png") ? fs::path("../shared/testdata") : fs::path("tests/fixtures");
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The inner ++i consumes the value so that it is not taken for a folder. Text that is not
        // a number reads as 0 and is raised to 1, which keeps at least one timed run and the
        // minimum meaningful.
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else samples = a;
    }
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the path
    // is built from that string only afterwards.
    std::string scratch_text = (fs::temp_directory_path() / "morvane-compress-bench-XXXXXX").string();
    if (mkdtemp(scratch_text.data()) == nullptr) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        return 1;
    }
    const fs::path scratch(scratch_text);
    int status = 0;

    // --- One 12 MP PNG to lossy PNG ------------------------------------------------------------
    const fs::path big_png = scratch / "coffee-12mp.png";
    if (!enlarge(samples / "coffee.png", big_png, scratch)) {
        std::fprintf(stderr, "cannot make %s (is libvips-tools installed?)\n", big_png.c_str());
        return 1;
    }
    const fs::path pngquant_out = scratch / "pngquant.png";
    // Starts above any real time, so the first run replaces it.
    double pngquant_ms = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        // --force lets the later runs replace the first one's output. The time includes starting
        // the process and reading and writing the files.
        if (!run({"pngquant", "--speed", "4", "--force", "--output", pngquant_out.string(), big_png.string()})) {
            std::fprintf(stderr, "pngquant failed (is it installed?)\n");
            return 1;
        }
        pngquant_ms = std::min(pngquant_ms, ms_since(t0));
    }
    const uint64_t pngquant_bytes = size_of(pngquant_out);
    std::printf("12 MP PNG (%s, %llu bytes) to lossy PNG, best of %d:\n", big_png.filename().c_str(),
                (unsigned long long)size_of(big_png), runs);
    std::printf("  pngquant --speed 4          %8.0f ms  %9llu bytes\n", pngquant_ms, (unsigned long long)pngquant_bytes);
    // Quality 100 asks for what pngquant does by default (up to 256 colours, full dithering);
    // 82 is the request default.
    for (const uint8_t quality : {uint8_t(100), uint8_t(82)}) {
        CompressRequest request;
        request.input = big_png.string();
        request.output = (scratch / ("ours-q" + std::to_string(quality) + ".png")).string();
        request.format = CompressFormat::Png;
        request.quality = quality;
        // Every run of one quality writes to the same output path.
        request.overwrite = true;
        double best = 1e300;
        uint64_t bytes = 0;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = Clock::now();
            auto result = morvane::compress::compress_image_core(request);
            // Read before the result is checked, so error handling and printing stay out of the
            // figure.
            const double ms = ms_since(t0);
            if (!result) {
                std::fprintf(stderr, "compress_image_core: %s\n", result.error().c_str());
                return 1;
            }
            best = std::min(best, ms);
            bytes = result->bytes_out;
        }
        std::printf("  compress_image_core q%-3d    %8.0f ms  %9llu bytes   time ratio %.2f (goal <= 1.2), size ratio %.3f "
                    "(goal <= 1.1)\n",
                    quality, best, (unsigned long long)bytes, best / pngquant_ms, double(bytes) / double(pngquant_bytes));
    }

    // --- 48 photos of about 12 MP to JPEG quality 82 ------------------------------------------
    const char* bases[] = {"coffee.png", "chelsea.png", "astronaut.png", "rocket.jpg"};
    std::vector<fs::path> jpegs, ppms;
    for (const char* base : bases) {
        const fs::path jpg = scratch / (fs::path(base).stem().string() + "-12mp.jpg");
        const fs::path ppm = scratch / (fs::path(base).stem().string() + "-12mp.ppm");
        // The bracketed part is a libvips save option, not part of the file name: the file lands
        // at `jpg`, and the copy to PPM reads it from there. Both lists therefore hold the same
        // pixels at the same index.
        if (!enlarge(samples / base, fs::path(jpg.string() + "[Q=92]"), scratch) ||
            !run({"vips", "copy", jpg.string(), ppm.string()})) {
            std::fprintf(stderr, "cannot make %s\n", jpg.c_str());
            return 1;
        }
        jpegs.push_back(jpg);
        ppms.push_back(ppm);
    }
    fs::create_directories(scratch / "photos");
    std::vector<CompressRequest> requests;
    std::vector<fs::path> ppm_inputs;
    for (int i = 0; i < kPhotos; ++i) {
        // The four bases take turns, so 48 photos are 12 copies of each; photo 5, for instance, is
        // base 1, chelsea. The same index picks the matching PPM below.
        const size_t b = size_t(i) % jpegs.size();
        const fs::path copy = scratch / "photos" / ("photo-" + std::to_string(i) + ".jpg");
        fs::copy_file(jpegs[b], copy, fs::copy_options::overwrite_existing);
        CompressRequest r;
        r.input = copy.string();
        r.output = (scratch / "batch" / ("photo-" + std::to_string(i) + ".jpg")).string();
        r.format = CompressFormat::Jpeg;
        r.quality = kJpegQuality;
        r.overwrite = true;
        requests.push_back(r);
        ppm_inputs.push_back(ppms[b]);
    }
    uint64_t in_bytes = 0;
    // Sums the JPEG inputs of the batch, not the larger PPM files that cjpeg reads.
    for (const auto& r : requests) in_bytes += size_of(r.input);

    double cjpeg_ms = 1e300;
    for (int r = 0; r < runs; ++r) {
        // One sample is the whole loop over 48 photos, so the best is taken between complete
        // passes. Each photo overwrites the same output file, as only the time is used.
        const auto t0 = Clock::now();
        for (int i = 0; i < kPhotos; ++i) {
            if (!run({"cjpeg", "-quality", std::to_string(kJpegQuality), "-optimize", "-progressive", "-outfile",
                      (scratch / "cjpeg.jpg").string(), ppm_inputs[size_t(i)].string()})) {
                std::fprintf(stderr, "cjpeg failed (is libjpeg-turbo-progs installed?)\n");
                return 1;
            }
        }
        cjpeg_ms = std::min(cjpeg_ms, ms_since(t0));
    }

    const std::size_t workers = 4;
    double batch_ms = 1e300;
    uint64_t out_bytes = 0;
    size_t kept = 0;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        auto items = morvane::compress::compress_images_job(requests, morvane::imaging::make_cancel_flag(), {}, workers);
        const double ms = ms_since(t0);
        if (!items) {
            std::fprintf(stderr, "compress_images_job: %s\n", items.error().c_str());
            return 1;
        }
        // Reset for each run, so the printed totals describe the last run and not the sum of all
        // runs.
        out_bytes = 0;
        kept = 0;
        for (const auto& item : *items) {
            // A job that fails as a whole returned above; here a single item has no outcome. It is
            // reported and makes the exit code 1, but the other items are still counted and the
            // figures still printed.
            if (!item.outcome) {
                std::fprintf(stderr, "%s: %s\n", item.input.c_str(), item.error.value_or("cancelled").c_str());
                status = 1;
                continue;
            }
            out_bytes += item.outcome->bytes_out;
            kept += item.outcome->lossless ? 1 : 0;
        }
        batch_ms = std::min(batch_ms, ms);
    }
    std::printf("%d photos of about 12 MP (%llu bytes of JPEG q92) to JPEG q%d, best of %d:\n", kPhotos,
                (unsigned long long)in_bytes, kJpegQuality, runs);
    std::printf("  cjpeg loop, one after another  %8.0f ms (from PPM)\n", cjpeg_ms);
    // The ratio is batch time over loop time, so smaller is better: 4,000 ms against 10,000 ms
    // gives 0.400.
    std::printf("  compress_images_job, %zu workers %8.0f ms  %llu bytes out, %zu kept   ratio %.3f (goal < 0.5)\n",
                workers, batch_ms, (unsigned long long)out_bytes, kept, batch_ms / cjpeg_ms);

    std::error_code ec;
    // With an error code this overload reports a failed removal without throwing, and the exit
    // status stays that of the measurements.
    fs::remove_all(scratch, ec);
    return status;
}
