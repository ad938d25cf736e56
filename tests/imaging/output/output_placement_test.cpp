// unique_output_path on a real folder: the free-name sequence, folder creation, the overwrite
// replacement through a temporary file, failed writes that leave nothing behind, and racing writers.
#include "imaging/output/output_placement.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <barrier>
#include <csignal>
#include <set>
#include <thread>

#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Looks at one level only, so a file inside a subfolder does not show up. The set gives the names
// a fixed order, and a whole listing can be compared in one step whatever order the folder returns
// them in.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Follows symbolic links, so for a link this is the mode of the file it names. The mask drops the
// file type bits and keeps the permissions. If stat fails the test is marked failed and the zeroed
// struct yields 0.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

mode_t current_umask() {
    // The umask can only be read by setting it, so a throwaway 022 goes in and the old value is
    // put back at once. It belongs to the whole process: do not call this while another thread
    // creates files.
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
}

// Files may grow to `limit` bytes while this lives; a longer write fails with EFBIG instead of
// raising SIGXFSZ. Root is bound by it too, unlike folder permissions.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        // The signal is ignored before the limit drops, so no write can meet the low limit with
        // the default handler, which ends the process.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Starting from the old values keeps the hard limit. Only the soft limit is lowered, and a
        // process may raise that again without privileges, which the destructor relies on.
        rlimit next = old_;
        next.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &next);
    }
    // Undoes the constructor in reverse: the limit goes back first, while the signal is still
    // ignored.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// From k = 2 the number goes before the last extension only, so "archive.tar.gz" becomes
// "archive.tar-2.gz". A leading dot does not start an extension, a trailing slash is dropped, and
// a path without a file name gets the bare suffix as its name.
TEST(NumberedOutputPath, Table) {
    struct Case {
        std::string path;
        uint32_t k;
        std::string expected;
    };
    const Case cases[] = {
        {"photo.jpg", 1, "photo.jpg"},
        {"photo.jpg", 2, "photo-2.jpg"},
        {"photo.jpg", 9999, "photo-9999.jpg"},
        {"/pics/out", 2, "/pics/out-2"},
        {"dir/archive.tar.gz", 2, "dir/archive.tar-2.gz"},
        {".hidden", 3, ".hidden-3"},
        {"a/.hidden.png", 2, "a/.hidden-2.png"},
        {"a.", 2, "a-2."},
        {"dir/a.png/", 2, "dir/a-2.png"},
        {"dir/./a.png", 2, "dir/a-2.png"},
        {"/", 2, "/-2"},
        {"..", 2, "../-2"},
        {"", 2, "-2"},
        // Stem and extension are taken as text; the folder part keeps its bytes.
        {"d\xFE/ph\xFFoto.j\xC3g", 2, "d\xFE/ph\xEF\xBF\xBDoto-2.j\xEF\xBF\xBDg"},
    };
    // Compares the native strings because path equality works by elements and would accept a
    // doubled separator in the result.
    for (const Case& c : cases) EXPECT_EQ(numbered_output_path(c.path, c.k).native(), c.expected) << c.path << " " << c.k;
}

TEST(UniqueOutputPath, FreeNameSequence) {
    TempDir dir;
    const fs::path out = dir / "a.png";
    // The three calls build on each other: each one finds the files of the earlier calls and takes
    // the next number. The last argument is the overwrite flag.
    auto first = unique_output_path(out, Bytes{1}, false);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, out);
    auto second = unique_output_path(out, Bytes{2}, false);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, dir / "a-2.png");
    auto third = unique_output_path(out, Bytes{3, 3}, false);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, dir / "a-3.png");
    EXPECT_EQ(read_file(out), Bytes{1}) << "an existing file is never touched";
    EXPECT_EQ(read_file(dir / "a-2.png"), Bytes{2});
    EXPECT_EQ(read_file(dir / "a-3.png"), (Bytes{3, 3}));
    // A new file asks for 0644 and the umask takes bits away: 022 leaves 0644, 077 leaves 0600.
    EXPECT_EQ(mode_of(out), 0644 & ~current_umask());

    // A folder in the way of a numbered name counts as taken, like a file.
    write_file(dir / "b.png", Bytes{4});
    fs::create_directory(dir / "b-2.png");
    auto past_folder = unique_output_path(dir / "b.png", Bytes{5}, false);
    ASSERT_TRUE(past_folder) << past_folder.error();
    EXPECT_EQ(*past_folder, dir / "b-3.png");
}

