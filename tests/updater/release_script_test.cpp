// scripts/release end to end on this build (packed as it is, without its own Release build), with a
// key made for the run: the archive's tree, the manifest as the updater reads it, the signature as
// the updater checks it, and the archive installing over a marked tree.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "platform/app_config.hpp"
#include "release_archive.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/release_manifest.hpp"

namespace {

namespace fs = std::filesystem;
using morvane::testing::MinisignKey;
using morvane::testing::shell_quote;
using morvane::testing::TempDir;
using morvane::testing::write_file;
using namespace morvane::updater;

// Runs the release script through the shell and judges it by its exit status, its log and the
// files it leaves. The success test follows one archive: run_release packs it, entries_of lists
// its headers, the manifest yields its URL and signature, the signature is checked against the
// archive's bytes, and install_update unpacks it over a prepared tree. The refusal test passes bad
// arguments and expects status 2 with no output folder. Both use the fixture's temporary folder
// and key, and are skipped when minisign is absent.
struct Entry {
    mode_t type;
    unsigned mode;
    la_int64_t uid;
    la_int64_t gid;
};

// Walks the headers without reading file bodies, keyed by path, so a path that occurs twice keeps
// its last entry. An archive that cannot be opened records a test failure and gives an empty map.
std::map<std::string, Entry> entries_of(const fs::path& archive_file) {
    std::map<std::string, Entry> out;
    archive* reader = archive_read_new();
    archive_read_support_filter_gzip(reader);
    archive_read_support_format_tar(reader);
    if (archive_read_open_filename(reader, archive_file.c_str(), 1 << 16) != ARCHIVE_OK) {
        ADD_FAILURE() << "cannot open " << archive_file << ": " << archive_error_string(reader);
        archive_read_free(reader);
        return out;
    }
    archive_entry* entry = nullptr;
    // The entry belongs to the reader and is reused by the next call, so its values are copied out
    // on each pass. The loop ends at the first result other than ARCHIVE_OK, including the normal
    // end of the archive.
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK)
        out[archive_entry_pathname(entry)] = {archive_entry_filetype(entry), archive_entry_perm(entry) & 07777u,
                                              archive_entry_uid(entry), archive_entry_gid(entry)};
    archive_read_free(reader);
    return out;
}

/// Runs the script with `args` from the folder `from` (the test's own when empty); answers its exit
/// status and puts its output in `log`.
int run_release(const std::string& args, const fs::path& log, const fs::path& from = {}) {
    // The arguments go in as shell text, so callers quote their own paths. Input comes from
    // /dev/null, so a prompt meets end of file instead of waiting. The log is opened after the cd,
    // which means a relative log path would be taken from `from`.
    const std::string command = (from.empty() ? "" : "cd " + shell_quote(from.string()) + " && ") + shell_quote(MORVANE_RELEASE_SCRIPT) +
                                " " + args + " >" + shell_quote(log.string()) + " 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. A script ended by a signal gives -1,
    // which equals neither status the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ReleaseScript : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and the test body does not run, so the bodies can
        // use key without a null check.
        if (!morvane::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
        key = std::make_unique<MinisignKey>(MinisignKey::make(dir.path(), "release"));
    }
    // Must stay above log, whose initializer uses it: members are initialized in declaration
    // order.
    TempDir dir;
    std::unique_ptr<MinisignKey> key;
    fs::path log = dir / "release.log";
};

