// The EXIF inspection's speed and memory:
//   bench_exif_inspect batch --list FILE [--runs N]
//       `exif_inspect_images` through the dispatcher over the paths of FILE (one a line): best
//       wall-clock ms, then the peak resident memory above the idle process in MiB
//       (one line "exif_inspect_images <ms> <count> <peak MiB above idle>").
//   bench_exif_inspect peak --input FILE
//       one `exif_inspect_image` in this process: peak resident memory above idle in MiB.
// scripts/bench-exif makes the inputs and times `exiftool -json -a -G1` beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "command_host.hpp"

namespace {

using namespace morvane;
using Clock = std::chrono::steady_clock;

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_exif_inspect: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    bench::CommandHost host;
    const double idle = bench::peak_mib();
    if (mode == "batch") {
        std::ifstream list(bench::option(argc, argv, "--list"));
        nlohmann::json paths = nlohmann::json::array();
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) paths.push_back(line);
        if (paths.empty()) return fail("no paths in --list");
        const int runs = std::stoi(bench::option(argc, argv, "--runs", "3"));
        double best = 1e300;
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            const app::CommandReply reply = host.call("exif_inspect_images", {{"paths", paths}});
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!reply.ok) return fail(reply.text);
            const auto items = nlohmann::json::parse(reply.text);
            for (const auto& item : items)
                if (item.contains("error")) return fail(item["path"].get<std::string>() + ": " + item["error"].get<std::string>());
        }
        std::printf("exif_inspect_images %.1f %zu %.1f\n", best, paths.size(), bench::peak_mib() - idle);
        return 0;
    }
    if (mode == "peak") {
        const app::CommandReply reply = host.call("exif_inspect_image", {{"path", bench::option(argc, argv, "--input")}});
        if (!reply.ok) return fail(reply.text);
        std::printf("exif_inspect_image peak %.1f MiB above idle\n", bench::peak_mib() - idle);
        return 0;
    }
    return fail("usage: bench_exif_inspect batch --list FILE [--runs N] | peak --input FILE");
}
