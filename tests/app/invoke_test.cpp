// The headless runner: in process (its output forms, events before the answer, exit statuses) and
// end to end through the morvane-invoke executable.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/async_frame.hpp"
#include "app/invoke_runner.hpp"
#include "app_harness.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

// Drives the command runner at two levels. In process, invoke calls run_invoke with string
// streams, a fixed environment and, where needed, a small table of test commands, so events,
// answers and session id substitution can be checked without a child process. End to end,
// run_executable starts the built binary through the shell and reads its redirected output from a
// temporary folder. Both return an Outcome, which keeps stdout apart from stderr because answers
// go to the first and events and usage text to the second.
struct Progress {
    uint32_t done = 0;
};
// Maps the field to the key done, so Progress{1} is written as {"done":1}. The table is a
// function-local static, built on the first call, and later calls return a reference to the same
// object.
inline const auto& json_table(json::Tag<Progress>) {
    static const auto table = json::record<Progress>("Progress", json::member("done", &Progress::done));
    return table;
}

// Emits two progress events from its job, then answers the cache directory it was given.
asio::awaitable<CommandReply> emitting(AsyncCall& call) {
    // Work is split in two: the first lambda prepares and may fail, and the job it returns does
    // the emitting and gives the answer.
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle app) -> json::Result<Job<std::string>> {
            auto scratch = prep.scratch_folder("thumbnails");
            // Returning here means no job exists, so a folder that cannot be resolved gives an
            // error answer without a single event.
            if (!scratch) return std::unexpected(std::move(scratch.error()));
            // The folder is copied into the job as a string because scratch is a local of the
            // preparation lambda and is gone by the time the job runs.
            return blocking_job([app, dir = scratch->string()] {
                app.emit("morvane://test-progress", Progress{1});
                app.emit("morvane://test-progress", Progress{2});
                return dir;
            });
        },
        App{});
}

// An async row leaves the synchronous handler slot null and fills the last one; session_table
// below does the reverse.
const std::array<CommandEntry, 1> emitting_table = {CommandEntry{"test_emitting", Frame::Async, Provider::Tool, nullptr, &emitting}};

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the runner in process. By default the environment has no variables set and the real command
// table is used; tests pass their own table to reach the commands defined here.
Outcome invoke(std::vector<std::string> args, const PathResolver& paths = testing::fixed_environment({}),
           std::span<const CommandEntry> table = command_table()) {
    std::ostringstream out, err;
    const int status = run_invoke(args, out, err, paths, table);
    return {status, out.str(), err.str()};
}

