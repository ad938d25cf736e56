// The update archive's signature check beside `minisign -V` on the same file: best-of-N wall time
// of ours (the streamed BLAKE2b-512 digest and the Ed25519 check, as the download and the install
// run it) and of the minisign program, and what our check adds to the process's peak memory.
// scripts/bench-updater makes a 256 MiB archive and a 16 MiB one, the key and the signatures.
// Goals: at most 1.0x minisign -V; the peak grows by less than 16 MiB whatever the size.
// Usage: bench_updater_verify ARCHIVE SIGNATURE_FILE PUBLIC_KEY_FILE [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/minisign.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string base64_file(const char* path) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

double minisign_ms(const char* archive, const char* signature, const char* key) {
    const char* argv[] = {"minisign", "-V", "-q", "-m", archive, "-x", signature, "-p", key, nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "minisign", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace morvane::updater;
    if (argc < 4) return std::fprintf(stderr, "usage: %s ARCHIVE SIGNATURE_FILE PUBLIC_KEY_FILE [runs]\n", argv[0]), 2;
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    auto key = parse_public_key(base64_file(argv[3]));
    auto sig = parse_signature(base64_file(argv[2]));
    if (!key || !sig) return std::fprintf(stderr, "%s\n", (!key ? key.error() : sig.error()).c_str()), 1;
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::perror(argv[1]), 1;
    const off_t size = ::lseek(fd, 0, SEEK_END);

    // Warm the page cache for both sides.
    if (!verify_file_signature(fd, *sig, *key)) return std::fprintf(stderr, "our check refused the file\n"), 1;
    if (minisign_ms(argv[1], argv[2], argv[3]) < 0) return std::fprintf(stderr, "minisign -V refused the file\n"), 1;

    double ours = 1e300, theirs = 1e300;
    long growth_kib = 0;
    for (int i = 0; i < runs; ++i) {
        // Alternate the two, so neither has the warmer machine.
        reset_peak();
        const long before = status_kib("VmRSS:");
        const auto start = Clock::now();
        auto ok = verify_file_signature(fd, *sig, *key);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        growth_kib = std::max(growth_kib, status_kib("VmHWM:") - before);
        if (!ok) return std::fprintf(stderr, "%s\n", ok.error().c_str()), 1;
        ours = std::min(ours, ms);
        theirs = std::min(theirs, minisign_ms(argv[1], argv[2], argv[3]));
    }
    ::close(fd);
    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("verify_mib %.0f ours_ms %.1f minisign_ms %.1f ratio %.3f (goal <= 1.0) ours_mib_s %.0f\n", mib, ours,
                theirs, ours / theirs, mib / (ours / 1000));
    std::printf("peak_growth_mib %.2f (goal < 16)\n", static_cast<double>(growth_kib) / 1024);
    return 0;
}
