// Installing release archives over a temporary install tree: the tree check, hostile archives, the
// library check, the swap with its one previous generation, and the lock.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "release_archive.hpp"
#include "support/temp_dir.hpp"
#include "updater/install.hpp"

namespace {

namespace fs = std::filesystem;
using morvane::testing::ArchiveEntry;
using morvane::testing::file_entry;
using morvane::testing::read_text;
using morvane::testing::snapshot;
using morvane::testing::TempDir;
using morvane::testing::write_file;
using morvane::testing::write_tar_gz;
using namespace morvane::updater;
using Kind = ArchiveEntry::Kind;

/// A real program that starts here: what the staged executable's library check needs.
const std::string& runnable_program() {
    static const std::string bytes = read_text("/bin/true");
    return bytes;
}

ArchiveVerifier accept_all() {
    return [](const fs::path&) -> std::expected<void, std::string> { return {}; };
}

InstallLimits entry_limit(uint64_t entries) {
    InstallLimits limits;
    limits.max_entries = entries;
    return limits;
}

InstallLimits byte_limit(uint64_t bytes) {
    InstallLimits limits;
    limits.max_bytes = bytes;
    return limits;
}

std::string refused(const std::string& why) { return std::string(kArchiveRefusedPrefix) + why; }

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(exe, "version 1", 0755);
        write_file(root / ".morvane-install", "");
        write_file(root / "LICENSE", "old licence");
        write_file(root / "lib" / "libold.so", "old library");
    }

    static std::vector<ArchiveEntry> release_tree(const std::string& licence) {
        return {file_entry("bin/morvane", runnable_program(), 0755), file_entry(".morvane-install", ""),
                file_entry("LICENSE", licence)};
    }

    /// Nothing changed: the running tree as it was, no staging folder, no previous tree.
    void expect_untouched(const std::map<std::string, std::string>& before) {
        EXPECT_EQ(snapshot(root), before);
        EXPECT_FALSE(fs::exists(dir / "app.staging"));
        EXPECT_FALSE(fs::exists(dir / "app.previous"));
    }

    TempDir dir;
    fs::path root = dir / "app";
    fs::path exe = root / "bin" / "morvane";
    fs::path archive = dir / "update.tar.gz";
};

TEST(CheckSelfUpdate, OnlyAMarkedTreeRunningFromItsBinFolderUpdates) {
    TempDir dir;
    write_file(dir / "app" / "bin" / "morvane", "x", 0755);
    write_file(dir / "app" / ".morvane-install", "");
    write_file(dir / "build" / "bin" / "morvane", "x", 0755);   // a build folder: no marker
    write_file(dir / "flat" / "morvane", "x", 0755);
    write_file(dir / "flat" / ".morvane-install", "");
    write_file(dir / "folder-marker" / "bin" / "morvane", "x", 0755);
    fs::create_directories(dir / "folder-marker" / ".morvane-install");

    struct Case {
        fs::path exe;
        std::string why;   ///< empty: may update
    };
    const Case cases[] = {
        {dir / "app" / "bin" / "morvane", ""},
        {"", "the path of its executable is unknown"},
        {"bin/morvane", "the path of its executable is unknown"},
        {dir / "build" / "bin" / "morvane",
         (dir / "build").string() + " has no .morvane-install (a build folder or a system package updates by other means)"},
        {dir / "folder-marker" / "bin" / "morvane",
         (dir / "folder-marker").string() +
             " has no .morvane-install (a build folder or a system package updates by other means)"},
        {dir / "flat" / "morvane", (dir / "flat" / "morvane").string() + " is not in the bin folder of an install tree"},
        {dir / "app" / "bin" / "gone", (dir / "app" / "bin" / "gone").string() + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe.string());
        auto target = check_self_update(c.exe);
        if (c.why.empty()) {
            ASSERT_TRUE(target) << target.error();
            EXPECT_EQ(target->root, dir / "app");
            EXPECT_EQ(target->executable, fs::path("bin/morvane"));
        } else {
            ASSERT_FALSE(target);
            EXPECT_EQ(target.error(), std::string(kCannotUpdatePrefix) + c.why);
        }
    }
}

