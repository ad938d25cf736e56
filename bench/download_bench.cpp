// Model download throughput: a 200 MB model fetched by download_model from the loopback HTTPS test
// server (run in a child process, so the CPU time measured here is the client's alone: the
// downloading thread and the hashing thread), split at the "verifying" record; and
// sha256_file_hex against the sha256sum program on the same file.
// Usage: bench_download [megabytes] [repetitions]
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/https_test_server.hpp"
#include "models/download.hpp"
#include "models/verify.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using morvane::testing::HttpsTestServer;
using morvane::testing::Reply;
using morvane::testing::TestCertificates;

// The process clock adds up the CPU time of all threads in this process, so work on a hashing
// thread counts, while the forked server's does not.
double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A xorshift generator with a fixed seed, so each run serves the same bytes. The seed must not be
// zero, because the shifts and xors would then yield zeros for ever. Eight bytes are written at a
// time and a shorter tail stays zero; main asks for multiples of 1,000,000, which 8 divides.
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

// Sorts its own copy, so the caller's order is kept. Needs at least one value; with an even number
// it takes the upper middle one, such as the third of four.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall seconds of one run of `sha256sum file` (output discarded).
double time_sha256sum(const std::filesystem::path& file) {
    // args points into this string's buffer, so the string has to stay alive until the spawn call
    // returns.
    const std::string path = file.string();
    char* args[] = {const_cast<char*>("sha256sum"), const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so nonzero means that no child was started and
    // there is nothing to wait for.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    // Decimal megabytes, so 200 means 200,000,000 bytes, in line with the MB/s figures printed at
    // the end.
    const size_t size = megabytes * 1000 * 1000;

    // mkdtemp overwrites the X characters with the name it picks, hence a writable array instead
    // of a pointer to a literal.
    char scratch_template[] = "/tmp/morvane-download-bench-XXXXXX";
    if (mkdtemp(scratch_template) == nullptr) return 1;
    const std::filesystem::path scratch = scratch_template;
    const TestCertificates certs = TestCertificates::make(scratch);

    std::printf("preparing %zu MB of content...\n", megabytes);
    // Built before the fork, so the child inherits the content it serves and the parent hashes the
    // same bytes without sending them through a pipe.
    const std::string content = random_bytes(size);

    // The server lives in a child until the parent closes the pipe; it sends its port first.
    int to_parent[2], to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(to_parent[0]);
        // The child must drop its own copy of this write end. While it held one, the read loop
        // below would never see end of file, and the child would not exit.
        close(to_child[1]);
        HttpsTestServer server(certs);
        // One scripted reply for each download the parent will make.
        for (int r = 0; r < repetitions; ++r) server.script({Reply::ok(content)});
        const uint16_t port = server.port();
        if (write(to_parent[1], &port, sizeof port) != sizeof port) _exit(1);
        char byte;
        // The parent writes nothing to this pipe. read returns 0 once the parent's end is closed,
        // which also happens when the parent exits early on an error.
        while (read(to_child[0], &byte, 1) > 0) {
        }
        // _exit skips the flush of stdio buffers copied by the fork; a normal exit could print the
        // "preparing" line a second time when stdout is not a terminal.
        _exit(0);
    }
    // With its copy of the write end closed, the parent's read below returns 0 if the child dies
    // before sending the port, instead of blocking.
    close(to_parent[1]);
    close(to_child[0]);
    uint16_t port = 0;
    if (read(to_parent[0], &port, sizeof port) != sizeof port) return 1;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/models/bench.onnx";

    const std::filesystem::path reference = scratch / "reference.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(reference, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    auto digest = morvane::models::sha256_file_hex(reference);
    if (!digest) return 1;

    // The size and hash describe exactly the content the server sends; for 200 MB, sizeBytes is
    // 200000000.
    const std::string catalog = R"({"version": 1, "models": [{"id": "bench", "toolId": "upscale", "name": "Bench",)"
                                R"( "fileName": "bench.onnx", "url": ")" +
                                url + R"(", "sizeBytes": )" + std::to_string(size) + R"(, "sha256": ")" + *digest +
                                R"(", "required": true}]})";
    morvane::models::AppHandle app;
    app.catalog = catalog;
    app.data_dir = [&]() -> std::expected<std::filesystem::path, std::string> { return scratch / "data"; };
    morvane::models::DownloadSettings settings;
    settings.ca_file = certs.ca_file;

    std::vector<double> wall, transfer, verify, cpu_transfer, cpu_verify;
    for (int r = 0; r < repetitions; ++r) {
        // Each repetition starts without a data folder and with a new manager, so nothing
        // installed earlier shortens it. The removal happens before the clocks start.
        std::filesystem::remove_all(scratch / "data");
        morvane::models::ModelManager manager;
        Clock::time_point verifying_at{};
        double cpu_at_verifying = 0;
        const double cpu_start = process_cpu_seconds();
        const auto start = Clock::now();
        auto entry = morvane::models::download_model(
            app, manager, "bench",
            [&](const morvane::models::ModelDownloadProgress& p) {
                // The callback splits the run in two: wall and CPU time are both read when the
                // verifying phase is reported.
                if (p.phase == morvane::models::kPhaseVerifying) {
                    verifying_at = Clock::now();
                    cpu_at_verifying = process_cpu_seconds();
                }
            },
            settings);
        const auto end = Clock::now();
        const double cpu_end = process_cpu_seconds();
        if (!entry) {
            std::fprintf(stderr, "download failed: %s\n", entry.error().c_str());
            return 1;
        }
        // Within one repetition, transfer and verify add up to wall, as they share the same three
        // time points. The medians are taken separately, so the printed parts need not add up
        // exactly.
        wall.push_back(seconds(end - start));
        transfer.push_back(seconds(verifying_at - start));
        verify.push_back(seconds(end - verifying_at));
        cpu_transfer.push_back(cpu_at_verifying - cpu_start);
        cpu_verify.push_back(cpu_end - cpu_at_verifying);
    }

    std::vector<double> ours, theirs;
    for (int r = 0; r < repetitions; ++r) {
        // The two programs take turns on the same file, so a change in machine load tends to touch
        // both. The sha256sum time includes starting its process.
        const auto start = Clock::now();
        if (!morvane::models::sha256_file_hex(reference)) return 1;
        ours.push_back(seconds(Clock::now() - start));
        theirs.push_back(time_sha256sum(reference));
    }

    const double mb = static_cast<double>(size) / 1e6;
    std::printf("download of %.0f MB over loopback HTTPS, median of %d:\n", mb, repetitions);
    std::printf("  end to end                 %7.3f s  %7.1f MB/s  (client CPU %.3f s)\n", median(wall),
                mb / median(wall), median(cpu_transfer) + median(cpu_verify));
    std::printf("  until \"verifying\"         %7.3f s  %7.1f MB/s  (client CPU %.3f s)\n", median(transfer),
                mb / median(transfer), median(cpu_transfer));
    std::printf("  \"verifying\" to installed  %7.3f s             (client CPU %.3f s)\n", median(verify),
                median(cpu_verify));
    std::printf("sha256_file_hex              %7.3f s  %7.1f MB/s\n", median(ours), mb / median(ours));
    std::printf("sha256sum                    %7.3f s  %7.1f MB/s  (ours / sha256sum: %.2f)\n", median(theirs),
                mb / median(theirs), median(ours) / median(theirs));
    // Closing the pipe is what ends the child's read loop, so it must come before waitpid, which
    // would otherwise wait for ever.
    close(to_child[1]);
    waitpid(child, nullptr, 0);
    std::filesystem::remove_all(scratch);
    return 0;
}
