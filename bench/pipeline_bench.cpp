// The batch pipeline's speed and memory, through the dispatcher:
//   bench_pipeline chain --photos DIR --out DIR [--runs N] [--workers N]
//       `pipeline_run` of every .jpg of DIR through resize (long edge 1920, Lanczos 3) and a quarter
//       turn into JPEG q85: best wall-clock ms ("pipeline_chain <ms> <count>").
//   bench_pipeline plain --photos DIR --out DIR [--runs N]
//       no enabled step, JPEG q85, beside `convert_images` of the same files to JPEG q85: best ms
//       of each ("pipeline_plain <ms>", "convert_images <ms>").
//   bench_pipeline peak --photos DIR --out DIR
//       one chain run, then VmHWM in MiB beside the limit 3 x (2 x the largest intermediate RGBA) +
//       128 MiB (the decoded source is the largest intermediate of this chain).
// scripts/bench-pipeline makes the inputs and times the vips loop beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_host.hpp"
#include "imaging/image_loader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::vector<std::string> photos_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".jpg") found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

Json chain_steps() {
    return Json::array({{{"type", "resize"},
                         {"id", "s"},
                         {"mode", {{"kind", "edge"}, {"edge", "long"}, {"pixels", 1920}}},
                         {"filter", "lanczos3"}},
                        {{"type", "rotate"}, {"id", "r"}, {"rotate", 90}}});
}

Json output_to(const fs::path& out) {
    return {{"format", "jpeg"}, {"quality", 85}, {"saveMode", "customDir"}, {"customDir", out.string()},
            {"overwrite", true}};
}

/// Best wall-clock ms of `runs` calls; -1 when a call failed.
double best_ms(bench::CommandHost& host, const std::string& name, const Json& payload, int runs) {
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const app::CommandReply reply = host.call(name, payload);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!reply.ok) {
            std::fprintf(stderr, "bench_pipeline: %s failed: %s\n", name.c_str(), reply.text.c_str());
            return -1;
        }
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pipeline chain|plain|peak --photos DIR --out DIR [--runs N]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path photos = bench::option(argc, argv, "--photos");
    const fs::path out = bench::option(argc, argv, "--out");
    const int runs = std::max(1, std::atoi(bench::option(argc, argv, "--runs", "3").c_str()));
    fs::create_directories(out);
    const auto inputs = photos_in(photos);
    bench::CommandHost host;

    if (mode == "chain" || mode == "peak") {
        const Json payload = {{"request", {{"inputs", inputs}, {"steps", chain_steps()}, {"output", output_to(out)}}}};
        const double ms = best_ms(host, "pipeline_run", payload, mode == "peak" ? 1 : runs);
        if (ms < 0) return 1;
        if (mode == "chain") {
            std::printf("pipeline_chain %.0f %zu\n", ms, inputs.size());
            return 0;
        }
        double largest = 0;
        for (const auto& input : inputs) {
            auto header = imaging::probe_image_file(input);
            if (header) largest = std::max(largest, double(header->width) * header->height * 4 / (1 << 20));
        }
        const double limit = 3 * (2 * largest) + 128;
        std::printf("pipeline_peak %.0f MiB (limit %.0f MiB, largest intermediate %.0f MiB)\n", bench::peak_mib(), limit,
                    largest);
        return 0;
    }
    if (mode == "plain") {
        const Json steps = Json::array({{{"type", "rotate"}, {"id", "off"}, {"enabled", false}, {"rotate", 90}}});
        const Json payload = {{"request", {{"inputs", inputs}, {"steps", steps}, {"output", output_to(out / "pipeline")}}}};
        Json requests = Json::array();
        for (const auto& input : inputs)
            requests.push_back({{"input", input},
                                {"output", (out / "convert" / fs::path(input).filename()).string()},
                                {"format", "jpeg"},
                                {"quality", 85},
                                {"overwrite", true}});
        fs::create_directories(out / "convert");
        const double pipeline_ms = best_ms(host, "pipeline_run", payload, runs);
        const double convert_ms = best_ms(host, "convert_images", {{"requests", requests}}, runs);
        if (pipeline_ms < 0 || convert_ms < 0) return 1;
        std::printf("pipeline_plain %.0f\nconvert_images %.0f\n", pipeline_ms, convert_ms);
        return 0;
    }
    std::fprintf(stderr, "bench_pipeline: unknown mode %s\n", mode.c_str());
    return 2;
}