// Permission bits do not stop root, so the parent is made read-only for real: a read-only bind
// mount in a mount namespace of a child process.
TEST(CheckSelfUpdate, AReadOnlyParentCannotUpdate) {
    TempDir dir;
    const fs::path parent = dir / "opt";
    const fs::path exe = parent / "app" / "bin" / "morvane";
    write_file(exe, "x", 0755);
    write_file(parent / "app" / ".morvane-install", "");
    ASSERT_TRUE(check_self_update(exe));

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        if (::geteuid() != 0) {
            fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
        } else if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   ::mount(parent.c_str(), parent.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                   ::mount(nullptr, parent.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::_exit(77);
        }
        auto target = check_self_update(exe);
        const std::string text = target ? "updatable" : target.error();
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::permissions(parent, fs::perms::owner_all);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "running as root without the right to make a mount namespace, and permission bits do not stop root";
    EXPECT_THAT(text, ::testing::StartsWith(std::string(kCannotUpdatePrefix) + "cannot write to " + parent.string() + ": "));
}

TEST_F(Install, HostileArchivesAreRefusedAndChangeNothing) {
    const auto good = release_tree("new licence");
    auto with = [&](std::vector<ArchiveEntry> extra) {
        std::vector<ArchiveEntry> entries = good;   // good files first: the refusal comes mid-way
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    struct Case {
        const char* label;
        std::vector<ArchiveEntry> entries;
        std::string error;
        InstallLimits limits{};
    };
    const Case cases[] = {
        {"absolute path", with({file_entry("/tmp/morvane-evil", "x")}), refused("\"/tmp/morvane-evil\" is an absolute path")},
        {"dot-dot", with({file_entry("lib/../../evil", "x")}), refused("\"lib/../../evil\" leaves the install folder")},
        {"symbolic link", with({{"lib/libc.so.6", "", 0777, Kind::Symlink, "/lib/x86_64-linux-gnu/libc.so.6"}}),
         refused("\"lib/libc.so.6\" is a link")},
        {"hard link", with({{"LICENSE2", "", 0644, Kind::Hardlink, "LICENSE"}}), refused("\"LICENSE2\" is a link")},
        {"device", with({{"dev/null", "", 0666, Kind::CharDevice, ""}}),
         refused("\"dev/null\" is not a regular file or folder")},
        {"fifo", with({{"pipe", "", 0644, Kind::Fifo, ""}}), refused("\"pipe\" is not a regular file or folder")},
        {"setuid",
         {file_entry(".morvane-install", ""), file_entry("bin/morvane", runnable_program(), 04755)},
         refused("\"bin/morvane\" has the setuid or setgid bit")},
        {"setgid folder", with({{"share", "", 02755, Kind::Folder, ""}}), refused("\"share/\" has the setuid or setgid bit")},
        {"too many entries", with({file_entry("a", ""), file_entry("b", "")}), refused("it has more than 4 entries"),
         entry_limit(4)},
        {"too many bytes", good, refused("it unpacks to more than 1000 bytes"), byte_limit(1000)},
        {"twice", with({file_entry("LICENSE", "again")}), refused("\"LICENSE\" appears twice")},
        {"through a file", with({file_entry("LICENSE/x", "x")}), refused("\"LICENSE/x\" goes through a file")},
        {"no marker", {file_entry("bin/morvane", runnable_program(), 0755)}, refused("it has no .morvane-install")},
        {"no program", {file_entry(".morvane-install", ""), file_entry("LICENSE", "x")}, refused("it has no program bin/morvane")},
        {"program not executable", {file_entry(".morvane-install", ""), file_entry("bin/morvane", runnable_program(), 0644)},
         refused("it has no program bin/morvane")},
        {"not a Linux program", {file_entry(".morvane-install", ""), file_entry("bin/morvane", "#!/bin/sh\nexit 0\n", 0755)},
         "the update's morvane is not a Linux x86-64 program"},
    };
    const auto before = snapshot(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_tar_gz(archive, c.entries);
        InstallOptions options;
        options.limits = c.limits;
        auto installed = install_update(exe, archive, accept_all(), options);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), c.error);
        expect_untouched(before);
        EXPECT_FALSE(fs::exists("/tmp/morvane-evil"));
        EXPECT_FALSE(fs::exists(dir / "evil"));
    }
}

