// "plugin:updater|install" as the shell runs it: arguments, the download lookup, the answer from
// the install thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "platform/updater_install.hpp"
#include "release_archive.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using morvane::platform::CommandResult;
using morvane::platform::DownloadedUpdate;
using morvane::platform::DownloadLookup;
using morvane::platform::ReplySink;
using morvane::platform::run_update_install;
using morvane::testing::file_entry;
using morvane::testing::read_text;
using morvane::testing::TempDir;
using morvane::testing::write_file;
using morvane::testing::write_tar_gz;

CommandResult call(const nlohmann::json& args, const DownloadLookup& lookup, const fs::path& exe) {
    std::promise<CommandResult> answered;
    auto answer = answered.get_future();
    run_update_install(args, lookup, exe, ReplySink("plugin:updater|install", [&](CommandResult r) { answered.set_value(r); }));
    return answer.get();
}

TEST(InstallCommand, AnswersFromTheInstall) {
    TempDir dir;
    const fs::path exe = dir / "app" / "bin" / "morvane";
    write_file(exe, "version 1", 0755);
    write_file(dir / "app" / ".morvane-install", "");
    write_tar_gz(dir / "update.tar.gz",
                 {file_entry("bin/morvane", read_text("/bin/true"), 0755), file_entry(".morvane-install", "")});
    std::vector<std::pair<uint64_t, uint64_t>> looked_up;
    DownloadLookup lookup = [&](uint64_t update, uint64_t bytes) -> std::expected<DownloadedUpdate, std::string> {
        looked_up.emplace_back(update, bytes);
        if (bytes != 9) return std::unexpected(std::string("resource id 8 is invalid"));
        return DownloadedUpdate{dir / "update.tar.gz",
                                [](const fs::path&) -> std::expected<void, std::string> { return {}; }};
    };
    const nlohmann::json args = {{"updateRid", 4}, {"bytesRid", 9}, {"restartAfterInstall", true}};

    struct Case {
        nlohmann::json args;
        DownloadLookup lookup;
        fs::path exe;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {{{"bytesRid", 9}}, lookup, exe, false, "invalid args `updateRid` for command `install`: expected a resource id"},
        {{{"updateRid", 4}, {"bytesRid", "9"}}, lookup, exe, false,
         "invalid args `bytesRid` for command `install`: expected a resource id"},
        {args, nullptr, exe, false, "no downloaded update is held"},
        {{{"updateRid", 4}, {"bytesRid", 8}}, lookup, exe, false, "resource id 8 is invalid"},
        // A build folder (this test program's own) does not update itself.
        {args, lookup, "/proc/self/exe", false, ""},
        {args, lookup, exe, true, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        CommandResult result = call(c.args, c.lookup, c.exe);
        EXPECT_EQ(result.ok, c.ok);
        if (c.text.empty()) EXPECT_THAT(result.text, ::testing::StartsWith("this copy of Morvane cannot update itself: "));
        else EXPECT_EQ(result.text, c.text);
    }
    EXPECT_EQ(looked_up.back(), std::make_pair(uint64_t{4}, uint64_t{9}));
    EXPECT_EQ(read_text(exe), read_text("/bin/true"));
}

}  // namespace