TEST(UniqueOutputPath, CreatesMissingFolders) {
    TempDir dir;
    const fs::path out = dir / "new" / "deeper" / "x.webp";
    auto written = unique_output_path(out, Bytes{9, 8}, false);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(out), (Bytes{9, 8}));

    write_file(dir / "file", Bytes{1});
    // "file" is a regular file, so no folder can be made below it. The error names the folder that
    // failed, not the output file.
    auto blocked = unique_output_path(dir / "file" / "sub" / "x.png", Bytes{1}, false);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "cannot create " + (dir / "file" / "sub").string() + ": Not a directory");
}

TEST(UniqueOutputPath, OverwriteReplacesTheFileAndKeepsItsMode) {
    TempDir dir;
    const fs::path out = dir / "a.jpg";
    // The old content is longer than the new, so bytes left over from writing in place without
    // truncating would show.
    write_file(out, Bytes(100, 7));
    // Under the common umask 022 a new file would get 0644, so finding 0640 afterwards means the
    // mode came from the old file.
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    auto written = unique_output_path(out, Bytes{1, 2, 3}, true);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, out);
    EXPECT_EQ(read_file(out), (Bytes{1, 2, 3}));
    EXPECT_EQ(mode_of(out), 0640u);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.jpg"})) << "no temporary file left";

    // A new file through the overwrite path gets the usual mode.
    auto fresh = unique_output_path(dir / "b.jpg", Bytes{5}, true);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(mode_of(dir / "b.jpg"), 0644 & ~current_umask());
}

TEST(UniqueOutputPath, OverwriteThroughALinkReplacesTheFileItNames) {
    TempDir dir;
    fs::create_directory(dir / "real");
    write_file(dir / "real" / "a.png", Bytes{1});
    fs::create_symlink(dir / "real" / "a.png", dir / "link.png");
    auto written = unique_output_path(dir / "link.png", Bytes{2}, true);
    ASSERT_TRUE(written) << written.error();
    // Renaming onto the link itself would put a regular file in its place and leave real/a.png
    // with its old byte.
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_EQ(read_file(dir / "real" / "a.png"), Bytes{2});
    EXPECT_EQ(names_in(dir / "real"), (std::set<std::string>{"a.png"}));
}

TEST(UniqueOutputPath, FailedWritesLeaveNothingBehind) {
    TempDir dir;
    const fs::path out = dir / "a.png";
    write_file(out, Bytes(10, 1));
    // Sixteen times the limit set below, so the write cannot complete and the cleanup has
    // something to do.
    const Bytes big(64 * 1024, 2);
    {
        // The limit holds for the whole process, so it is confined to this block and lifted before
        // the folder is checked.
        FileSizeLimit limit(4096);
        // a.png exists, so the write that fails is the one to a-2.png, and the error names that
        // candidate.
        auto next = unique_output_path(out, big, false);
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error(), "cannot write " + (dir / "a-2.png").string() + ": File too large");

        auto fresh = unique_output_path(dir / "new.png", big, false);
        ASSERT_FALSE(fresh);
        EXPECT_EQ(fresh.error(), "cannot write " + (dir / "new.png").string() + ": File too large");

        // The bytes go to a temporary file first, yet the error names the output the caller asked
        // for.
        auto replaced = unique_output_path(out, big, true);
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), "cannot write " + out.string() + ": File too large");
    }
    EXPECT_EQ(read_file(out), Bytes(10, 1)) << "the old file survives a failed overwrite";
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.png"})) << "no partial or temporary file";
}

