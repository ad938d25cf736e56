// The vectorize commands through the dispatcher (preview folder, copy through the host's text
// clipboard, clear, argument refusals) and through the headless runner `morvane-invoke`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app_harness.hpp"
#include "invoke_child.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using morvane::testing::fixture_path;
using morvane::testing::TempDir;

// Runs the vectorize commands both inside the test process, against a harness with its own cache
// folder and a recording clipboard, and as child processes whose printed answer is parsed. The
// preview file links the steps: one command writes it, the copy hands out its text while it
// exists, and the clear deletes it, so the calls must keep their order. Successful replies are
// parsed as JSON; a refused one is reported with its text and becomes a null value, so no parse
// error hides it.
json value_of(const CommandReply& reply) {
    EXPECT_TRUE(reply.ok) << reply.text;
    return reply.ok ? json::parse(reply.text) : json();
}

// Members are initialised in the order they are declared, and both harness and input are built
// from dir, so dir has to stay first.
struct VectorizeCommands : ::testing::Test {
    TempDir dir;
    testing::Harness harness{command_table(), testing::fixed_environment({{"XDG_CACHE_HOME", (dir / "cache").string()},
                                                                          {"HOME", "/nonexistent-home"}})};
    std::vector<std::string> copied;
    fs::path input = dir / "logo.png";

    void SetUp() override {
        fs::copy_file(fixture_path("logo_cutout.png"), input);
        // Each copied text is kept as a string of its own, because a string_view does not keep the
        // characters alive after the call. The empty braces are the success value of the
        // expected<void>.
        harness.state.shell.copy_text_to_clipboard = [this](std::string_view text) -> std::expected<void, std::string> {
            copied.emplace_back(text);
            return {};
        };
    }
    json request(json options = json::object()) const { return {{"input", input.string()}, {"options", options}}; }
};

TEST_F(VectorizeCommands, PreviewCopyAndClear) {
    const json first = value_of(harness.call("vectorize_preview", {{"request", request()}}));
    const fs::path file = first["previewPath"].get<std::string>();
    // The cache root comes from XDG_CACHE_HOME even though HOME is set too; falling back to HOME
    // would show up here as a different parent folder.
    EXPECT_EQ(file.parent_path(), dir / "cache" / "app.morvane.desktop" / "vectorize-preview");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(first["sourceFormat"], "png");
    EXPECT_EQ(first["width"], 500);
    EXPECT_EQ(first["bytesOut"], fs::file_size(file));

    // While a preview exists, a missing request, a null one and the very request that was
    // previewed all copy the preview's text. The reply is the byte count in decimal, compared with
    // the size of the file.
    for (const json& payload : {json::object(), json{{"request", nullptr}}, json{{"request", request()}}}) {
        SCOPED_TRACE(payload.dump());
        EXPECT_EQ(harness.call("vectorize_copy_svg", payload), CommandReply::success(std::to_string(fs::file_size(file))));
        EXPECT_EQ(copied.back(), morvane::testing::read_text_file(file));
    }

    EXPECT_EQ(harness.call("vectorize_clear_preview"), CommandReply::null());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(harness.call("vectorize_copy_svg", {{"request", nullptr}}),
              CommandReply::failure("no SVG preview available to copy"));
    // Clearing with nothing left to clear still succeeds, so a caller need not know whether a
    // preview exists.
    EXPECT_EQ(harness.call("vectorize_clear_preview"), CommandReply::null());

    // Without a preview, a request is traced for the copy.
    const CommandReply traced = harness.call("vectorize_copy_svg", {{"request", request({{"curveMode", "pixel"}})}});
    ASSERT_TRUE(traced.ok) << traced.text;
    // No preview file exists to measure at this point, so the count is held against the text the
    // clipboard received.
    EXPECT_EQ(traced.text, std::to_string(copied.back().size()));
}

