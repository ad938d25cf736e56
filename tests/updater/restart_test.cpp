// Restart after an update, with the two probe programs: v1 installs v2 over its own tree and execs
// the saved path, which now holds v2; a failed exec swaps v1 back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "release_archive.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using morvane::testing::file_entry;
using morvane::testing::read_text;
using morvane::testing::TempDir;
using morvane::testing::write_file;
using morvane::testing::write_tar_gz;

// Runs a probe program as a child process and checks both the line it prints and the tree it
// leaves. SetUp installs v1 and packs v2 into an archive; install_and_restart has v1 install that
// archive and exec its own path, so the captured output comes from whichever version ends up
// running. run collects that output until end of file, or gives an empty string if the pipe cannot
// be opened.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

class Restart : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(exe, v1, 0755);
        // The markers differ, "1" here and "2" in the archive, to show which tree ended up where.
        write_file(root / ".morvane-install", "1");
        write_tar_gz(archive, {file_entry("bin/morvane", v2, 0755), file_entry(".morvane-install", "2")});
    }
    std::string install_and_restart(const std::string& extra = "") {
        return run("'" + exe.string() + "' install '" + archive.string() + "' " + extra + " 2>&1");
    }

    const std::string v1 = read_text(MORVANE_RESTART_PROBE_V1);
    const std::string v2 = read_text(MORVANE_RESTART_PROBE_V2);
    TempDir dir;
    fs::path root = dir / "app";
    fs::path exe = root / "bin" / "morvane";
    fs::path archive = dir / "v2.tar.gz";
};

TEST_F(Restart, AnUpdatedV1RestartsAsV2WithNoInheritedDescriptor) {
    // Before the exec the probe opens /dev/null and both ends of a pipe; none of the three may
    // appear here.
    EXPECT_EQ(install_and_restart(), "version 2 fds 0,1,2\n");
    EXPECT_EQ(read_text(exe), v2);
    EXPECT_EQ(read_text(dir / "app.previous" / "bin" / "morvane"), v1);
}

TEST_F(Restart, AFailedExecRestoresV1) {
    EXPECT_EQ(install_and_restart("break"),
              "restart failed: cannot restart: Permission denied (os error 13); the previous version is back in place\n");
    EXPECT_EQ(read_text(exe), v1);
    EXPECT_EQ(read_text(root / ".morvane-install"), "1");
    // The rollback exchanges the trees, so v2 is kept as the previous one.
    EXPECT_EQ(read_text(dir / "app.previous" / ".morvane-install"), "2");
    EXPECT_FALSE(fs::exists(dir / "app.staging"));
}

}  // namespace
