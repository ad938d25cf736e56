// The compression commands as the window calls them: `compress_images` over a folder of photos to
// JPEG (the whole road: argument reading, the "compress" registration, the batch on its workers,
// one progress event per item, the reply written as JSON) and `compress_image` of one PNG to lossy
// PNG. scripts/bench-compress makes the inputs and times the reference tools beside it.
//
// bench_compress_command --photos DIR --png FILE --out DIR [--quality Q] [--runs N]
// Prints one line per measurement: "<name> <best ms> <bytes out>" (machine-readable for the
// script), after checking that every item succeeded.
//
// bench_compress_command --photos DIR --out DIR --peer-jobs J [--quality Q] [--runs N]
// The batch beside `djpeg | cjpeg -quality Q -optimize -progressive` over the same photos, J
// pipelines at a time, runs of the two alternating: median wall-clock and processor time (user +
// system, every thread or process) of each, their ratios, and whether every file came out byte for
// byte the same as the peer's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_host.hpp"
#include "app/dispatcher.hpp"
#include "compress/jobs.hpp"
#include "json/events.hpp"

extern char** environ;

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

double cpu_ms(int who) {
    rusage u{};
    getrusage(who, &u);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Timing {
    double wall_ms = 0;
    double cpu_ms = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The peer over every input, `jobs` shell pipelines at a time; the processor time is that of the
// shells and of the djpeg and cjpeg they waited for.
std::expected<Timing, std::string> run_peer(const std::vector<fs::path>& inputs, const fs::path& out, int quality,
                                            int jobs) {
    const double cpu0 = cpu_ms(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    size_t next = 0, running = 0;
    bool failed = false;
    while (next < inputs.size() || running > 0) {
        while (running < size_t(jobs) && next < inputs.size()) {
            const fs::path& input = inputs[next++];
            const std::string line = "djpeg -ppm " + shell_quoted(input.string()) + " | cjpeg -quality " +
                                     std::to_string(quality) + " -optimize -progressive -outfile " +
                                     shell_quoted((out / input.filename()).string());
            const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
                return std::unexpected(std::string("cannot start sh"));
            ++running;
        }
        int status = 0;
        if (wait(&status) < 0) return std::unexpected(std::string("wait failed"));
        --running;
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (failed) return std::unexpected(std::string("djpeg | cjpeg failed (is libjpeg-turbo-progs installed?)"));
    return Timing{ms_since(start), cpu_ms(RUSAGE_CHILDREN) - cpu0};
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    fs::path photos, png, out;
    int quality = 82;
    int runs = 3;
    int peer_jobs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--photos") photos = value;
        else if (key == "--png") png = value;
        else if (key == "--out") out = value;
        else if (key == "--quality") quality = std::atoi(value);
        else if (key == "--runs") runs = std::max(1, std::atoi(value));
        else if (key == "--peer-jobs") peer_jobs = std::max(0, std::atoi(value));
        else return fail("unknown option " + key);
    }
    if (photos.empty() || (png.empty() && peer_jobs == 0) || out.empty())
        return fail("usage: bench_compress_command --photos DIR (--png FILE | --peer-jobs J) --out DIR [--quality Q] "
                    "[--runs N]");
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

    uint64_t bytes = 0;
    const auto run_ours = [&]() -> std::expected<Timing, std::string> {
        host.events.count = 0;
        const double cpu0 = cpu_ms(RUSAGE_SELF);
        const auto start = Clock::now();
        const app::CommandReply reply = host.call("compress_images", {{"requests", requests}});
        const Timing timing{ms_since(start), cpu_ms(RUSAGE_SELF) - cpu0};
        if (!reply.ok) return std::unexpected("compress_images: " + reply.text);
        bytes = 0;
        for (const auto& item : nlohmann::json::parse(reply.text)) {
            if (!item["outcome"].is_object()) return std::unexpected(item.dump());
            bytes += item["outcome"]["bytesOut"].get<uint64_t>();
        }
        if (host.events.count != inputs.size()) return std::unexpected(std::string("not one progress event per item"));
        return timing;
    };

    if (peer_jobs > 0) {
        const fs::path peer_out = out / "peer";
        fs::create_directories(peer_out);
        std::vector<double> our_wall, our_cpu, peer_wall, peer_cpu;
        for (int r = 0; r < runs; ++r) {
            // Alternating which goes first evens out a load that drifts during the run.
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == (r % 2 == 0)) {
                    auto t = run_ours();
                    if (!t) return fail(t.error());
                    our_wall.push_back(t->wall_ms);
                    our_cpu.push_back(t->cpu_ms);
                } else {
                    auto t = run_peer(inputs, peer_out, quality, peer_jobs);
                    if (!t) return fail(t.error());
                    peer_wall.push_back(t->wall_ms);
                    peer_cpu.push_back(t->cpu_ms);
                }
            }
        }
        size_t same = 0;
        uint64_t peer_bytes = 0;
        for (const fs::path& input : inputs) {
            const std::string ours = file_bytes(out / input.filename()), theirs = file_bytes(peer_out / input.filename());
            same += !ours.empty() && ours == theirs ? 1 : 0;
            peer_bytes += theirs.size();
        }
        const double ow = median(our_wall), oc = median(our_cpu), pw = median(peer_wall), pc = median(peer_cpu);
        std::printf("%zu photos to JPEG q%d, median of %d alternating runs:\n", inputs.size(), quality, runs);
        std::printf("  compress_images (%zu workers)          wall %7.0f ms  cpu %7.0f ms  %llu bytes\n",
                    compress::compress_worker_count(), ow, oc, (unsigned long long)bytes);
        std::printf("  djpeg | cjpeg, %d at a time            wall %7.0f ms  cpu %7.0f ms  %llu bytes\n", peer_jobs, pw,
                    pc, (unsigned long long)peer_bytes);
        std::printf("  ratio                                  wall %7.2f     cpu %7.2f     (goal <= 0.80, <= 1.05)\n",
                    ow / pw, oc / pc);
        std::printf("  byte-identical files                   %zu of %zu\n", same, inputs.size());
        return same == inputs.size() ? 0 : 1;
    }

    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        auto t = run_ours();
        if (!t) return fail(t.error());
        best = std::min(best, t->wall_ms);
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
