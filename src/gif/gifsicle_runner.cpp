// posix_spawn with a close-on-exec pipe and every descriptor above 2 closed in the child, so that
// parallel runs never hold each other's pipes open (a reader would then wait for another child).
#include "gif/gifsicle_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "imaging/helpers/path_key.hpp"
#include "imaging/helpers/text_helpers.hpp"

extern char** environ;

namespace morvane::gif {
namespace {

// Directories commonly carry the execute bit too, so the regular-file test is needed besides
// `access`.
bool is_executable_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;  // follows links
    return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string errno_text(int code) { return std::strerror(code); }

// Reads the child's standard error to its end, keeping at most the cap.
void read_stderr(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Once the cap is reached the room is 0 and nothing more is kept, but reading goes on,
        // since a child facing a full pipe would block and never exit. The inner `min` keeps the
        // subtraction from wrapping.
        const size_t room = kMaxGifsicleStderrBytes - std::min(out.size(), kMaxGifsicleStderrBytes);
        out.append(buf, std::min<size_t>(room, size_t(got)));
    }
    ::close(fd);
}

// Joins the lines into one message: "bad frame" and "giving up" on two lines become "bad frame |
// giving up".
std::string error_lines(std::string_view text) {
    std::string joined;
    std::string_view cursor = text;
    while (auto line = imaging::next_trimmed_line(cursor)) {
        if (!joined.empty()) joined += " | ";
        joined.append(*line);
    }
    return joined;
}

}  // namespace

// An unset variable leaves its field empty, and so does a failed read of the program's own link;
// `find_gifsicle` then skips that source.
GifsicleLookup process_gifsicle_lookup() {
    GifsicleLookup lookup;
    if (const char* v = std::getenv("MORVANE_GIFSICLE_BIN")) lookup.env_bin = v;
    if (const char* v = std::getenv("PATH")) lookup.path_var = v;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) lookup.exe_dir = exe.parent_path();
    return lookup;
}

// Tries the override, then the program's own folder, then PATH, and the first executable file
// wins. An override that names no executable falls through to the next source instead of failing.
std::expected<std::filesystem::path, std::string> find_gifsicle(const GifsicleLookup& lookup) {
    if (lookup.env_bin) {
        const std::string_view trimmed = imaging::trim_white_space(*lookup.env_bin);
        if (!trimmed.empty()) {
            std::filesystem::path p{std::string(trimmed)};
            if (is_executable_file(p)) return p;
        }
    }
    if (!lookup.exe_dir.empty()) {
        std::filesystem::path beside = lookup.exe_dir / "gifsicle";
        if (is_executable_file(beside)) return beside;
    }
    if (lookup.path_var) {
        std::string_view rest = *lookup.path_var;
        while (true) {
            const size_t colon = rest.find(':');
            // Without a colon the count is npos, which takes all that is left. "/usr/bin:bin:/opt"
            // tries /usr/bin/gifsicle, skips "bin", then tries /opt/gifsicle.
            const std::string_view entry = rest.substr(0, colon);
            // A relative entry would make the program depend on the working folder.
            if (!entry.empty() && entry.front() == '/') {
                std::filesystem::path p = std::filesystem::path(std::string(entry)) / "gifsicle";
                if (is_executable_file(p)) return p;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return std::unexpected(std::string("gifsicle binary not found"));
}

std::expected<void, std::string> run_gifsicle(std::span<const std::string> args, const imaging::CancelFlag& cancel,
                                              uint32_t timeout_s) {
    return run_gifsicle(process_gifsicle_lookup(), args, cancel, timeout_s);
}

std::expected<void, std::string> run_gifsicle(const GifsicleLookup& lookup, std::span<const std::string> args,
                                              const imaging::CancelFlag& cancel, uint32_t timeout_s) {
    if (imaging::cancel_requested(cancel)) return std::unexpected(std::string("cancelled"));
    auto program = find_gifsicle(lookup);
    if (!program) return std::unexpected(program.error());

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("failed to launch gifsicle: " + errno_text(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads as empty and standard output is discarded; only standard error comes
    // back through the pipe.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // File actions run in the order added, so this must follow the dup2: closing from 3 up first
    // could close the pipe end before it became descriptor 2.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited across exec, so the child is given an empty mask
    // and the default SIGPIPE action whatever this process has set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group, so that a kill reaches anything it started too: a survivor holding the
    // pipe would keep the reader waiting.
    posix_spawnattr_setpgroup(&attr, 0);
    // Each attribute above takes effect only if its flag is set here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    std::string program_text = program->native();
    argv.push_back(program_text.data());
    // `argv` needs writable, null-terminated strings, so it points into these copies; they must
    // stay alive and unchanged until the spawn returns.
    std::vector<std::string> copies(args.begin(), args.end());
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        // posix_spawn returns its error code instead of setting errno.
        return std::unexpected("failed to launch gifsicle: " + errno_text(spawned));
    }

    std::string captured;
    // Drained on its own thread while the loop below polls the child, so that much output cannot
    // stall it. `captured` belongs to the reader until the join.
    std::thread reader(read_stderr, fds[0], std::ref(captured));
    // Every return from here on must join the reader, as destroying a joinable thread ends the
    // process. The kill comes first: the reader stops only when the pipe's writers are gone.
    const auto kill_and_reap = [&] {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reader.join();
    };

    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(timeout_s);
    for (;;) {
        if (imaging::cancel_requested(cancel)) {
            kill_and_reap();
            return std::unexpected(std::string("cancelled"));
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            kill_and_reap();
            return std::unexpected("gifsicle timed out after " + std::to_string(timeout_s) + "s");
        }
        int status = 0;
        // WNOHANG gives 0 while the child still runs, which falls through to the sleep.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno != EINTR) {
            // Saved first, because the calls in `kill_and_reap` can overwrite errno.
            const int code = errno;
            kill_and_reap();
            return std::unexpected("failed waiting on gifsicle: " + errno_text(code));
        }
        if (done == pid) {
            // Joined before `captured` is read, so the text is complete and no longer being
            // written to.
            reader.join();
            // Death by a signal counts as failure too; on success the captured text is dropped.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            std::string text = error_lines(imaging::lossy_utf8(captured));
            if (text.empty()) text = "gifsicle exited with an error";
            return std::unexpected(std::move(text));
        }
        // This pause bounds how late an exit, a cancel or the timeout is noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

// gifsicle takes a leading "#" as a frame selection and "-" as an option, so "#1.gif" is passed as
// "./#1.gif", the same file.
std::string gifsicle_path_arg(const std::filesystem::path& path) {
    std::string text = path.native();
    if (!text.empty() && (text.front() == '#' || text.front() == '-')) text.insert(0, "./");
    return text;
}

// The process id separates running processes and the counter separates calls within one, across
// threads; relaxed order suffices because only uniqueness matters. In process 812 the second call
// with "preview" gives "preview-812-1.gif". Nothing is created on disk.
std::filesystem::path temp_gif_path(const std::filesystem::path& dir, std::string_view prefix) {
    static std::atomic<uint64_t> counter{0};
    const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    return dir / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".gif");
}

}  // namespace morvane::gif
