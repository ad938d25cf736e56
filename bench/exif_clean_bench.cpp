// The metadata cleaner's speed and memory:
//   bench_exif_clean batch --list FILE --out DIR [--runs N] [--mode all|gpsOnly]
//       `exif_clean_images` through the dispatcher over the paths of FILE (one a line), each run
//       into a new folder DIR/run-K: best wall-clock ms, then the peak resident memory above the
//       idle process in MiB (one line "exif_clean_images <ms> <count> <peak MiB above idle>").
//   bench_exif_clean single --input FILE --out DIR [--runs N]
//       one lossless `exif_clean_image` (mode all) per run into DIR/run-K: best ms, the peak
//       memory above idle in MiB and the file's size in MiB
//       (one line "exif_clean_image <ms> <peak MiB above idle> <file MiB>").
// scripts/bench-exif-clean makes the inputs and times exiftool, cp and exiv2 beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "command_host.hpp"

namespace {

using namespace morvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_exif_clean: %s\n", what.c_str());
    return 1;
}

// The reply's first failed item, or nothing when every item was written.
std::string first_failure(const std::string& reply_text) {
    const auto reply = nlohmann::json::parse(reply_text);
    const auto& items = reply.is_array() ? reply : nlohmann::json::array({{{"outcome", reply}}});
    for (const auto& item : items) {
        if (item.contains("error")) return item["input"].get<std::string>() + ": " + item["error"].get<std::string>();
        if (!item.contains("outcome") || item["outcome"]["skipped"] == true) return "an item was not cleaned";
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    bench::CommandHost host;
    const double idle = bench::peak_mib();
    const fs::path out = bench::option(argc, argv, "--out");
    const int runs = std::stoi(bench::option(argc, argv, "--runs", "3"));
    if (out.empty()) return fail("--out is required");
    if (mode == "batch") {
        std::ifstream list(bench::option(argc, argv, "--list"));
        std::vector<std::string> paths;
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) paths.push_back(line);
        if (paths.empty()) return fail("no paths in --list");
        const std::string clean_mode = bench::option(argc, argv, "--mode", "all");
        double best = 1e300;
        for (int r = 0; r < runs; ++r) {
            const fs::path folder = out / ("run-" + std::to_string(r));
            nlohmann::json requests = nlohmann::json::array();
            for (const std::string& p : paths)
                requests.push_back({{"input", p}, {"output", (folder / fs::path(p).filename()).string()}, {"mode", clean_mode}});
            const auto start = Clock::now();
            const app::CommandReply reply = host.call("exif_clean_images", {{"requests", requests}});
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!reply.ok) return fail(reply.text);
            if (auto failed = first_failure(reply.text); !failed.empty()) return fail(failed);
            fs::remove_all(folder);
        }
        std::printf("exif_clean_images %.1f %zu %.1f\n", best, paths.size(), bench::peak_mib() - idle);
        return 0;
    }
    if (mode == "single") {
        const std::string input = bench::option(argc, argv, "--input");
        double best = 1e300;
        for (int r = 0; r < runs; ++r) {
            const fs::path folder = out / ("run-" + std::to_string(r));
            const auto start = Clock::now();
            const app::CommandReply reply = host.call(
                "exif_clean_image",
                {{"request", {{"input", input}, {"output", (folder / fs::path(input).filename()).string()}}}});
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!reply.ok) return fail(reply.text);
            if (auto failed = first_failure(reply.text); !failed.empty()) return fail(failed);
            if (nlohmann::json::parse(reply.text)["lossless"] != true) return fail("the cleaning was not lossless");
            fs::remove_all(folder);
        }
        std::printf("exif_clean_image %.1f %.1f %.1f\n", best, bench::peak_mib() - idle,
                    double(fs::file_size(input)) / (1024.0 * 1024.0));
        return 0;
    }
    return fail("usage: bench_exif_clean batch --list FILE --out DIR [--runs N] [--mode M] | "
                "single --input FILE --out DIR [--runs N]");
}
