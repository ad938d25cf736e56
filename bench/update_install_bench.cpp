// Installing a 200 MB release tree from its .tar.gz (the tree check, the lock, extraction under the
// entry rules, the staged program's library check and the swap; the signature check is a stand-in
// here, measured by its own benchmark) beside `tar -xzf` of the same archive into the same file
// system, run after run in alternating order. Goal: at most 1.15x tar.
// Usage: bench_update_install WORK_FOLDER [runs]   (the folder is made and filled once, then reused)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "updater/install.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

/// Bytes that deflate to about half, like the program and library files of a release.
void write_filler(const fs::path& path, size_t size, uint64_t seed) {
    std::vector<char> bytes(size);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes[i] = static_cast<char>("0123456789abcdef"[x >> 60] ^ (i % 64 == 0 ? 0x20 : 0));
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int run_command(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The release tree: the program, one large library, a few hundred smaller files; about 200 MB.
void make_archive(const fs::path& work, const fs::path& archive) {
    const fs::path tree = work / "tree";
    fs::remove_all(tree);
    fs::create_directories(tree / "bin");
    fs::copy_file("/bin/true", tree / "bin" / "morvane");
    fs::permissions(tree / "bin" / "morvane", static_cast<fs::perms>(0755));
    std::ofstream(tree / ".morvane-install") << "Morvane bench\n";
    write_filler(tree / "LICENSE", 35'000, 1);
    write_filler(tree / "lib" / "libonnxruntime.so.1", 120'000'000, 2);
    for (int i = 0; i < 400; ++i)
        write_filler(tree / "share" / ("part" + std::to_string(i / 50)) / ("file" + std::to_string(i)), 200'000,
                     static_cast<uint64_t>(i + 3));
    if (run_command({"tar", "-C", tree.string(), "-czf", archive.string(), "bin", "lib", "share", "LICENSE",
                     ".morvane-install"}) != 0) {
        std::fprintf(stderr, "tar -czf failed\n");
        std::exit(1);
    }
    fs::remove_all(tree);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_update_install WORK_FOLDER [runs]\n");
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    fs::create_directories(work);
    const fs::path archive = work / "release.tar.gz";
    if (!fs::exists(archive)) make_archive(work, archive);

    const fs::path app = work / "app";
    const fs::path tar_out = work / "tar-out";
    const morvane::updater::ArchiveVerifier stand_in = [](const fs::path&) -> std::expected<void, std::string> { return {}; };
    auto reset = [&] {
        for (const char* name : {"app", "app.previous", "app.staging", "tar-out"}) fs::remove_all(work / name);
        fs::create_directories(app / "bin");
        fs::copy_file("/bin/true", app / "bin" / "morvane");
        std::ofstream(app / ".morvane-install") << "running\n";
        fs::create_directories(tar_out);
        ::sync();
    };

    std::vector<double> ours, tar;
    for (int run = 0; run < runs; ++run) {
        for (int step = 0; step < 2; ++step) {
            const bool ours_now = (run + step) % 2 == 0;
            reset();
            const auto start = Clock::now();
            if (ours_now) {
                auto installed = morvane::updater::install_update(app / "bin" / "morvane", archive, stand_in);
                if (!installed) {
                    std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
                    return 1;
                }
                ours.push_back(ms_since(start));
            } else {
                if (run_command({"tar", "-xzf", archive.string(), "-C", tar_out.string()}) != 0) {
                    std::fprintf(stderr, "tar -xzf failed\n");
                    return 1;
                }
                tar.push_back(ms_since(start));
            }
        }
    }
    reset();
    fs::remove_all(app);
    fs::remove_all(tar_out);

    std::sort(ours.begin(), ours.end());
    std::sort(tar.begin(), tar.end());
    const double ours_median = ours[ours.size() / 2], tar_median = tar[tar.size() / 2];
    std::printf("archive %.1f MB, unpacked about 200 MB, %d runs\n", static_cast<double>(fs::file_size(archive)) / 1e6, runs);
    std::printf("install_ms best %.1f median %.1f\n", ours.front(), ours_median);
    std::printf("tar_xzf_ms best %.1f median %.1f\n", tar.front(), tar_median);
    std::printf("install / tar -xzf: %.2f (median; goal <= 1.15)\n", ours_median / tar_median);
    return 0;
}