TEST(InvokeRunner, PrintsTheAnswerAsOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Covers a payload left out, one that is an array, and several failing commands. A failed
    // command still exits with 0, since the runner did its own work and the failure is told in the
    // answer's ok field. Names are matched by exact case, hence app_Info is not found.
    const std::vector<Case> cases = {
        {{"cancel_compress"}, "{\"ok\":true,\"value\":false}\n"},
        {{"cancel_compress", "[1,2]"}, "{\"ok\":true,\"value\":false}\n"},
        {{"subject_detect_capabilities", "{}"},
         "{\"ok\":true,\"value\":{\"visionAvailable\":false,\"visionForegroundAvailable\":false,\"platform\":\"linux\"}}\n"},
        {{"app_Info"}, "{\"ok\":false,\"error\":\"Command app_Info not found\"}\n"},
        {{"file_meta", "{\"path\":null}"},
         "{\"ok\":false,\"error\":\"invalid args `path` for command `file_meta`: invalid type: null, expected a "
         "string\"}\n"},
        {{"stitch_images", "{}"},
         "{\"ok\":false,\"error\":\"invalid args `request` for command `stitch_images`: command stitch_images missing "
         "required key request\"}\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = invoke(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0];
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(InvokeRunner, WrongOwnArgumentsExitWithTwo) {
    // No name at all, a third argument without its payload, and two texts that are cut-off JSON. A
    // lone name is accepted elsewhere, so a missing payload is only refused after a first pair.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"a", "{}", "extra"}, {"cancel_compress", "{"}, {"cancel_compress", "[[[[["}}) {
        const Outcome run = invoke(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // Only the usage line is searched for, so stderr may carry further text around it.
        EXPECT_NE(run.err.find("usage: morvane-invoke NAME [JSON]"), std::string::npos);
    }
    // The brackets balance, so this is well-formed JSON; 200 levels are refused for their depth,
    // not their syntax.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_EQ(invoke({"cancel_compress", deep}).status, 2);
}

TEST(InvokeRunner, PrintsEventsBeforeTheAnswerAndUsesTheXdgCacheHome) {
    // The expected folder is built from the variable, the application's own folder and the name
    // asked for in the job: /cache, app.morvane.desktop, thumbnails.
    const Outcome run = invoke({"test_emitting"}, testing::fixed_environment({{"XDG_CACHE_HOME", "/cache"}}), emitting_table);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "event morvane://test-progress {\"done\":1}\nevent morvane://test-progress {\"done\":2}\n");
    EXPECT_EQ(run.out, "{\"ok\":true,\"value\":\"/cache/app.morvane.desktop/thumbnails\"}\n");

    // With no variables there is nothing to derive a cache folder from, so preparation fails and
    // stderr stays empty.
    const Outcome unresolved = invoke({"test_emitting"}, testing::fixed_environment({}), emitting_table);
    EXPECT_EQ(unresolved.out, "{\"ok\":false,\"error\":\"cannot resolve app cache dir: unknown path\"}\n");
    EXPECT_EQ(unresolved.err, "");
}

// A command that answers the JSON text of its "answer" argument, one that answers its whole
// payload, and one that fails with the text of its "message" argument.
CommandReply answer_given(const CallContext& call) {
    // The text is passed on as the answer's value without being quoted again, which lets a test
    // choose any JSON as a reply. The at call throws when the key is missing, so a payload must
    // carry "answer".
    return CommandReply::success(call.payload.json_value()->at("answer").get<std::string>());
}
CommandReply echo_payload(const CallContext& call) { return CommandReply::success(call.payload.json_value()->dump()); }
CommandReply fail_given(const CallContext& call) {
    return CommandReply::failure(call.payload.json_value()->at("message").get<std::string>());
}
// Synchronous rows: the handler goes in the fourth slot and the async slot stays null.
const std::array<CommandEntry, 3> session_table = {
    CommandEntry{"test_answer", Frame::Sync, Provider::Tool, &answer_given, nullptr},
    CommandEntry{"test_echo", Frame::Sync, Provider::Tool, &echo_payload, nullptr},
    CommandEntry{"test_fail", Frame::Sync, Provider::Tool, &fail_given, nullptr},
};

TEST(InvokeRunner, PutsTheAnsweredSessionIdIntoLaterCommands) {
    // `answered` is what test_answer replies; the last line of the run is test_echo's.
    const auto answer = [](const std::string& answered) {
        // The reply travels as a string inside the payload; dump does the escaping, so the cases
        // can write plain JSON.
        return nlohmann::json{{"answer", answered}}.dump();
    };
    const std::string echo_request = R"({"request":{"sessionId":"$sessionId","x":5,"y":5}})";
    struct Case {
        std::vector<std::string> args;
        std::string last_line;
    };
    // Arguments alternate between name and payload and run within one call, so an id can pass from
    // one command to the next. In the second case the first echo does answer with a sessionId, but
    // nested under request, so nothing is taken from it. In the escaping case the id holds a
    // quote, a backslash and a newline; inserting it raw would break the payload.
    const std::vector<Case> cases = {
        {{"test_answer", answer(R"({"sessionId":"cut-1","width":4})"), "test_echo", echo_request},
         R"({"ok":true,"value":{"request":{"sessionId":"cut-1","x":5,"y":5}}})"},
        // Nothing answered yet: the text stays as written.
        {{"test_echo", echo_request, "test_echo", echo_request},
         R"({"ok":true,"value":{"request":{"sessionId":"$sessionId","x":5,"y":5}}})"},
        {{"test_answer", answer(R"({"sessionId":5})"), "test_echo", echo_request},
         R"({"ok":true,"value":{"request":{"sessionId":"$sessionId","x":5,"y":5}}})"},
        // The latest id wins; answers without a usable one (not a text, nested, a failure, not an
        // object) leave it as it was.
        {{"test_answer", answer(R"({"sessionId":"old"})"), "test_answer", answer(R"({"sessionId":"new"})"),
          "test_answer", answer(R"({"sessionId":null})"), "test_answer", answer(R"({"inner":{"sessionId":"deep"}})"),
          "test_fail", R"({"message":"{\"sessionId\":\"failed\"}"})", "test_answer", answer(R"(["sessionId","list"])"),
          "test_echo", echo_request},
         R"({"ok":true,"value":{"request":{"sessionId":"new","x":5,"y":5}}})"},
        // Written JSON-escaped as a string's content, every occurrence, keys included; the inserted
        // text is not searched again.
        {{"test_answer", answer(R"({"sessionId":"a\"b\\c\nd"})"), "test_echo",
          R"({"$sessionId":"id=$sessionId/$sessionId","other":"\\$sessionId"})"},
         R"({"ok":true,"value":{"a\"b\\c\nd":"id=a\"b\\c\nd/a\"b\\c\nd","other":"\\a\"b\\c\nd"}})"},
        {{"test_answer", answer(R"({"sessionId":"$sessionId-2"})"), "test_echo", R"(["$sessionId"])"},
         R"({"ok":true,"value":["$sessionId-2"]})"},
    };
    for (const Case& c : cases) {
        const Outcome run = invoke(c.args, testing::fixed_environment({}), session_table);
        SCOPED_TRACE(c.args.back());
        // Guards the next line: on empty output size() - 1 would wrap around.
        ASSERT_GE(run.out.size(), 1u) << run.err;
        // Cuts the final newline, so that the last one still found is the one in front of the last
        // line.
        const std::string out = run.out.substr(0, run.out.size() - 1);
        EXPECT_EQ(out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1), c.last_line);
        // One answer line per command: the longest case has 14 arguments, so 7 commands and 7
        // newlines, the failed command included.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), static_cast<long>(c.args.size() / 2));
    }
}