TEST_F(Install, DamagedArchivesAndRefusedSignaturesChangeNothing) {
    const auto before = snapshot(root);
    write_file(archive, "this is no gzip stream");
    auto damaged = install_update(exe, archive, accept_all());
    ASSERT_FALSE(damaged);
    EXPECT_THAT(damaged.error(), ::testing::StartsWith("the update archive cannot be read: "));
    expect_untouched(before);

    // Cut short in the middle of a file.
    write_tar_gz(archive, release_tree(std::string(200'000, 'x')));
    std::string bytes = read_text(archive);
    write_file(archive, bytes.substr(0, bytes.size() / 2));
    auto truncated = install_update(exe, archive, accept_all());
    ASSERT_FALSE(truncated);
    EXPECT_THAT(truncated.error(), ::testing::StartsWith("the update archive cannot be read: "));
    expect_untouched(before);

    // The stand-in verifier sees the very bytes that would be unpacked, and its word is final.
    write_tar_gz(archive, release_tree("new licence"));
    std::string seen;
    auto refused_signature = install_update(exe, archive, [&](const fs::path& file) -> std::expected<void, std::string> {
        seen = read_text(file);
        return std::unexpected(std::string("the update's signature does not verify"));
    });
    ASSERT_FALSE(refused_signature);
    EXPECT_EQ(refused_signature.error(), "the update's signature does not verify");
    EXPECT_EQ(seen, read_text(archive));
    expect_untouched(before);

    auto no_check = install_update(exe, archive, nullptr);
    ASSERT_FALSE(no_check);
    EXPECT_EQ(no_check.error(), "the downloaded update has no signature check");
    expect_untouched(before);
}

TEST_F(Install, NoMarkerRefusesBeforeTheArchiveIsRead) {
    fs::remove(root / ".morvane-install");
    write_tar_gz(archive, release_tree("new licence"));
    bool verified = false;
    auto installed = install_update(exe, archive, [&](const fs::path&) -> std::expected<void, std::string> {
        verified = true;
        return {};
    });
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), ::testing::StartsWith(std::string(kCannotUpdatePrefix)));
    EXPECT_FALSE(verified);
    EXPECT_EQ(read_text(exe), "version 1");
}

TEST_F(Install, SwapsTheNewTreeInAndKeepsOnePreviousGeneration) {
    for (bool two_renames : {false, true}) {
        SCOPED_TRACE(two_renames ? "two renames" : "exchange");
        TempDir scratch;
        const fs::path app = scratch / "app";
        write_file(app / "bin" / "morvane", "version 1", 0755);
        write_file(app / ".morvane-install", "");
        write_file(app / "LICENSE", "old licence");
        write_file(scratch / "app.staging" / "junk", "left by a cut-off install");
        InstallOptions options;
        options.force_two_renames = two_renames;

        // Files before (or without) their folders, "./" names, odd modes.
        std::vector<ArchiveEntry> v2 = {
            file_entry("./bin/morvane", runnable_program(), 0700),
            file_entry("./share/applications/app.morvane.desktop", "[Desktop Entry]\n", 0600),
            {"./share", "", 0700, Kind::Folder, ""},
            file_entry("./.morvane-install", ""),
            file_entry("./LICENSE", "licence 2"),
        };
        write_tar_gz(scratch / "v2.tar.gz", v2);
        auto installed = install_update(app / "bin" / "morvane", scratch / "v2.tar.gz", accept_all(), options);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(installed->root, app);
        EXPECT_EQ(installed->previous, scratch / "app.previous");
        EXPECT_EQ(read_text(app / "bin" / "morvane"), runnable_program());
        EXPECT_EQ(read_text(app / "LICENSE"), "licence 2");
        EXPECT_EQ(fs::status(app / "bin" / "morvane").permissions(), static_cast<fs::perms>(0755));
        EXPECT_EQ(fs::status(app / "share" / "applications" / "app.morvane.desktop").permissions(),
                  static_cast<fs::perms>(0644));
        EXPECT_EQ(fs::status(app / "share").permissions(), static_cast<fs::perms>(0755));
        EXPECT_EQ(read_text(scratch / "app.previous" / "bin" / "morvane"), "version 1");
        EXPECT_FALSE(fs::exists(scratch / "app.staging"));

        // One generation: the next install replaces the previous tree.
        write_tar_gz(scratch / "v3.tar.gz", release_tree("licence 3"));
        auto again = install_update(app / "bin" / "morvane", scratch / "v3.tar.gz", accept_all(), options);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(read_text(app / "LICENSE"), "licence 3");
        EXPECT_EQ(read_text(scratch / "app.previous" / "LICENSE"), "licence 2");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(scratch.path())) names.push_back(e.path().filename().string());
        EXPECT_THAT(names, ::testing::UnorderedElementsAre("app", "app.previous", "v2.tar.gz", "v3.tar.gz"));

        // A failed restart swaps back; the failed tree becomes the previous one.
        ASSERT_TRUE(restore_previous(*again));
        EXPECT_EQ(read_text(app / "LICENSE"), "licence 2");
        EXPECT_EQ(read_text(scratch / "app.previous" / "LICENSE"), "licence 3");
    }
}

