// Frame-delay lists, byte concatenation, path and name lists, path-key collection and the folder
// listing step.
#include "imaging/helpers/list_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/temp_dir.hpp"

namespace morvane::imaging {

void PrintTo(const FrameDelay& f, std::ostream* os) { *os << "(" << f.frame << ", " << f.delay_cs << ")"; }

namespace {

namespace fs = std::filesystem;
using Frames = std::vector<FrameDelay>;
using Delays = std::vector<uint16_t>;

// The native text is compared, so blanks, non-ASCII letters and the empty string must come through
// unchanged, and the empty one keeps its place.
TEST(ListHelpers, ToPathBufsKeepsOrder) {
    const std::vector<std::string> texts = {"b.gif", "/tmp/a b/\u00e9.gif", ""};
    const std::vector<fs::path> paths = to_path_bufs(texts);
    ASSERT_EQ(paths.size(), 3u);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(paths[i].native(), texts[i]);
}

TEST(ListHelpers, BtreeValuesToBytesConcatenatesInKeyOrder) {
    // The keys go in unsorted; the bytes must come out in the order 2, 7, 40, 300, and the empty
    // value of 40 adds nothing.
    std::map<uint16_t, std::vector<uint8_t>> map;
    map[300] = {3, 3};
    map[2] = {1};
    map[40] = {};
    map[7] = {2, 2, 2};
    EXPECT_EQ(btree_values_to_bytes(map), (std::vector<uint8_t>{1, 2, 2, 2, 3, 3}));
    EXPECT_TRUE(btree_values_to_bytes(std::map<std::string, std::vector<uint8_t>>{}).empty());
}

TEST(ListHelpers, ClampFrameDelaysRaisesShortDelaysToTwo) {
    // The second argument is the number of the first frame and the rest count up from it. Delays 0
    // and 1 become 2, while 2 and above stay as they are.
    EXPECT_EQ(clamp_frame_delays(Delays{0, 1, 2, 3}, 5), (Frames{{5, 2}, {6, 2}, {7, 2}, {8, 3}}));
    EXPECT_EQ(clamp_frame_delays(Delays{65535, 10}, 0), (Frames{{0, 65535}, {1, 10}}));
    EXPECT_TRUE(clamp_frame_delays(Delays{}, 9).empty());
}

TEST(ListHelpers, RangeFrameDelaysTable) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        Delays delays;
        uint64_t first, last;
        Frames expected;
    };
    // Both ends are inclusive and index the delay list, and each result keeps its index as frame
    // number. Unlike clamp_frame_delays, only 0 is raised, and just to 1, so a delay of 1 stays.
    // With last = kMax a plain "i <= last" loop could never end, because the counter wraps; the
    // range has to be cut to the list first.
    const Case cases[] = {
        {"frames 2 to 4, zero counts as one", {7, 9, 0, 5, 0}, 2, 4, {{2, 1}, {3, 5}, {4, 1}}},
        {"single frame", {7, 9, 0}, 1, 1, {{1, 9}}},
        {"first after last", {7, 9, 0}, 2, 1, {}},
        {"whole list", {0, 1, 2}, 0, 2, {{0, 1}, {1, 1}, {2, 2}}},
        {"last past the list stops at its end", {4, 4, 4}, 1, 10, {{1, 4}, {2, 4}}},
        {"first past the list", {4, 4, 4}, 3, 5, {}},
        {"largest last terminates", {4, 4}, 0, kMax, {{0, 4}, {1, 4}}},
        {"empty delays", {}, 0, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(range_frame_delays(c.delays, c.first, c.last), c.expected) << c.name;
}

TEST(ListHelpers, ReversedFrameList) {
    // Pairs move as a whole: frame 5 keeps its delay 4, and the frames are not renumbered.
    EXPECT_EQ(reversed_frame_list(Frames{{0, 2}, {1, 3}, {5, 4}}), (Frames{{5, 4}, {1, 3}, {0, 2}}));
    EXPECT_TRUE(reversed_frame_list(Frames{}).empty());
}

// A type local to this test, so collect_input_names cannot depend on one fixed record; the
// expected list uses nothing but the name.
struct InputInfo {
    std::string name;
    int rank = 0;
};

TEST(ListHelpers, CollectInputNamesInSessionOrder) {
    const std::vector<InputInfo> inputs = {{"image", 4}, {"mask", 4}, {"", 0}};
    EXPECT_EQ(collect_input_names(inputs), (std::vector<std::string>{"image", "mask", ""}));
    EXPECT_TRUE(collect_input_names(std::vector<InputInfo>{}).empty());
}

struct Rename {
    fs::path source;
    fs::path target;
};

TEST(ListHelpers, CollectPathStringsInsertsPathKeysOfTargets) {
    const std::vector<Rename> renames = {
        {"/p/x1.jpg", "/p/\u00c4B.JPG"},
        {"/p/x2.jpg", "/p/\u00e4b.jpg"},  // same key as the first target
        {"/p/x3.jpg", "/p/Other.png"},
    };
    // Entries already in the set must survive the call. Three targets add only two keys, because
    // the first two differ in letter case alone.
    std::set<std::string> ordered = {"kept"};
    collect_path_strings(renames, ordered);
    EXPECT_EQ(ordered, (std::set<std::string>{"kept", "/p/\u00e4b.jpg", "/p/other.png"}));

    std::unordered_set<std::string> hashed;
    collect_path_strings(renames, hashed);
    EXPECT_EQ(hashed, (std::unordered_set<std::string>{"/p/\u00e4b.jpg", "/p/other.png"}));
    // Sources never enter the set.
    EXPECT_EQ(hashed.count("/p/x1.jpg"), 0u);
}

TEST(ListHelpers, NextDirEntryPathListsEveryEntryOnce) {
    const testing::TempDir dir;
    // The temporary stream closes at the end of each statement, so the file is complete before the
    // folder is listed.
    for (const char* name : {"a.jpg", ".hidden", "B.PNG"}) std::ofstream(dir / name) << "x";
    fs::create_directory(dir / "sub");

    std::error_code ec;
    // With an error code the constructor reports a failure there instead of throwing.
    fs::directory_iterator it(dir.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    // Directory order is unspecified, so the entries are compared as a set; the insert result
    // catches an entry returned twice.
    std::set<fs::path> seen;
    while (const std::optional<fs::path> p = next_dir_entry_path(it)) EXPECT_TRUE(seen.insert(*p).second) << *p;
    EXPECT_EQ(seen, (std::set<fs::path>{dir / "a.jpg", dir / ".hidden", dir / "B.PNG", dir / "sub"}));
    EXPECT_EQ(next_dir_entry_path(it), std::nullopt);  // stays ended
}

TEST(ListHelpers, NextDirEntryPathOnAnUnopenableFolderEndsAtOnce) {
    const testing::TempDir dir;
    std::error_code ec;
    // A failed open leaves the iterator equal to the end iterator, so the first call already
    // returns nothing.
    fs::directory_iterator missing(dir / "does-not-exist", ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(next_dir_entry_path(missing), std::nullopt);

    const testing::TempDir empty;
    fs::directory_iterator none(empty.path(), ec);
    EXPECT_EQ(next_dir_entry_path(none), std::nullopt);
}

}  // namespace
}  // namespace morvane::imaging