/// Runs the executable with `arguments` (already shell-quoted) under `environment`.
Outcome run_executable(const std::string& environment, const std::string& arguments) {
    morvane::testing::TempDir dir;
    // The binary's path is a macro that expands to a string literal and is joined to the quotes
    // around it at compile time. The single quotes hold only while no path contains one.
    const std::string command = environment + " '" MORVANE_INVOKE_BIN "' " + arguments + " >'" + (dir / "out").string() +
                                "' 2>'" + (dir / "err").string() + "'";
    const int raw = std::system(command.c_str());
    auto slurp = [](const std::filesystem::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Both files are read while the temporary folder still exists; it is removed when this
    // function returns. A child that did not exit normally gives -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
}

TEST(InvokeEndToEnd, RoundTripsThroughTheExecutable) {
    // These folders do not exist, so the commands called here have to answer without stored data.
    const std::string env = "env XDG_DATA_HOME=/nonexistent/data XDG_CACHE_HOME=/nonexistent/cache";
    Outcome run = run_executable(env, "cancel_compress '{}'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "{\"ok\":true,\"value\":false}\n");
    EXPECT_EQ(run.err, "");

    run = run_executable(env, "subject_detect_capabilities");
    EXPECT_EQ(run.out,
              "{\"ok\":true,\"value\":{\"visionAvailable\":false,\"visionForegroundAvailable\":false,\"platform\":\"linux\"}}\n");

    run = run_executable(env, "reveal_in_finder '{\"path\":7}'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "{\"ok\":false,\"error\":\"invalid args `path` for command `reveal_in_finder`: invalid type: integer `7`, "
              "expected a string\"}\n");

    // The trailing space is quoted to get past the shell. The name is not trimmed, which is why
    // the message has two spaces before "not found".
    run = run_executable(env, "'upscale_images ' '{}'");
    EXPECT_EQ(run.out, "{\"ok\":false,\"error\":\"Command upscale_images  not found\"}\n");

    run = run_executable(env, "download_model '{\"modelId\":\"x\"}'");
    EXPECT_EQ(run.out, "{\"ok\":false,\"error\":\"Unknown model id: x\"}\n");

    run = run_executable(env, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    run = run_executable(env, "cancel_compress 'not json'");
    EXPECT_EQ(run.status, 2);
}

TEST(InvokeEndToEnd, ListsTheImagesOfAFolder) {
    morvane::testing::TempDir dir;
    // The file b.png is written first but A.jpg must be listed first, so the order does not come
    // from creation. The text file has to be left out of the answer.
    morvane::testing::write_file(dir / "b.png", morvane::testing::make_png(morvane::testing::test_pattern(5, 3)));
    morvane::testing::write_file(dir / "A.jpg", morvane::testing::make_jpeg(morvane::testing::test_pattern(7, 2)));
    morvane::testing::write_file(dir / "notes.txt", {'x'});
    const std::string env = "env XDG_DATA_HOME=/nonexistent/data XDG_CACHE_HOME=/nonexistent/cache";
    const std::string folder = dir.path().string();
    Outcome run = run_executable(env, "list_images '{\"dir\":\"" + folder + "\"}'");
    EXPECT_EQ(run.status, 0);
    // Sizes are read from the disk because the encoded length depends on the image encoder and
    // cannot be written here as a constant.
    const std::string a_size = std::to_string(std::filesystem::file_size(dir / "A.jpg"));
    const std::string b_size = std::to_string(std::filesystem::file_size(dir / "b.png"));
    EXPECT_EQ(run.out, "{\"ok\":true,\"value\":[{\"path\":\"" + folder + "/A.jpg\",\"name\":\"A.jpg\",\"sizeBytes\":" +
                           a_size + ",\"width\":7,\"height\":2,\"format\":\"jpeg\"},{\"path\":\"" + folder +
                           "/b.png\",\"name\":\"b.png\",\"sizeBytes\":" + b_size +
                           ",\"width\":5,\"height\":3,\"format\":\"png\"}]}\n");
    run = run_executable(env, "list_images '{\"dir\":\"" + folder + "/missing\"}'");
    EXPECT_EQ(run.out, "{\"ok\":false,\"error\":\"cannot read " + folder + "/missing: No such file or directory\"}\n");
}

TEST(InvokeEndToEnd, MakesAThumbnailInTheCacheFolder) {
    morvane::testing::TempDir dir;
    morvane::testing::write_file(dir / "big.png", morvane::testing::make_png(morvane::testing::test_pattern(800, 500)));
    const std::string cache = (dir / "cache").string();
    const std::string env = "env XDG_DATA_HOME=/nonexistent/data XDG_CACHE_HOME='" + cache + "'";
    const std::string request = "get_thumbnail '{\"path\":\"" + (dir / "big.png").string() + "\"}'";
    Outcome first = run_executable(env, request);
    const std::string prefix = "{\"ok\":true,\"value\":\"" + cache + "/app.morvane.desktop/thumbnails/";
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // It is an assertion because the path is cut out by position below.
    ASSERT_EQ(first.out.rfind(prefix, 0), 0u) << first.out;
    // The answer ends with a quote, a brace and a newline, so the last quote closes the path.
    const auto end = first.out.rfind('"');
    const std::filesystem::path file = first.out.substr(std::string("{\"ok\":true,\"value\":\"").size(),
                                                        end - std::string("{\"ok\":true,\"value\":\"").size());
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_EQ(run_executable(env, request).out, first.out);  // the second call finds it in the cache

    // The source picture is missing here, and the error names the path that was asked for.
    Outcome missing = run_executable(env, "get_thumbnail '{\"path\":\"" + (dir / "gone.png").string() + "\"}'");
    EXPECT_EQ(missing.out, "{\"ok\":false,\"error\":\"cannot stat " + (dir / "gone.png").string() +
                               ": No such file or directory\"}\n");
}

}  // namespace
}  // namespace morvane::app
