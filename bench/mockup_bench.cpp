// Device-frame catalog timings: mockup_get_catalog's work with all 97 assets present (it runs on the
// window's thread: the goal is under 3 ms); read_mockup_manifest of the built-in snapshot beside
// nlohmann::json's parse of the same bytes (goal: at most 1.0x); and a 64 MiB asset downloaded
// and hashed from the loopback HTTPS test server beside `curl -o` on the same address (goal: at
// least 0.9x curl's throughput), with the process's peak memory growth during the download (goal:
// under 4 MiB whatever the size).
// Usage: bench_mockup [megabytes] [repetitions]
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "../tests/support/https_test_server.hpp"
#include "../tests/support/temp_dir.hpp"
#include "app/tools/mockup_records.hpp"
#include "app/tools/mockup_store.hpp"
#include "mockup/asset_download.hpp"
#include "mockup/asset_files.hpp"
#include "mockup/snapshot.hpp"

// POSIX leaves this declaration to the program. time_curl hands it to the child, which therefore
// sees the variables bench_download has removed as unset.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace morvane;
using morvane::testing::HttpsTestServer;
using morvane::testing::Reply;
using morvane::testing::TestCertificates;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value, so sorting leaves the caller's samples in order. An even count gives
// the upper of the two middle values: 1, 2, 3, 4 gives 3. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Resident memory now, from /proc/self/statm (the peak counter would hide growth below an
// earlier peak, such as making the 64 MiB body).
long resident_kb() {
    long pages_total = 0, pages_resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The second number in statm is the resident page count. A file that cannot be opened or
        // read gives 0.
        if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
        std::fclose(f);
    }
    // Turns pages into KiB: with 4096-byte pages, 1,000 pages are 4,000 KiB.
    return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The largest resident size seen while `f` runs, sampled every 2 ms, minus the size before it.
template <class F>
long resident_growth_kb(F&& f) {
    // The baseline is read before the sampler thread starts, so that thread's own memory counts as
    // growth. f has to return normally: unwinding past a thread that is still joinable would
    // terminate the process.
    const long before = resident_kb();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (!done) {
            // Only the sampler stores to peak, so a separate load and store lose no update.
            peak = std::max(peak.load(), resident_kb());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    f();
    // Must come before the join, since the sampler loops until it sees the flag.
    done = true;
    sampler.join();
    // One more reading catches growth after the sampler's last look. A spike that rises and falls
    // between two samples can still be missed.
    return std::max(peak.load(), resident_kb()) - before;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // EVP_Digest sets length to 32 for SHA-256, and the span covers just those bytes of the larger
    // buffer, giving 64 hex digits.
    return mockup::hex_lower(std::span(digest, length));
}

// A xorshift generator with a fixed seed, so each run serves the same bytes. The seed must not be
// zero, because shifts and xors of zero stay zero. It fills whole groups of 8 bytes: a size of 20
// would get 16 generated bytes and 4 zeros, while whole mebibytes are filled completely.
std::string random_bytes(size_t size) {
    std::string out(size, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, 8);
    }
    return out;
}

// The snapshot with every reference given a size, and a folder where all 97 files are present.
std::string deployed_snapshot(const fs::path& frames) {
    auto doc = nlohmann::json::parse(mockup::embedded_device_frames_snapshot());
    uint64_t size = 1000;
    std::map<std::string, uint64_t> sizes;
    for (auto& d : doc["devices"])
        for (auto& v : d["variants"])
            for (const char* role : {"frame", "mask", "thumb"}) {
                const std::string file = v[role]["file"];
                // A file named by several references keeps the size it got first, so they agree:
                // the first distinct file gets 1000, the next 1001.
                if (!sizes.contains(file)) sizes[file] = size++;
                v[role]["sizeBytes"] = sizes[file];
                v[role]["sha256"] = std::string(64, 'a');
            }
    // The folder has to exist before the files are written, as ofstream does not create
    // directories.
    fs::create_directories(frames / "assets");
    // Each file is exactly as long as its sizeBytes entry says. The content is plain filler and
    // does not hash to the sha256 value set above.
    for (const auto& [file, bytes] : sizes) std::ofstream(frames / "assets" / file) << std::string(bytes, 'x');
    return doc.dump(2);
}

void bench_get_catalog(int repetitions) {
    morvane::testing::TempDir data;
    const fs::path frames = data / "device-frames";
    const std::string snapshot = deployed_snapshot(frames);
    std::vector<double> times;
    size_t cached = 0;
    // These passes are short, so there are 20 per repetition: the default 5 gives 100 samples for
    // the median.
    for (int i = 0; i < repetitions * 20; ++i) {
        const auto start = Clock::now();
        auto catalog = mockup::build_mockup_catalog(frames, snapshot);
        json::Writer out;
        mockup::write_mockup_catalog(*catalog, out);
        times.push_back(ms(Clock::now() - start));
        // Read after the clock has stopped, so only building and writing the catalog are timed.
        cached = catalog->cached_variant_keys.size();
    }
    std::printf("mockup_get_catalog, 97 assets present (%zu variants cached): median %.3f ms (goal < 3 ms)\n", cached,
                median(times));
}

