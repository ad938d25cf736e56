// Path comparison under the build's POSIX rules (against a real folder with links) and under the
// Windows text rules (with a resolver that plays a case-insensitive Windows file system).
#include "imaging/output/path_compare.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;

// One row for either rule set. Both tests check it in both directions, since equality must not
// depend on the order of the arguments.
struct EqualCase {
    std::string a, b;
    bool equal;
};

TEST(PathsEqual, PosixRules) {
    const EqualCase cases[] = {
        {"/a/b/c.png", "/a/b/c.png", true},
        {"/a//b///c.png", "/a/b/c.png", true},
        {"/a/b/", "/a/b", true},
        {"/a/./b", "/a/b", true},
        {"a/b/.", "a/b", true},
        {"./a", "./a", true},
        {"./a", "a", false},            // a leading "." of a relative path counts
        {"././a", "./a", true},         // only the first one
        {"/a/../b", "/b", false},       // ".." is a name, not resolved
        {"/a/..", "/a/..", true},
        {"/A/b", "/a/b", false},        // case matters
        {"a\\b", "a/b", false},         // "\" is an ordinary character
        {"/a", "a", false},             // root or not
        {"//a", "/a", true},
        {"", "", true},
        {"", ".", false},
        {"caf\xC3\xA9", "cafe\xCC\x81", false},  // bytes, no Unicode normalisation
    };
    for (const EqualCase& c : cases) {
        // The overload for fs::path applies the rules of the platform the test is built for. The
        // Windows test below passes plain strings and a style instead, so it needs no Windows
        // host.
        EXPECT_EQ(paths_equal(fs::path(c.a), fs::path(c.b)), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(paths_equal(fs::path(c.b), fs::path(c.a)), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(PathsEqual, WindowsRules) {
    // Only the drive letter ignores case here; folder, server and share names must match exactly.
    // Each backslash is doubled by C++ escaping, so the text of "\\\\?\\C:\\Pics" is \\?\C:\Pics.
    const EqualCase cases[] = {
        {"C:\\Pics\\a.jpg", "C:/Pics/a.jpg", true},
        {"c:\\Pics\\a.jpg", "C:\\Pics\\a.jpg", true},     // drive letter ignores case
        {"C:\\pics\\a.jpg", "C:\\Pics\\a.jpg", false},    // names do not
        {"C:\\Pics\\\\a.jpg\\", "C:\\Pics\\a.jpg", true},
        {"C:\\Pics\\.\\a.jpg", "C:\\Pics\\a.jpg", true},
        {"C:Pics", "C:\\Pics", false},                    // drive-relative is not rooted
        {"C:.\\a", "C:a", false},                         // a leading "." counts after a bare drive
        {"\\\\?\\C:\\Pics\\a.jpg", "C:\\Pics\\a.jpg", false},  // extended length is another prefix
        {"\\\\?\\c:\\Pics", "\\\\?\\C:\\Pics", true},
        {"\\\\server\\share\\x", "//server/share/x", true},
        {"\\\\server\\share", "\\\\server\\share\\", true},
        {"\\\\Server\\share\\x", "\\\\server\\share\\x", false},
        {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x", false},
        {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x", true},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x", true},
        {"\\\\.\\pipe\\x", "\\\\?\\pipe\\x", false},
        {"\\a\\..\\b", "\\b", false},
        {"D:\\a", "C:\\a", false},
    };
    for (const EqualCase& c : cases) {
        EXPECT_EQ(paths_equal(c.a, c.b, PathStyle::Windows), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(paths_equal(c.b, c.a, PathStyle::Windows), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(SameFilePath, PosixSpellingsOfOneFile) {
    TempDir dir;
    // The temporary folder may itself lie behind a link. Resolving it first lets the expected
    // canonical text further down be built from root.
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "pics" / "sub");
    testing::write_file(root / "pics" / "a.png", Bytes{1});
    testing::write_file(root / "pics" / "b.png", Bytes{1});
    fs::create_directory_symlink(root / "pics", root / "linked");
    fs::create_symlink(root / "pics" / "a.png", root / "alias.png");
    const fs::path a = root / "pics" / "a.png";

    struct Case {
        fs::path other;
        bool same;
    };
    // Resolving matters for the ".." and link rows, which paths_equal would call different because
    // it compares names only. A.png does not exist and counts as another file, since case matters
    // here.
    const Case cases[] = {
        {a, true},
        {root / "pics" / "sub" / ".." / "a.png", true},
        {root / "pics" / ".." / "pics" / "a.png", true},
        {root / "linked" / "a.png", true},
        {root / "alias.png", true},
        {root / "pics" / "b.png", false},
        {root / "pics" / "A.png", false},
        {root / "pics" / "a.png.png", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_file_path(a, c.other), c.same) << c.other;
        EXPECT_EQ(same_file_path(c.other, a), c.same) << c.other;
    }

    // A file that does not exist yet compares through its folder.
    EXPECT_TRUE(same_file_path(root / "pics" / "new.png", root / "linked" / "new.png"));
    EXPECT_TRUE(same_file_path(root / "pics" / "new.png", root / "pics" / "sub" / ".." / "new.png"));
    EXPECT_FALSE(same_file_path(root / "pics" / "new.png", root / "pics" / "new2.png"));
    // Only the folder part is resolved: "linked" becomes "pics", and the missing name is appended
    // as given.
    EXPECT_EQ(canonical_path_for_compare(root / "linked" / "new.png"), (root / "pics" / "new.png").native());
    // No folder to resolve either: the path as given.
    EXPECT_EQ(canonical_path_for_compare(fs::path("no-such-dir-xyz/q.png")), "no-such-dir-xyz/q.png");
    // A bare name has no folder part and is not joined to the working folder.
    EXPECT_EQ(canonical_path_for_compare(fs::path("q-not-here.png")), "q-not-here.png");
}

// A Windows volume with a case-insensitive lookup; resolution gives the stored spelling with the
// extended-length prefix, as the system's canonical form does.
class FakeWindowsVolume {
public:
    // The key is the folded spelling and the value the stored one. A folder resolves only if it is
    // listed itself; listing a file in it is not enough.
    explicit FakeWindowsVolume(std::initializer_list<std::string> entries) {
        for (const auto& e : entries) entries_[fold(e)] = e;
    }
    // The lambda keeps a pointer to this object, so the volume must outlive each resolver taken
    // from it.
    PathResolver resolver() const {
        return [this](std::string_view path) -> std::optional<std::string> {
            const auto it = entries_.find(fold(std::string(path)));
            if (it == entries_.end()) return std::nullopt;
            // A share swaps its two leading backslashes for the UNC prefix: \\nas\photos gives
            // \\?\UNC\nas\photos. A drive path just gets the prefix in front: C:\Pics gives
            // \\?\C:\Pics.
            return it->second.starts_with("\\\\") ? "\\\\?\\UNC\\" + it->second.substr(2) : "\\\\?\\" + it->second;
        };
    }

private:
    // Entries and lookups must both pass through here or they would not meet. Lower-casing covers
    // ASCII letters only, enough for the names used. Trailing backslashes go while the text is
    // longer than three characters, so "C:\Pics\" becomes "c:\pics" but "C:\" keeps its root.
    static std::string fold(std::string s) {
        for (char& c : s) {
            if (c == '/') c = '\\';
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        while (s.size() > 3 && s.back() == '\\') s.pop_back();
        return s;
    }
    std::map<std::string, std::string> entries_;
};

TEST(SameFilePath, WindowsRulesWithAResolver) {
    // Nothing on drive D: is listed, so the D: paths below resolve neither as files nor through
    // their folder.
    const FakeWindowsVolume volume{"C:\\Pics", "C:\\Pics\\A.JPG", "C:\\Pics\\B.JPG", "\\\\nas\\photos",
                                   "\\\\nas\\photos\\X.png"};
    const PathResolver resolve = volume.resolver();
    const auto same = [&](const std::string& a, const std::string& b) {
        return same_file_path(a, b, PathStyle::Windows, resolve);
    };
    EXPECT_TRUE(same("C:/Pics/A.JPG", "c:\\pics\\a.jpg")) << "existing file";
    // The file lookup fails on both sides, the folder C:\Pics resolves for both, and the remaining
    // names differ only in case.
    EXPECT_TRUE(same("C:/Pics/New.JPG", "c:\\pics\\new.jpg")) << "missing file, existing folder";
    EXPECT_FALSE(same("C:/Pics/A.JPG", "C:/Pics/B.JPG")) << "two files in one folder";
    EXPECT_TRUE(same("\\\\NAS\\Photos\\x.PNG", "//nas/photos/X.png")) << "UNC";
    EXPECT_TRUE(same("D:/Pics/New.JPG", "d:\\pics\\NEW.jpg")) << "nothing resolves: texts still compare without case";
    EXPECT_FALSE(same("D:/Pics/New.JPG", "D:/Pics/Old.JPG"));
    // The resolver answers \\?\C:\Pics\A.JPG; the comparison form drops the prefix and lowers the
    // case.
    EXPECT_EQ(canonical_path_for_compare("c:/pics/a.jpg", PathStyle::Windows, resolve), "c:\\pics\\a.jpg");
    // New.png is missing, so its folder resolves to \\?\UNC\nas\photos. That prefix shrinks back
    // to two backslashes before the lowered name follows.
    EXPECT_EQ(canonical_path_for_compare("\\\\nas\\photos\\New.png", PathStyle::Windows, resolve),
              "\\\\nas\\photos\\new.png");
}

TEST(WindowsComparisonText, Table) {
    struct Case {
        std::string in, out;
    };
    // Lower-casing follows full Unicode rules, so it can lengthen the text: U+0130 becomes "i"
    // plus the combining dot U+0307. A capital sigma at the end of a word becomes U+03C2 and not
    // U+03C3. A byte that is not valid UTF-8 turns into U+FFFD.
    const Case cases[] = {
        {"\\\\?\\C:\\Pics\\A.JPG", "c:\\pics\\a.jpg"},
        {"\\\\?\\UNC\\Server\\Share\\F.png", "\\\\server\\share\\f.png"},
        {"C:/Mixed\\Seps/x", "c:\\mixed\\seps\\x"},
        {"\\\\?\\C:/\u00c4RGER/\u0130.png", "c:\\\u00e4rger\\i\u0307.png"},    // full lower-casing
        {"C:\\\u039f\u0394\u039f\u03a3", "c:\\\u03bf\u03b4\u03bf\u03c2"},      // final sigma
        {"C:\\bad\xFF", "c:\\bad\ufffd"},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_comparison_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace morvane::imaging