TEST(UniqueOutputPath, RefusesAFolderANulOrNothingBeforeMakingOrWritingAnything) {
    TempDir dir;
    fs::create_directory(dir / "odir");
    fs::create_directory_symlink(dir / "odir", dir / "olink");
    // Built by count, because a string made from the literal "\0" would stop at the NUL and be
    // empty.
    const std::string nul(1, '\0');
    struct Case {
        fs::path output;
        std::string error;
    };
    const std::vector<Case> cases = {
        {dir / "odir", "output path is a folder: " + (dir / "odir").string()},
        {dir / "olink", "output path is a folder: " + (dir / "olink").string()},
        {"/", "output path is a folder: /"},
        // Numbered or replaced, this would write "-2" or a temporary file in the working folder.
        {"", "output path is empty"},
        // Cut at the NUL this would make the folder "new" and write the file "x".
        {(dir / "new" / "x").string() + nul + ".png", std::string(kPathHasNul)},
    };
    for (const Case& c : cases) {
        // Both modes must refuse with the same text, so the checks have to come before the two
        // ways of writing part.
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(c.output.string() + (overwrite ? " (overwrite)" : ""));
            auto written = unique_output_path(c.output, Bytes{1}, overwrite);
            ASSERT_FALSE(written) << *written;
            EXPECT_EQ(written.error(), c.error);
        }
    }
    // A folder "new" in this listing would mean the NUL case had got as far as creating folders.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"odir", "olink"}));
    EXPECT_TRUE(fs::is_empty(dir / "odir"));
    // "/-2" is the name that numbering gives for "/", as the table above shows.
    EXPECT_FALSE(fs::exists("/-2"));
}

TEST(CheckRequestPaths, RefusalsInTheirOrder) {
    TempDir dir;
    write_file(dir / "in.png", Bytes{1});
    fs::create_directory(dir / "odir");
    const std::string nul(1, '\0');
    const fs::path in = dir / "in.png";
    struct Case {
        const char* label;
        fs::path input, output;
        std::string expected;  // "ok" when both paths may be used
    };
    // The order shows where two rules apply: a NUL in the input together with a folder as output
    // reports the NUL. The source is spelled with an extra "." so that comparing the raw text
    // would miss it.
    const std::vector<Case> cases = {
        {"usable", in, dir / "out.jpg", "ok"},
        {"NUL in the input", in.string() + nul, dir / "out.jpg", std::string(kPathHasNul)},
        {"NUL in the output", in, (dir / "out.jpg").string() + nul, std::string(kPathHasNul)},
        {"NUL before a folder output", in.string() + nul, dir / "odir", std::string(kPathHasNul)},
        {"the source itself", in, dir / "." / "in.png", "refusing to overwrite the source image"},
        {"a folder", in, dir / "odir", "output path is a folder: " + (dir / "odir").string()},
        {"an empty output", in, "", "output path is empty"},
    };
    for (const Case& c : cases) {
        const auto checked = check_request_paths(c.input, c.output);
        EXPECT_EQ(checked ? std::string("ok") : checked.error(), c.expected) << c.label;
    }
}

TEST(UniqueOutputPath, AllCandidatesTaken) {
    TempDir dir;
    const fs::path out = dir / "a.png";
    // Starts at 1, so a.png itself is taken too, and runs to a-9999.png, the last candidate tried.
    for (uint32_t k = 1; k <= 9999; ++k) write_file(numbered_output_path(out, k), {});
    auto written = unique_output_path(out, Bytes{1}, false);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "cannot find an available output filename for " + out.string());
    EXPECT_TRUE(read_file(dir / "a-9999.png").empty());
}

TEST(UniqueOutputPath, RacingWritersGetDistinctNames) {
    TempDir dir;
    const fs::path out = dir / "race.png";
    constexpr int kWriters = 8;
    // Sized up front so that each thread writes only its own slot and no lock is needed.
    std::vector<fs::path> got(kWriters);
    std::barrier start(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back([&, i] {
            // Holds every thread until all eight have arrived, so that the calls overlap and
            // compete for the same names.
            start.arrive_and_wait();
            auto r = unique_output_path(out, Bytes(1000, uint8_t(i)), false);
            // A failed call leaves its slot empty, which the check after the joins reports with
            // the writer's index.
            if (r) got[i] = *r;
        });
    for (auto& t : threads) t.join();
    std::set<fs::path> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), size_t{kWriters});
    for (int i = 0; i < kWriters; ++i) {
        ASSERT_FALSE(got[i].empty()) << i;
        EXPECT_EQ(read_file(got[i]), Bytes(1000, uint8_t(i))) << "each file holds its own writer's bytes";
    }
    // Distinct names are not enough: the eight must be race.png and race-2.png to race-8.png, so a
    // writer that loses a name moves on by one without leaving gaps.
    std::set<fs::path> expected;
    for (uint32_t k = 1; k <= kWriters; ++k) expected.insert(numbered_output_path(out, k));
    EXPECT_EQ(distinct, expected);
}

}  // namespace
}  // namespace morvane::imaging
