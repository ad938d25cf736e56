// The synchronous frame and its commands that need no tool: the nine batch cancels, the fixed
// subject-detection capabilities, and the shell's commands over the host's services.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

using testing::Answer;
using testing::Harness;
using morvane::testing::make_png;
using morvane::testing::TempDir;
using morvane::testing::test_pattern;
using morvane::testing::write_file;

// Drives the command frame in process through a Harness and compares whole replies, failure texts
// included. Each test builds its own Harness, so registered batches, replaced services and a
// stopped pool do not reach another test. The cancel tests register a batch in
// harness.state.batch_cancel by hand and hold its token while they call; the shell tests put
// lambdas into harness.state.shell before the calls that need them. harness.call gives the reply
// alone, while harness.start gives an answer to wait for that also names the thread it came from.
struct CancelCase {
    std::string command;
    std::string key;
};

class BatchCancelCommand : public ::testing::TestWithParam<CancelCase> {};

// The same call is made before, twice during and once after the batch, and only the token's
// lifetime changes between them: false, true, true, false.
TEST_P(BatchCancelCommand, AnswersTrueExactlyWhileABatchOfItsToolIsRegistered) {
    Harness harness;
    const CancelCase& c = GetParam();
    // Having nothing to cancel is still a success carrying false, not a failure.
    EXPECT_EQ(harness.call(c.command), CommandReply::success("false"));
    {
        // The token needs a name: its destruction at the closing brace ends the registration, and
        // an unnamed one would be gone before the next line.
        auto token = harness.state.batch_cancel.batch_cancel_begin(c.key);
        // The flag starts clear, so finding it set after the call shows that the command set it.
        EXPECT_FALSE(imaging::cancel_requested(token.flag()));
        EXPECT_EQ(harness.call(c.command), CommandReply::success("true"));
        EXPECT_TRUE(imaging::cancel_requested(token.flag()));
        // The entry stays: a second cancel during the same batch is still true.
        EXPECT_EQ(harness.call(c.command), CommandReply::success("true"));
    }
    EXPECT_EQ(harness.call(c.command), CommandReply::success("false"));
}

TEST_P(BatchCancelCommand, ReachesOnlyItsOwnToolsBatch) {
    Harness harness;
    const CancelCase& c = GetParam();
    // The other batch must not share the key under test: compress is paired with convert, and the
    // remaining eight keys are paired with compress.
    auto other = harness.state.batch_cancel.batch_cancel_begin(c.key == "compress" ? "convert" : "compress");
    EXPECT_EQ(harness.call(c.command), CommandReply::success("false"));
    EXPECT_FALSE(imaging::cancel_requested(other.flag()));
}

// Cases are named by command and not by key, because GoogleTest allows only letters, digits and
// underscores in these names and keys such as exif-clean hold a hyphen.
INSTANTIATE_TEST_SUITE_P(NineKeys, BatchCancelCommand,
                         ::testing::Values(CancelCase{"cancel_compress", "compress"},
                                           CancelCase{"cancel_convert", "convert"},
                                           CancelCase{"cancel_resize", "resize"},
                                           CancelCase{"cancel_rotate", "rotate"},
                                           CancelCase{"cancel_split", "split"},
                                           CancelCase{"cancel_watermark", "watermark"},
                                           CancelCase{"cancel_exif_clean", "exif-clean"},
                                           CancelCase{"cancel_exif_inspect", "exif-inspect"},
                                           CancelCase{"cancel_face_mosaic", "face-mosaic"}),
                         [](const auto& info) { return info.param.command; });

TEST(SyncFrame, CommandWithoutJsonParametersIgnoresItsPayload) {
    Harness harness;
    // Held to the end of the test, so all five calls below find the batch. A payload that was read
    // as arguments would show as a failure instead of true.
    auto token = harness.state.batch_cancel.batch_cancel_begin("compress");
    for (const nlohmann::json& payload :
         {nlohmann::json::array({1, 2}), nlohmann::json("text"), nlohmann::json(), nlohmann::json::parse(R"({"cancelManager":5})")})
        EXPECT_EQ(harness.call("cancel_compress", payload), CommandReply::success("true")) << payload.dump();
    EXPECT_EQ(harness.start_bytes("cancel_compress", {1, 2, 3}).get().reply, CommandReply::success("true"));
}

TEST(SyncFrame, AnswersOnTheDeliveringThreadBeforeDispatchReturns) {
    Harness harness;
    bool handled = false;
    auto answer = harness.start("subject_detect_capabilities", nlohmann::json::object(), &handled);
    EXPECT_TRUE(handled);
    // A zero wait passes only if the reply was already there when start returned. It is an ASSERT
    // because get() on an unanswered future would block the test.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const testing::Answer got = answer.get();
    // A ready answer could still come from a quick worker thread; the thread id rules that out.
    EXPECT_EQ(got.thread, std::this_thread::get_id());
    EXPECT_EQ(got.reply,
              CommandReply::success(R"({"visionAvailable":false,"visionForegroundAvailable":false,"platform":"linux"})"));
}

