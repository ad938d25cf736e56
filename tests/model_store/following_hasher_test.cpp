// The hash that follows a growing file: it must equal the digest of the file as it finally is, or
// give way (none) so that the download reads the file in full.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "download_fixture.hpp"
#include "models/following_hasher.hpp"

namespace morvane::models::testing {
namespace {

// Appends `bytes` in pieces, reporting each to the hasher as the download's writer does.
void append(const std::filesystem::path& path, std::string_view bytes, FollowingHasher& hasher, size_t piece = 70000) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        ASSERT_EQ(::write(fd, bytes.data() + at, n), static_cast<ssize_t>(n));
        hasher.written(std::filesystem::file_size(path));
    }
    ::close(fd);
}

TEST(FollowingHash, EqualsTheDigestOfTheWholeFile) {
    TempDir dir;
    const auto file = dir / "m.part";
    const std::string content = pattern_bytes(1000003);
    FollowingHasher hasher(file);
    hasher.start_fresh();
    append(file, content.substr(0, 400000), hasher);
    // A second attempt appends to the same file.
    hasher.continue_at(400000);
    append(file, content.substr(400000), hasher);
    EXPECT_EQ(hasher.digest(), std::optional<std::string>(sha256_hex(content)));
}

TEST(FollowingHash, HashesAPartialFileLeftByAnEarlierDownload) {
    TempDir dir;
    const auto file = dir / "m.part";
    const std::string content = pattern_bytes(600000);
    write_file(file, content.substr(0, 250000));
    FollowingHasher hasher(file);
    hasher.continue_at(250000);
    append(file, content.substr(250000), hasher);
    EXPECT_EQ(hasher.digest(), std::optional<std::string>(sha256_hex(content)));
}

TEST(FollowingHash, StartsOverWhenTheFileIsCutOrReplaced) {
    TempDir dir;
    const auto file = dir / "m.part";
    const std::string old_bytes = pattern_bytes(500000);
    const std::string content = pattern_bytes(300000) + "tail";
    FollowingHasher hasher(file);
    hasher.start_fresh();
    append(file, old_bytes, hasher);

    // Cut to 0 and written again (a whole-file answer to a range request).
    hasher.start_fresh();
    ::truncate(file.c_str(), 0);
    append(file, content, hasher);
    EXPECT_EQ(hasher.digest(), std::optional<std::string>(sha256_hex(content)));

    // Deleted and made anew with the same length as before: a different file, hashed again.
    std::filesystem::remove(file);
    write_file(file, content.substr(0, 1000));
    hasher.continue_at(1000);
    append(file, content.substr(1000), hasher);
    EXPECT_EQ(hasher.digest(), std::optional<std::string>(sha256_hex(content)));
}

TEST(FollowingHash, GivesWayWhenTheFileIsNotWhatWasWritten) {
    TempDir dir;
    const auto file = dir / "m.part";
    const std::string content = pattern_bytes(300000);
    {
        FollowingHasher hasher(file);
        hasher.start_fresh();
        append(file, content, hasher);
        write_file(dir / "other", "x");
        std::filesystem::rename(dir / "other", file);  // replaced after the last write
        EXPECT_FALSE(hasher.digest());
    }
    {
        FollowingHasher hasher(file);
        hasher.start_fresh();
        ::truncate(file.c_str(), 0);
        append(file, content, hasher);
        std::ofstream(file, std::ios::app) << "someone else's bytes";
        EXPECT_FALSE(hasher.digest());
    }
    {
        // Written bytes that are not in the file.
        FollowingHasher hasher(dir / "absent");
        hasher.start_fresh();
        hasher.written(10);
        EXPECT_FALSE(hasher.digest());
    }
}

}  // namespace
}  // namespace morvane::models::testing