TEST_F(ReleaseScript, PacksTheBuildIntoASignedArchiveAndAManifestTheUpdaterTakes) {
    const std::string notes = "- Faster exports\n- Fixes for the eraser";
    // The two extra newlines must be gone from the manifest, which is compared with notes as it
    // stands.
    write_file(dir / "notes.txt", notes + "\n\n");
    const fs::path out = dir / "out";
    // The base URL ends in a slash, and the manifest's URL must still have exactly one slash
    // before the file name.
    const std::string args = "--key " + shell_quote(key->secret_file.string()) + " --url https://updates.example.org/files/" +
                             " --notes " + shell_quote((dir / "notes.txt").string()) + " --out " + shell_quote(out.string()) +
                             " --build-dir " + shell_quote(MORVANE_BUILD_DIR) + " --no-build";
    ASSERT_EQ(run_release(args, log), 0) << morvane::testing::read_text(log);

    const std::string version(morvane::platform::kAppVersion);
    const std::string name = "morvane-" + version + "-linux-x86_64.tar.gz";
    const fs::path archive_file = out / name;
    ASSERT_TRUE(fs::is_regular_file(archive_file)) << morvane::testing::read_text(log);
    EXPECT_TRUE(fs::is_regular_file(out / (name + ".minisig")));

    // The tree at the archive's top level: regular files and folders only, owned by root, no
    // names the install refuses.
    const auto entries = entries_of(archive_file);
    for (const auto& [path, entry] : entries) {
        EXPECT_TRUE(entry.type == AE_IFREG || entry.type == AE_IFDIR) << path;
        EXPECT_EQ(entry.uid, 0) << path;
        EXPECT_EQ(entry.gid, 0) << path;
        EXPECT_FALSE(path.starts_with("/") || path.starts_with("./") || path.find("..") != std::string::npos) << path;
    }
    // These files must be present; others may be there too, provided they meet the rules checked
    // above.
    const std::map<std::string, unsigned> wanted{
        {"bin/morvane", 0755},
        {"lib/libonnxruntime.so.1", 0644},
        {"LICENSE", 0644},
        {".morvane-install", 0644},
        {"share/applications/app.morvane.desktop", 0644},
        {"share/icons/hicolor/32x32/apps/app.morvane.png", 0644},
        {"share/icons/hicolor/128x128/apps/app.morvane.png", 0644},
        {"share/icons/hicolor/256x256/apps/app.morvane.png", 0644},
    };
    for (const auto& [path, mode] : wanted) {
        auto found = entries.find(path);
        if (found == entries.end()) {
            ADD_FAILURE() << "the archive has no " << path;
            continue;
        }
        EXPECT_EQ(found->second.type, AE_IFREG) << path;
        // Only the execute bits count: 0755 gives 0111 and 0644 gives 0, so a file packed as 0664
        // still matches 0644.
        EXPECT_EQ(found->second.mode & 0111u, mode & 0111u) << path << " mode " << std::oct << found->second.mode;
    }

    // The manifest, as the update check reads it.
    auto manifest = read_release_manifest(morvane::testing::read_text(out / "latest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, version);
    EXPECT_EQ(manifest->notes, notes);
    ASSERT_TRUE(manifest->pub_date.has_value());
    // regex_match needs the whole string to fit, so fractional seconds or an offset in place of Z
    // would fail.
    EXPECT_TRUE(std::regex_match(*manifest->pub_date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << *manifest->pub_date;
    ASSERT_TRUE(manifest->platforms.linux_x86_64.has_value());
    const PlatformRelease& release = *manifest->platforms.linux_x86_64;
    EXPECT_EQ(release.url, "https://updates.example.org/files/" + name);
    EXPECT_EQ(archive_name_of(release.url), name);

    // The signature, as the updater checks it with the key's public half.
    auto public_key = parse_public_key(key->public_base64());
    ASSERT_TRUE(public_key) << public_key.error();
    auto signature = parse_signature(release.signature);
    ASSERT_TRUE(signature) << signature.error();
    // The trusted comment is derived from version and archive name, which ties the signature to
    // this release as well as to the bytes.
    EXPECT_EQ(signature->trusted_comment, expected_trusted_comment(version, name));
    EXPECT_TRUE(verify_trusted_comment(*signature, *public_key));
    const int fd = ::open(archive_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto verified = verify_file_signature(fd, *signature, *public_key);
    ::close(fd);
    EXPECT_TRUE(verified) << verified.error();

    // And it installs over a marked tree: the extraction rules pass and the program's libraries
    // resolve from the tree itself.
    const fs::path root = dir / "installed" / "morvane";
    // The old program's content is "old", so it can be recognised after the update has moved it
    // aside.
    write_file(root / "bin" / "morvane", "old", 0755);
    write_file(root / ".morvane-install", "");
    // The callback accepts the archive unconditionally; the signature was already checked above,
    // so this step covers unpacking and replacing the tree.
    auto installed = install_update(root / "bin" / "morvane", archive_file,
                                    [&](const fs::path&) -> std::expected<void, std::string> { return {}; });
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(fs::is_regular_file(root / "lib" / "libonnxruntime.so.1"));
    // The suffix is added to the string, not joined as a path, because the previous tree is a
    // sibling: installed/morvane.previous.
    EXPECT_EQ(morvane::testing::read_text(root.string() + ".previous/bin/morvane"), "old");
}

// Refused before anything is built or written.
TEST_F(ReleaseScript, RefusesMissingOrUnsafeArguments) {
    const std::string secret = shell_quote(key->secret_file.string());
    const std::string out = shell_quote((dir / "out").string());
    // One refused command line and the words its log must contain. An empty from leaves the script
    // in the test's own working folder.
    struct Case {
        std::string args;
        std::string says;
        fs::path from = {};
    };
    // Apart from the lone unknown option, each row spoils or omits one argument and keeps the
    // others usable, so the message can be traced to it.
    for (const Case& c : {
             Case{"--url https://updates.example.org --out " + out, "--key SECRET_KEY is required"},
             Case{"--key " + shell_quote((dir / "none.key").string()) + " --url https://updates.example.org --out " + out, "no key file"},
             Case{"--key " + secret + " --url http://updates.example.org --out " + out, "--url must be an https:// address"},
             Case{"--key " + secret + " --url https://updates.example.org --notes /nonexistent/notes --out " + out, "no notes file"},
             Case{"--key " + secret + " --url https://updates.example.org --out " + out + " --build-dir " +
                      shell_quote((dir / "nothing").string()) + " --no-build",
                  "is no configured build folder"},
             Case{"--frobnicate", "unknown option --frobnicate"},
             // A relative key path is read from where the command was typed: the key is found, the address is not taken.
             Case{"--key " + shell_quote(key->secret_file.filename().string()) + " --url http://updates.example.org --out " + out,
                  "--url must be an https:// address", key->secret_file.parent_path()},
         }) {
        EXPECT_EQ(run_release(c.args, log, c.from), 2) << c.args;
        // The rows share exit status 2, so the text is what shows that the intended check refused
        // them.
        EXPECT_NE(morvane::testing::read_text(log).find(c.says), std::string::npos) << c.args << ": " << morvane::testing::read_text(log);
        // The output folder is shared by the rows, so one that created it would make the later
        // rows fail as well.
        EXPECT_FALSE(fs::exists(dir / "out")) << c.args;
    }
}

}  // namespace
