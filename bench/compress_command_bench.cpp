// The compression commands as the window calls them: `compress_images` over a folder of photos to
// JPEG (the whole road: argument reading, the "compress" registration, the batch on its workers,
// one progress event per item, the reply written as JSON) and `compress_image` of one PNG to lossy
// PNG. scripts/bench-compress makes the inputs and times the reference tools beside it.
//
// bench_compress_command --photos DIR --png FILE --out DIR [--quality Q] [--runs N]
// Prints one line per measurement: "<name> <best ms> <bytes out>" (machine-readable for the
// script), after checking that every item succeeded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_host.hpp"
#include "app/dispatcher.hpp"
#include "json/events.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

/// Counts the progress events instead of keeping them (the shell forwards them to the page).
class CountingEmitter final : public json::Emitter {
public:
    std::expected<void, std::string> emit(json::EventRecord) override {
        count.fetch_add(1, std::memory_order_relaxed);
        return {};
    }
    std::atomic<size_t> count{0};
};

using Host = bench::BasicCommandHost<CountingEmitter>;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_compress_command: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path photos, png, out;
    int quality = 82;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--photos") photos = value;
        else if (key == "--png") png = value;
        else if (key == "--out") out = value;
        else if (key == "--quality") quality = std::atoi(value);
        else if (key == "--runs") runs = std::max(1, std::atoi(value));
        else return fail("unknown option " + key);
    }
    if (photos.empty() || png.empty() || out.empty())
        return fail("usage: bench_compress_command --photos DIR --png FILE --out DIR [--quality Q] [--runs N]");
    fs::create_directories(out);

    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(photos))
        if (entry.path().extension() == ".jpg") inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) return fail("no .jpg files in " + photos.string());

    Host host;
    nlohmann::json requests = nlohmann::json::array();
    for (const fs::path& input : inputs)
        requests.push_back({{"input", input.string()},
                            {"output", (out / input.filename()).string()},
                            {"format", "jpeg"},
                            {"quality", quality},
                            {"overwrite", true}});

    double best = 1e300;
    uint64_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
        host.events.count = 0;
        const auto start = Clock::now();
        const app::CommandReply reply = host.call("compress_images", {{"requests", requests}});
        const double ms = ms_since(start);
        if (!reply.ok) return fail("compress_images: " + reply.text);
        bytes = 0;
        for (const auto& item : nlohmann::json::parse(reply.text)) {
            if (!item["outcome"].is_object()) return fail(item.dump());
            bytes += item["outcome"]["bytesOut"].get<uint64_t>();
        }
        if (host.events.count != inputs.size()) return fail("not one progress event per item");
        best = std::min(best, ms);
    }
    std::printf("compress_images %.0f %llu %zu\n", best, (unsigned long long)bytes, inputs.size());

    // Quality 100 asks for what pngquant does by default (up to 256 colours, full dithering); 82 is
    // the request default.
    for (const int png_quality : {100, 82}) {
        best = 1e300;
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            const app::CommandReply reply =
                host.call("compress_image", {{"request",
                                              {{"input", png.string()},
                                               {"output", (out / ("lossy-q" + std::to_string(png_quality) + ".png")).string()},
                                               {"format", "png"},
                                               {"quality", png_quality},
                                               {"overwrite", true}}}});
            const double ms = ms_since(start);
            if (!reply.ok) return fail("compress_image: " + reply.text);
            bytes = nlohmann::json::parse(reply.text)["bytesOut"].get<uint64_t>();
            best = std::min(best, ms);
        }
        std::printf("compress_image_png_q%d %.0f %llu\n", png_quality, best, (unsigned long long)bytes);
    }
    return 0;
}