// The archive as the release script makes it with GNU tar and gzip (names without "./", GNU
// format, owner 0), not only as the tests' own writer does.
TEST_F(Install, AnArchiveMadeByGnuTarAsTheReleaseScriptDoesInstalls) {
    write_file(exe, "version 1", 0755);
    write_file(root / ".morvane-install", "");
    const fs::path tree = dir / "release-tree";
    write_file(tree / "bin" / "morvane", runnable_program(), 0755);
    write_file(tree / "lib" / "libexample.so.1", "library", 0644);
    write_file(tree / "share" / "applications" / "app.morvane.desktop", "[Desktop Entry]\n", 0644);
    write_file(tree / "LICENSE", "licence from tar", 0644);
    write_file(tree / ".morvane-install", "", 0644);
    const std::string command = "tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@1700000000 --format=gnu -C '" +
                                tree.string() + "' -cf - .morvane-install LICENSE bin lib share | gzip -n -9 > '" + archive.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto installed = install_update(exe, archive, accept_all());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_text(root / "LICENSE"), "licence from tar");
    EXPECT_EQ(read_text(root / "lib" / "libexample.so.1"), "library");
    EXPECT_EQ(read_text(exe), runnable_program());
    EXPECT_EQ(fs::status(exe).permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(read_text(dir / "app.previous" / "bin" / "morvane"), "version 1");
}

TEST_F(Install, AnUpdateNeedingAMissingLibraryNamesItAndChangesNothing) {
    const std::string program = read_text(MORVANE_PROBE_NEEDS_DEP_BIN);
    const std::string library = read_text(MORVANE_PROBE_DEP_LIB);
    const auto before = snapshot(root);
    write_tar_gz(archive, {file_entry(".morvane-install", ""), file_entry("bin/morvane", program, 0755)});
    auto installed = install_update(exe, archive, accept_all());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the update needs libraries missing on this system: libmorvane_probe_dep.so.1");
    expect_untouched(before);

    // Shipped in the tree's lib folder, the RPATH $ORIGIN/../lib finds it.
    write_tar_gz(archive, {file_entry(".morvane-install", ""), file_entry("bin/morvane", program, 0755),
                           file_entry("lib/libmorvane_probe_dep.so.1", library, 0755)});
    auto with_library = install_update(exe, archive, accept_all());
    ASSERT_TRUE(with_library) << with_library.error();
}

TEST_F(Install, ASecondInstallWaitsForTheLock) {
    write_tar_gz(archive, release_tree("new licence"));
    // Another install holds the tree.
    int held = ::open((root / ".morvane-install").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    std::atomic<int> finished{0};
    std::vector<std::expected<InstalledUpdate, std::string>> results(2, std::unexpected(std::string("not run")));
    std::vector<std::thread> installs;
    for (int i = 0; i < 2; ++i)
        installs.emplace_back([&, i] {
            results[i] = install_update(exe, archive, accept_all());
            ++finished;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(finished.load(), 0);
    EXPECT_EQ(read_text(exe), "version 1");
    ::close(held);
    for (auto& t : installs) t.join();

    // One after the other: the second locks the tree the first swapped in.
    for (const auto& r : results) EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(root / "LICENSE"), "new licence");
    EXPECT_EQ(read_text(dir / "app.previous" / "LICENSE"), "new licence");
    EXPECT_FALSE(fs::exists(dir / "app.staging"));
}

}  // namespace