TEST(SyncFrame, ACommandThatWaitsOnToolsIsStillAnsweredOnceThePoolHasStopped) {
    Harness harness;
    // Stopping the pool first means the command's work can no longer run there, yet the caller
    // must still get a failure reply rather than none.
    harness.runtime.shutdown();
    const CommandReply reply = harness.call("delete_model", {{"modelId", "eraser-big-lama-fp16w"}});
    EXPECT_FALSE(reply.ok);
    // Only the two ends of the text are fixed; what stands between them is left open and printed
    // on a mismatch.
    EXPECT_TRUE(reply.text.starts_with("task ") && reply.text.ends_with(" was cancelled")) << reply.text;
}

// copy_image decodes a whole picture and list_images reads every file's header: both answer from the
// blocking pool, with the replies the synchronous frame gives, so the window's thread never waits.
TEST(SyncFrame, FileReadingCommandsRunOnTheBlockingPool) {
    Harness harness;
    TempDir dir;
    // A real 5 by 3 PNG, because list_images has to find these dimensions in the file's header.
    write_file(dir / "a.png", make_png(test_pattern(5, 3)));
    // Written by the service on its own thread and read here only after get() has returned, which
    // orders the two accesses. Its initial value matches no running thread, so the comparison
    // below also fails if the service never ran.
    std::thread::id copied_on;
    harness.state.shell.copy_file_to_clipboard = [&](std::string_view path) -> std::expected<void, std::string> {
        copied_on = std::this_thread::get_id();
        if (path.ends_with(".txt")) return std::unexpected(std::string("cannot read image ") + std::string(path));
        return {};
    };

    const Answer copied = harness.start("copy_image", {{"path", (dir / "a.png").string()}}).get();
    // A service that returns no value is answered with null.
    EXPECT_EQ(copied.reply, CommandReply::null());
    EXPECT_NE(copied.thread, std::this_thread::get_id());
    EXPECT_EQ(copied_on, copied.thread);
    // The service's own error text becomes the reply unchanged, with no prefix, unlike the
    // argument failure that follows.
    EXPECT_EQ(harness.call("copy_image", {{"path", "/n.txt"}}), CommandReply::failure("cannot read image /n.txt"));
    EXPECT_EQ(harness.call("copy_image", {{"path", 5}}),
              CommandReply::failure("invalid args `path` for command `copy_image`: invalid type: integer `5`, expected a string"));

    const Answer listed = harness.start("list_images", {{"dir", dir.path().string()}}).get();
    EXPECT_NE(listed.thread, std::this_thread::get_id());
    // Taken from the disk, since the encoded length depends on the PNG encoder and not only on the
    // 5 by 3 pixels.
    const std::string size = std::to_string(std::filesystem::file_size(dir / "a.png"));
    // The path is spliced into the JSON as it is, which holds while the temporary folder's path
    // has no character that JSON escapes.
    EXPECT_EQ(listed.reply, CommandReply::success(R"([{"path":")" + (dir / "a.png").string() + R"(","name":"a.png","sizeBytes":)" +
                                                  size + R"(,"width":5,"height":3,"format":"png"}])"));
    EXPECT_EQ(harness.call("list_images", {{"dir", (dir / "gone").string()}}),
              CommandReply::failure("cannot read " + (dir / "gone").string() + ": No such file or directory"));
}

