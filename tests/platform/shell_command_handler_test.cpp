// The stand-in handler: the shell's own commands by exact name, "Command <name> not found" otherwise.
#include <gtest/gtest.h>

#include "platform/shell_command_handler.hpp"
#include "platform/shell_commands.hpp"
#include "recorders.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

class StandInHandler : public ::testing::Test {
protected:
    // Sends one command through the handler and returns what its reply sink received. The sink
    // writes to a local by reference, so this suits only commands that reply before `handle`
    // returns; with no reply by then, the caller gets a default `CommandResult`.
    CommandResult call(std::string_view name, nlohmann::json args) {
        CommandResult result;
        handler.handle(name, std::move(args), Caller{"main", nullptr},
                       ReplySink(std::string(name), [&](CommandResult r) { result = std::move(r); }));
        return result;
    }
    testing::RecordingLauncher launcher;
    testing::RecordingFileManager files;
    // Declared after the two recorders because it is built from them, and members are initialised
    // in declaration order.
    ShellCommandHandler handler{launcher, files};
};

TEST_F(StandInHandler, AnswersItsCommands) {
    auto info = call("app_info", nlohmann::json::object());
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.text, app_info_json(app_info()));
    auto opened = call("open_external_url", {{"url", "https://example.com"}});
    EXPECT_TRUE(opened.ok);
    EXPECT_EQ(opened.text, "null");
    // Element 0 is the program, element 1 the URL it is given.
    EXPECT_EQ(launcher.started.at(0).at(1), "https://example.com");
    auto refused = call("open_external_url", {{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "only http://, https://, and mailto: URLs are allowed");
    testing::ScratchDir dir;
    // Has to be set before the theme command runs, so that the file lands in the scratch folder
    // and not in the user's own data folder.
    testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(call("set_window_theme", {{"theme", "dark"}}).text, "null");
    EXPECT_EQ(testing::read_text(dir / "app.morvane.desktop" / "window-theme"), "dark");
    EXPECT_EQ(call("file_meta", {{"path", (dir / "nothing").string()}}).text, "No such file or directory (os error 2)");
}

TEST_F(StandInHandler, EverythingElseIsNotFound) {
    // Names differing only in case or by a trailing space must miss as well, as must the empty
    // name.
    for (const char* name : {"app_Info", "", "upscale_images", "app_info "}) {
        auto result = call(name, nlohmann::json::object());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.text, "Command " + std::string(name) + " not found");
    }
}

TEST_F(StandInHandler, AMissingOrMistypedArgumentIsRefused) {
    auto missing = call("file_meta", nlohmann::json::object());
    EXPECT_FALSE(missing.ok);
    // `rfind` with position 0 tests for a prefix; the detail after the colon is left open.
    EXPECT_EQ(missing.text.rfind("invalid args `path` for command `file_meta`: ", 0), 0u) << missing.text;
    auto mistyped = call("reveal_in_finder", {{"path", 3}});
    EXPECT_FALSE(mistyped.ok);
    EXPECT_EQ(mistyped.text.rfind("invalid args `path` for command `reveal_in_finder`: ", 0), 0u) << mistyped.text;
    // The refusal comes before the file manager is asked for anything.
    EXPECT_TRUE(files.items.empty());
}

}  // namespace
}  // namespace morvane::platform