void bench_reader(int repetitions) {
    const std::string_view text = mockup::embedded_device_frames_snapshot();
    std::vector<double> ours, theirs;
    // Both parsers run in turn within one pass, so a change in machine load affects both sets of
    // samples.
    for (int i = 0; i < repetitions * 50; ++i) {
        auto start = Clock::now();
        auto manifest = mockup::read_mockup_manifest(text);
        ours.push_back(ms(Clock::now() - start));
        if (!manifest) std::abort();
        start = Clock::now();
        auto parsed = nlohmann::json::parse(text);
        theirs.push_back(ms(Clock::now() - start));
        if (!parsed.is_object()) std::abort();
    }
    const double a = median(ours), b = median(theirs);
    std::printf("read_mockup_manifest of the snapshot (%zu bytes): %.3f ms; nlohmann::json::parse %.3f ms: %.2fx (goal <= 1.0x)\n",
                text.size(), a, b, a / b);
}

// Wall milliseconds of `curl -s -o <file> --cacert <ca> <url>`.
double time_curl(const std::string& url, const fs::path& ca, const fs::path& out) {
    std::vector<std::string> args = {"curl", "-s", "-o", out.string(), "--cacert", ca.string(), url};
    std::vector<char*> argv;
    // The loop variable must be a reference: argv then points into the strings held by args, which
    // live until curl has exited. Pointers into copies would dangle.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The clock covers starting the curl process as well as the transfer. A return of -1 means
    // curl could not be started or did not exit with 0.
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ms(Clock::now() - start);
}

void bench_download(size_t megabytes, int repetitions) {
    // curl reads these variables, and a proxy set in the user's shell could otherwise take the
    // loopback request away from the test server.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    morvane::testing::TempDir dir;
    const TestCertificates certs = TestCertificates::make(dir.path());
    HttpsTestServer server(certs);
    // The shift turns mebibytes into bytes: 64 becomes 67,108,864.
    const std::string body = random_bytes(megabytes << 20);
    const mockup::AssetRef ref{"abcdef012345_frame.webp", sha256_hex(body), body.size()};
    const std::string base = server.url("/device-frames/assets");
    const std::string target = "/device-frames/assets/" + ref.file;
    mockup::MockupManager manager;
    mockup::MockupNetworkSettings network{certs.ca_file};
    std::vector<double> ours, curls;
    long growth_kb = 0;
    for (int i = 0; i < repetitions; ++i) {
        // Empties the target folder so that each repetition has to fetch the asset again; a result
        // marked as cached is treated as a failure below, because it would time no transfer.
        fs::remove_all(dir / "assets");
        server.route(target, {Reply::ok(body)});
        std::expected<mockup::DownloadedAsset, std::string> got;
        Clock::duration took{};
        // The clock runs inside the lambda, so starting and joining the sampler thread stay out of
        // the time. The largest growth over all repetitions is kept.
        growth_kb = std::max(growth_kb, resident_growth_kb([&] {
            const auto start = Clock::now();
            got = mockup::download_device_asset(manager, base, dir / "assets", ref, network);
            took = Clock::now() - start;
        }));
        ours.push_back(ms(took));
        if (!got || got->cached) {
            std::fprintf(stderr, "download failed: %s\n", got ? "cached" : got.error().c_str());
            return;
        }
        server.route(target, {Reply::ok(body)});
        curls.push_back(time_curl(base + "/" + ref.file, certs.ca_file, dir / "curl.out"));
    }
    const double a = median(ours), b = median(curls);
    const double mib = static_cast<double>(megabytes);
    // Throughput is size over seconds: 64 MiB in 200 ms is 320 MiB/s. As both move the same bytes,
    // curl's time over ours equals our throughput over curl's, and a ratio above 1 means ours is
    // faster.
    std::printf("%zu MiB asset: download_device_asset %.0f ms (%.0f MiB/s, hashed), curl -o %.0f ms (%.0f MiB/s): %.2fx curl's "
                "throughput (goal >= 0.9x)\n",
                megabytes, a, mib / (a / 1000), b, mib / (b / 1000), b / a);
    std::printf("resident memory growth during the download (server included): %ld KiB (goal < 4096 KiB)\n",
                growth_kb);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 64;
    const int repetitions = argc > 2 ? std::stoi(argv[2]) : 5;
    bench_get_catalog(repetitions);
    bench_reader(repetitions);
    bench_download(megabytes, repetitions);
}