TEST_F(VectorizeCommands, RefusalsEndTheCommandBeforeAnyWork) {
    struct Case {
        const char* command;
        json payload;
        std::string error;
    };
    // The first case lacks the whole request key, the next two lack a field inside it, and the
    // last has a number outside its type. The test creates no file named "a", yet the replies name
    // the argument, which shows that arguments are read before the picture is.
    const Case cases[] = {
        {"vectorize_preview", json::object(), "invalid args `request` for command `vectorize_preview`: command "
                                              "vectorize_preview missing required key request"},
        {"vectorize_preview", {{"request", {{"options", json::object()}}}},
         "invalid args `request` for command `vectorize_preview`: missing field `input`"},
        {"vectorize_export", {{"request", {{"input", "a"}}}},
         "invalid args `request` for command `vectorize_export`: missing field `output`"},
        {"vectorize_copy_svg", {{"request", {{"input", "a"}, {"options", {{"maxDimension", -1}}}}}},
         "invalid args `request` for command `vectorize_copy_svg`: invalid value: integer `-1`, expected u32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CommandReply reply = harness.call(c.command, c.payload);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, c.error);
    }
    // The fixture does not create this folder, so its absence shows that none of the refused calls
    // got as far as preparing a cache.
    EXPECT_FALSE(fs::exists(dir / "cache"));

    // With neither XDG_CACHE_HOME nor HOME there is no place to derive a cache folder from. The
    // request itself is valid, so the refusal can only come from that step; just the start of its
    // text is fixed.
    testing::Harness no_cache(command_table(), testing::fixed_environment({}));
    const CommandReply reply = no_cache.call("vectorize_preview", {{"request", request()}});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.text.starts_with("cannot resolve app cache dir: ")) << reply.text;
}

TEST(VectorizeInvoke, PreviewExportClearAndHeadlessCopy) {
    TempDir dir;
    const fs::path input = dir / "logo.png";
    fs::copy_file(fixture_path("logo.png"), input);
    const json request = {{"input", input.string()}, {"options", {{"colorMode", "binary"}}}};

    auto preview = morvane::testing::run_invoke_child(dir.path(), "vectorize_preview", {{"request", request}});
    ASSERT_EQ(preview.status, 0) << preview.err;
    ASSERT_EQ(preview.answer()["ok"], true) << preview.out;
    const fs::path file = preview.answer()["value"]["previewPath"].get<std::string>();
    // The file name is taken from the answer itself, so only the folder is fixed here and the
    // naming of previews stays free to change.
    EXPECT_EQ(file, dir / "cache" / "app.morvane.desktop" / "vectorize-preview" / file.filename());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(morvane::testing::read_text_file(file).starts_with("<?xml"));

    json with_output = request;
    with_output["output"] = (dir / "out.svg").string();
    auto exported = morvane::testing::run_invoke_child(dir.path(), "vectorize_export", {{"request", with_output}});
    ASSERT_EQ(exported.answer()["ok"], true) << exported.out;
    EXPECT_EQ(exported.answer()["value"]["output"], (dir / "out.svg").string());
    // Binary mode was requested, which leaves a single traced colour.
    EXPECT_EQ(exported.answer()["value"]["colorCount"], 1);
    EXPECT_TRUE(fs::exists(dir / "out.svg"));

    auto cleared = morvane::testing::run_invoke_child(dir.path(), "vectorize_clear_preview", json::object());
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between macro arguments.
    EXPECT_EQ(cleared.answer(), (json{{"ok", true}, {"value", nullptr}})) << cleared.out;

    // The preview is gone and the request is valid, so the error has to come from the clipboard,
    // which the headless runner does not have.
    auto copy = morvane::testing::run_invoke_child(dir.path(), "vectorize_copy_svg", {{"request", request}});
    EXPECT_EQ(copy.answer(), (json{{"ok", false}, {"error", "cannot open system clipboard: no clipboard in this host"}}))
        << copy.out;
}

}  // namespace
}  // namespace morvane::app
