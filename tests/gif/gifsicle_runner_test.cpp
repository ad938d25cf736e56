// The re-encoder runner on stand-in programs: error text, time-out, cancel, the program look-up
// and what the child inherits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gif/gifsicle_runner.hpp"
#include "gif_test_support.hpp"
#include "support/temp_dir.hpp"

namespace morvane::gif {
namespace {

namespace fs = std::filesystem;
using morvane::testing::TempDir;
using testing::write_script;

GifsicleLookup only(const fs::path& program) { return GifsicleLookup{program.string(), {}, std::nullopt}; }

std::expected<void, std::string> run(const fs::path& program, const imaging::CancelFlag& cancel = {},
                                     uint32_t timeout_s = 30) {
    const std::vector<std::string> args{"--version"};
    return run_gifsicle(only(program), args, cancel, timeout_s);
}

// Signal 0 delivers nothing and only asks whether the pid exists. A killed child that has not been
// waited for still exists, so true means the runner's direct child was reaped as well as killed. A
// missing or empty file leaves pid at 0 and gives false; without the `pid > 0` check, `kill(0, 0)`
// would ask about this process's own group.
bool process_gone(const fs::path& pid_file) {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(GifsicleRunner, ReportsExitStatusAndStandardError) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string body;
        std::string error;  // empty: success
    };
    // In the second case the script writes a padded line, a blank one, a line with a leading tab
    // and a trailing CR, and one of spaces. The blank ones drop out and the other two are joined
    // with " | ". When nothing is left after trimming, the fixed message stands in, the same for
    // an exit code as for a signal.
    const Case cases[] = {
        {"success", "exit 0\n", ""},
        {"lines trimmed and joined", "printf '  first line  \\n\\n\\t second\\r\\n   \\n' >&2\nexit 1\n",
         "first line | second"},
        {"silent failure", "exit 3\n", "gifsicle exited with an error"},
        {"white space only", "printf ' \\n \\n' >&2\nexit 1\n", "gifsicle exited with an error"},
        {"killed by a signal", "kill -9 $$\n", "gifsicle exited with an error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = run(write_script(dir / "stand-in", c.body));
        if (c.error.empty())
            EXPECT_TRUE(ran.has_value()) << ran.error();
        else
            EXPECT_EQ(ran.error(), c.error);
    }
}

TEST(GifsicleRunner, KeepsAtMost64KilobytesOfStandardError) {
    TempDir dir;
    // The output has no line break, so trimming and joining leave its length alone and the error
    // must be exactly the limit long. 300000 bytes also overfill a default Linux pipe: if the
    // runner kept the pipe open but stopped reading at its limit, the script would block until the
    // time-out.
    const fs::path program = write_script(dir / "stand-in", "head -c 300000 /dev/zero | tr '\\0' 'x' >&2\nexit 1\n");
    auto ran = run(program);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), std::string(kMaxGifsicleStderrBytes, 'x'));
}

TEST(GifsicleRunner, TimeOutKillsTheChild) {
    TempDir dir;
    // `exec` keeps the shell's pid, so the number written to the file is that of the sleeping
    // process itself.
    const fs::path program = write_script(dir / "stand-in", "echo $$ > '" + (dir / "pid").string() + "'\nexec sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    auto ran = run(program, {}, 1);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), "gifsicle timed out after 1s");
    // Five seconds leaves slack over the 1 s limit on a busy machine, yet is far below the 30 s
    // sleep, so passing shows the run did not wait for the child to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(process_gone(dir / "pid"));
}

TEST(GifsicleRunner, CancelStopsTheChildWithin100Milliseconds) {
    TempDir dir;
    // The script's own child keeps the pipe open too: the whole group goes.
    const fs::path program =
        write_script(dir / "stand-in", "echo $$ > '" + (dir / "pid").string() + "'\nsleep 30\nexit 0\n");
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    std::chrono::steady_clock::time_point set_at;
    std::thread canceller([&] {
        while (!fs::exists(dir / "pid")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The shell creates the pid file before `echo` writes to it, so the pause lets the number
        // land and `sleep` start before the flag is raised.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        set_at = std::chrono::steady_clock::now();
        flag->store(true);
    });
    auto ran = run(program, flag);
    const auto ended = std::chrono::steady_clock::now();
    // `ended` is taken before the join so the thread's own ending is not counted, and `set_at` is
    // read only after it, when the other thread can no longer be writing it.
    canceller.join();
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), "cancelled");
    EXPECT_LT(ended - set_at, std::chrono::milliseconds(100));
    EXPECT_TRUE(process_gone(dir / "pid"));
}

