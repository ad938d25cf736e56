// Frame splitting as the window calls it (`gif_split_frames` through the dispatcher), for
// scripts/bench-gif-split, which times ImageMagick's coalescing split of the same file beside it:
//   bench_gif_split split --input F --out DIR [--format png] [--runs N]
// Prints "gif_split_frames <best ms> <bytes out> <peak MiB above the start>". The output folder is
// emptied before every run, so each run writes the same names.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "command_host.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_gif_split: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "split") return fail("usage: see the comment at the top of bench/gif_split_bench.cpp");
    const fs::path input = morvane::bench::option(argc, argv, "--input"), out = morvane::bench::option(argc, argv, "--out");
    const std::string format = morvane::bench::option(argc, argv, "--format", "png");
    const int runs = std::max(1, std::atoi(morvane::bench::option(argc, argv, "--runs", "3").c_str()));
    morvane::bench::CommandHost host;
    const double start_mib = morvane::bench::rss_mib();
    double best = 1e300;
    uint64_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
        std::error_code ignored;
        fs::remove_all(out, ignored);
        const nlohmann::json request = {{"input", input.string()}, {"outputDir", out.string()}, {"prefix", "f"},
                                        {"format", format}, {"params", nlohmann::json::object()}};
        const auto t0 = Clock::now();
        auto reply = host.call("gif_split_frames", {{"request", request}});
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!reply.ok) return fail(reply.text);
        best = std::min(best, ms);
        bytes = nlohmann::json::parse(reply.text).value("totalBytes", uint64_t{0});
    }
    std::printf("gif_split_frames %.1f %llu %.1f\n", best, (unsigned long long)bytes, morvane::bench::peak_mib() - start_mib);
    return 0;
}
