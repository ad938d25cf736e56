// Preview of a 24-megapixel JPEG (6000 x 4000) at edge 360 beside `vipsthumbnail in.jpg -s 360` on
// the same file, plus the cache hit and the loader's full and reduced decodes for the breakdown.
//
// bench_thumbnail [SAMPLE_PNG] [benchmark flags]: the JPEG is made in a private scratch folder from
// the shared coffee photo (default ../shared/testdata/coffee.png, else tests/fixtures/coffee.png):
//   vips resize coffee.png big.v 10 && vips crop big.v crop.v 0 0 6000 4000 && vips copy crop.v big.jpg
// vipsthumbnail runs as a process, so its rows include its start-up; the "vipsthumbnail/tiny" row
// (a 60 x 40 JPEG) estimates that start-up, and the summary gives the ratio both with and without it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"
#include "imaging/thumbnails/thumbnails.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace img = morvane::imaging;

fs::path g_scratch;
fs::path g_big;
fs::path g_tiny;

// Runs a program (no shell) with its output thrown away; true when it exits with 0.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void clear_dir(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A cache miss every time: the cache folder is emptied before each call (outside the timing).
void thumbnail_miss(benchmark::State& state) {
    const fs::path cache = g_scratch / "cache-miss";
    for (auto _ : state) {
        state.PauseTiming();
        clear_dir(cache);
        state.ResumeTiming();
        auto made = img::get_or_create_thumbnail(g_big, cache, 360);
        if (!made) {
            state.SkipWithError(made.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(made->native().data());
    }
}

void thumbnail_hit(benchmark::State& state) {
    const fs::path cache = g_scratch / "cache-hit";
    if (!img::get_or_create_thumbnail(g_big, cache, 360)) {
        state.SkipWithError("cannot make the preview");
        return;
    }
    for (auto _ : state) {
        auto found = img::get_or_create_thumbnail(g_big, cache, 360);
        benchmark::DoNotOptimize(found);
    }
}

void vipsthumbnail(benchmark::State& state, const fs::path* input) {
    const std::string out = (g_scratch / "vips-out" / "%s.jpg").string();
    fs::create_directories(g_scratch / "vips-out");
    for (auto _ : state) {
        if (!run({"vipsthumbnail", input->string(), "-s", "360", "-o", out})) {
            state.SkipWithError("vipsthumbnail failed (is libvips-tools installed?)");
            break;
        }
    }
}

// The loader's full decode and the reduced one the preview uses (1/8 here: 750 x 500).
void load(benchmark::State& state, bool reduced) {
    const std::vector<uint8_t> bytes = read_all(g_big);
    for (auto _ : state) {
        auto loaded = reduced ? img::load_image_rgba_reduced(bytes, false, 720, 480) : img::load_image_rgba(bytes, false);
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded->image.pixels.data());
    }
}

// Console output as usual, keeping each row's real time per iteration (ms) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fs::path sample = fs::exists("../shared/testdata/coffee.png") ? fs::path("../shared/testdata/coffee.png")
                                                                  : fs::path("tests/fixtures/coffee.png");
    if (argc > 1) sample = argv[1];
    std::string scratch_text = (fs::temp_directory_path() / "morvane-thumbnail-bench-XXXXXX").string();
    if (mkdtemp(scratch_text.data()) == nullptr) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        return 1;
    }
    g_scratch = scratch_text;
    g_big = g_scratch / "big.jpg";
    g_tiny = g_scratch / "tiny.jpg";
    const fs::path big_v = g_scratch / "big.v", crop_v = g_scratch / "crop.v";
    if (!run({"vips", "resize", sample.string(), big_v.string(), "10"}) ||
        !run({"vips", "crop", big_v.string(), crop_v.string(), "0", "0", "6000", "4000"}) ||
        !run({"vips", "copy", crop_v.string(), g_big.string()}) ||
        !run({"vips", "resize", sample.string(), g_tiny.string(), "0.1"})) {
        std::fprintf(stderr, "cannot make the inputs from %s (is libvips-tools installed?)\n", sample.c_str());
        clear_dir(g_scratch);
        return 1;
    }
    fs::remove(big_v);
    fs::remove(crop_v);

    benchmark::RegisterBenchmark("thumbnail/miss", thumbnail_miss)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("vipsthumbnail/big", vipsthumbnail, &g_big)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("vipsthumbnail/tiny", vipsthumbnail, &g_tiny)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("thumbnail/hit", thumbnail_hit)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("load_image_rgba/full", load, false)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("load_image_rgba_reduced/720x480", load, true)->Unit(benchmark::kMillisecond)->UseRealTime();

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto get = [&](const char* name) {
        for (const auto& [k, v] : reporter.ms)
            if (k.rfind(name, 0) == 0) return v;
        return 0.0;
    };
    const double ours = get("thumbnail/miss"), vips = get("vipsthumbnail/big"), startup = get("vipsthumbnail/tiny");
    if (ours > 0 && vips > 0) {
        std::printf("\n24 MP JPEG to a 360-pixel preview: ours %.1f ms, vipsthumbnail %.1f ms (%.1f ms on a tiny file)\n",
                    ours, vips, startup);
        std::printf("  ratio ours / vipsthumbnail: %.2f with its start-up, %.2f without (goal <= 1)\n", ours / vips,
                    vips > startup ? ours / (vips - startup) : 0.0);
    }
    clear_dir(g_scratch);
}