TEST(GifsicleRunner, AFlagSetBeforehandStartsNothing) {
    TempDir dir;
    const fs::path program = write_script(dir / "stand-in", "touch '" + (dir / "ran").string() + "'\n");
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    flag->store(true);
    EXPECT_EQ(run(program, flag).error(), "cancelled");
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(GifsicleRunner, TheChildHoldsOnlyDescriptorsZeroToTwo) {
    TempDir dir;
    // A descriptor this process left inheritable, as a library might.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    const fs::path listing = dir / "fds";
    // `exec` makes `ls` the runner's direct child, so /proc/self/fd shows what was inherited. The
    // redirection replaces descriptor 1, which is why the loop checks nothing about it.
    const fs::path program = write_script(dir / "stand-in", "exec ls -l /proc/self/fd > '" + listing.string() + "'\n");
    auto ran = run(program);
    ::close(stray);
    ASSERT_TRUE(ran.has_value()) << ran.error();
    std::ifstream in(listing);
    std::string line;
    std::vector<int> fds;
    while (std::getline(in, line)) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        // The search starts just before the arrow's own leading space, so it stops at the space in
        // front of the name: "... 00:00 3 -> /proc/7/fd" yields "3". The "total" line has no arrow
        // and was skipped above.
        const auto name_start = line.rfind(' ', arrow - 1) + 1;
        const int fd = std::stoi(line.substr(name_start, arrow - name_start));
        const std::string target = line.substr(arrow + 4);
        if (fd == 0) {
            EXPECT_EQ(target, "/dev/null");
        } else if (fd == 2) {
            EXPECT_TRUE(target.starts_with("pipe:")) << target;
        } else if (fd > 2) {
            // Anything above 2 may only be ls's own listing of the folder.
            EXPECT_TRUE(target.starts_with("/proc/")) << fd << " -> " << target;
        }
        fds.push_back(fd);
    }
    // Descriptors 0, 1 and 2, plus at most the one `ls` opens to read the folder.
    EXPECT_GE(fds.size(), 3u);
    EXPECT_LE(fds.size(), 4u);
}

TEST(GifsicleRunner, FindsTheProgramInTheLookUpOrder) {
    TempDir dir;
    const fs::path env_prog = write_script(dir / "env-gifsicle", "exit 0\n");
    fs::create_directories(dir / "exe");
    const fs::path beside = write_script(dir / "exe" / "gifsicle", "exit 0\n");
    fs::create_directories(dir / "path-b");
    const fs::path on_path = write_script(dir / "path-b" / "gifsicle", "exit 0\n");
    fs::create_symlink(env_prog, dir / "link-gifsicle");
    { std::ofstream(dir / "plain-file") << "not executable"; }
    fs::create_directories(dir / "bin");
    write_script(dir / "bin" / "gifsicle", "exit 0\n");
    // path-a is never created, so the search must pass over a missing folder to reach path-b. The
    // later cases also use it as the executable's folder, so that nothing is found there.
    const std::string path_var = "bin:" + (dir / "path-a").string() + ":" + (dir / "path-b").string();

    struct Case {
        const char* name;
        GifsicleLookup lookup;
        std::optional<fs::path> want;
    };
    // Each look-up lists the environment value, the executable's folder and PATH, in the order
    // they are tried. An unusable value falls through to the next source. A folder usually has its
    // execute bit set, so that bit alone can't mark a program. A link is returned under its own
    // path, not its target's.
    const Case cases[] = {
        {"environment, trimmed", {"  " + env_prog.string() + "\n", dir / "exe", path_var}, env_prog},
        {"environment through a link", {(dir / "link-gifsicle").string(), {}, std::nullopt}, dir / "link-gifsicle"},
        {"environment names a folder", {dir.path().string(), dir / "exe", path_var}, beside},
        {"environment names a plain file", {(dir / "plain-file").string(), dir / "exe", path_var}, beside},
        {"environment blank", {"   ", dir / "exe", path_var}, beside},
        {"beside the executable", {std::nullopt, dir / "exe", path_var}, beside},
        {"on PATH, relative entries skipped", {std::nullopt, dir / "path-a", path_var}, on_path},
        {"nowhere", {std::nullopt, dir / "path-a", "bin:relative"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = find_gifsicle(c.lookup);
        // `value_or` turns a failed look-up into an empty path, so it shows up as a mismatch
        // instead of a read of a value that isn't there.
        if (c.want)
            EXPECT_EQ(found.value_or(""), *c.want);
        else
            EXPECT_EQ(found.error(), "gifsicle binary not found");
    }
    EXPECT_EQ(run_gifsicle(GifsicleLookup{}, std::vector<std::string>{}, {}, 5).error(), "gifsicle binary not found");
}

TEST(GifsicleRunner, TemporaryNamesNeverRepeat) {
    // Both calls share the folder, prefix and process id, so only what follows the last dash can
    // tell the names apart.
    const fs::path a = temp_gif_path("/w", "gif-out"), b = temp_gif_path("/w", "gif-out");
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.filename().string().starts_with("gif-out-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(a.extension(), ".gif");
}

}  // namespace
}  // namespace morvane::gif