// The argument failures, through file_meta (one required text argument).
TEST(SyncFrame, ArgumentFailuresAreAnsweredAndTheOperationIsNotCalled) {
    Harness harness;
    int calls = 0;
    harness.state.shell.file_meta_json = [&calls](std::string_view) -> std::expected<std::string, std::string> {
        ++calls;
        return std::string("{}");
    };
    const std::string prefix = "invalid args `path` for command `file_meta`: ";
    struct Case {
        const char* what;
        nlohmann::json payload;
        std::string message;
    };
    // The first four payloads hold no key spelled exactly path ("Path" and "paths" do not count,
    // and an array or a text has no keys), so the key is missing. In the last three the key is
    // there with a wrong type; null belongs to these and does not count as missing.
    const std::vector<Case> cases = {
        {"empty object", nlohmann::json::object(), "command file_meta missing required key path"},
        {"other keys only", nlohmann::json::parse(R"({"Path":"/a","paths":["/a"]})"),
         "command file_meta missing required key path"},
        {"array payload", nlohmann::json::array({"/a"}), "command file_meta missing required key path"},
        {"text payload", nlohmann::json("/a"), "command file_meta missing required key path"},
        {"null for the required key", nlohmann::json::parse(R"({"path":null})"), "invalid type: null, expected a string"},
        {"number", nlohmann::json::parse(R"({"path":5})"), "invalid type: integer `5`, expected a string"},
        {"list", nlohmann::json::parse(R"({"path":["/a"]})"), "invalid type: sequence, expected a string"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(harness.call("file_meta", c.payload), CommandReply::failure(prefix + c.message)) << c.what;
    // These two bytes would parse as an empty object, but a bytes payload is refused for its kind,
    // with a message of its own.
    EXPECT_EQ(harness.start_bytes("file_meta", {'{', '}'}).get().reply,
              CommandReply::failure(prefix +
                                    "command file_meta expected a value for key path but the IPC call used a bytes payload"));
    // Covers all eight calls: the seven table rows and the bytes payload.
    EXPECT_EQ(calls, 0);
}

TEST(SyncFrame, ParametersAreTakenInOrderAndTheFirstFailureWins) {
    Harness harness;
    // set_window_theme: "app", then "window", then "theme". Without a window the window fails
    // first, whatever the theme argument looks like.
    EXPECT_EQ(harness.call("set_window_theme", nlohmann::json::object()),
              CommandReply::failure(std::string(not_a_window_message)));
    // The payload is still empty and only the window is new, so the next failure in the order
    // comes to light.
    EXPECT_EQ(harness.call("set_window_theme", nlohmann::json::object(), CallingWindow{"main"}),
              CommandReply::failure("invalid args `theme` for command `set_window_theme`: command set_window_theme "
                                    "missing required key theme"));
}

TEST(SyncFrame, ShellCommandsCallTheHostsServicesWithTheirArguments) {
    Harness harness;
    // One log for all the services, compared once at the end: it checks the arguments, the order
    // of the calls and that no service ran twice.
    std::vector<std::string> seen;
    // A reference, so that the assignments below change the state the commands use and not a copy.
    ShellServices& shell = harness.state.shell;
    shell.app_info_json = [] { return std::string(R"({"name":"Morvane"})"); };
    shell.file_meta_json = [&](std::string_view path) -> std::expected<std::string, std::string> {
        seen.push_back("meta " + std::string(path));
        if (path == "/") return std::unexpected(std::string("Invalid file path: /"));
        return std::string(R"({"name":"a.png","sizeBytes":3,"modifiedMs":null})");
    };
    shell.reveal_in_finder = [&](std::string_view path) -> std::expected<void, std::string> {
        seen.push_back("reveal " + std::string(path));
        return {};
    };
    // Refuses everything, which shows that the URL reaches the service first and that its refusal
    // becomes the reply.
    shell.open_external_url = [&](std::string_view url) -> std::expected<void, std::string> {
        seen.push_back("open " + std::string(url));
        return std::unexpected(std::string("only http://, https://, and mailto: URLs are allowed"));
    };
    shell.copy_file_to_clipboard = [&](std::string_view path) -> std::expected<void, std::string> {
        seen.push_back("copy " + std::string(path));
        return {};
    };
    shell.set_window_theme = [&](const CallingWindow& window, std::string_view theme) {
        seen.push_back("theme " + window.label + " " + std::string(theme));
    };

    EXPECT_EQ(harness.call("app_info", nlohmann::json::array()), CommandReply::success(R"({"name":"Morvane"})"));
    EXPECT_EQ(harness.call("file_meta", {{"path", "/a.png"}}),
              CommandReply::success(R"({"name":"a.png","sizeBytes":3,"modifiedMs":null})"));
    EXPECT_EQ(harness.call("file_meta", {{"path", "/"}}), CommandReply::failure("Invalid file path: /"));
    EXPECT_EQ(harness.call("reveal_in_finder", {{"path", "/x/y"}}), CommandReply::null());
    EXPECT_EQ(harness.call("open_external_url", {{"url", "FTP://x"}}),
              CommandReply::failure("only http://, https://, and mailto: URLs are allowed"));
    EXPECT_EQ(harness.call("copy_image", {{"path", "/p.png"}}), CommandReply::null());
    // The theme must arrive as "Dark", with its capital kept, next to the label of the calling
    // window.
    EXPECT_EQ(harness.call("set_window_theme", {{"theme", "Dark"}}, CallingWindow{"main"}), CommandReply::null());
    EXPECT_EQ(seen, (std::vector<std::string>{"meta /a.png", "meta /", "reveal /x/y", "open FTP://x", "copy /p.png",
                                              "theme main Dark"}));
}

TEST(SyncFrame, ShellCommandsWithoutAHostServiceAreNotAvailableAfterTheirArguments) {
    Harness harness;
    EXPECT_EQ(harness.call("app_info"), CommandReply::failure("command `app_info` is not available yet"));
    // The service is absent in both calls to this command. A null path still gets the argument
    // failure, so arguments are checked first; only the valid path gets as far as the missing
    // service.
    EXPECT_EQ(harness.call("reveal_in_finder", {{"path", nullptr}}),
              CommandReply::failure("invalid args `path` for command `reveal_in_finder`: invalid type: null, expected a string"));
    EXPECT_EQ(harness.call("reveal_in_finder", {{"path", "/"}}),
              CommandReply::failure("command `reveal_in_finder` is not available yet"));
}

}  // namespace
}  // namespace morvane::app
