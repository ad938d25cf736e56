// The four rename commands through the `morvane-invoke` child: readers, writers and error texts,
// and execute followed by undo in one process (the history lives in memory).
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rename_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using morvane::testing::names_in;
using morvane::testing::slurp;
using morvane::testing::TempDir;
using morvane::testing::write_text;
using nlohmann::json;

struct Sequence {
    int status = -1;
    std::vector<json> answers;
    std::vector<std::string> lines;  ///< as printed, members in written order
    std::string err;
};

/// `morvane-invoke NAME JSON [NAME JSON ...]` with private data and cache folders.
Sequence invoke(const std::vector<std::pair<std::string, json>>& commands) {
    TempDir io;
    std::string line = "env XDG_DATA_HOME='" + (io / "data").string() + "' XDG_CACHE_HOME='" + (io / "cache").string() +
                       "' '" MORVANE_INVOKE_BIN "'";
    for (size_t i = 0; i < commands.size(); ++i) {
        const fs::path payload = io / ("payload" + std::to_string(i));
        std::ofstream(payload) << commands[i].second.dump();
        line += " " + commands[i].first + " \"$(cat '" + payload.string() + "')\"";
    }
    line += " >'" + (io / "out").string() + "' 2>'" + (io / "err").string() + "'";
    const int raw = std::system(line.c_str());
    Sequence run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream out(io / "out");
    for (std::string l; std::getline(out, l);) {
        run.answers.push_back(json::parse(l, nullptr, false));
        run.lines.push_back(l);
    }
    run.err = slurp(io / "err");
    return run;
}

json ok_value(const json& answer) {
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer["value"];
}

TEST(RenameCommands, ScanOfAMadeTree) {
    TempDir dir;
    morvane::testing::ExifFields fields;
    fields.orientation = 6;
    fields.model = "Pixel 8";
    fields.date_time_original = "2024:05:06 07:08:09";
    morvane::testing::write_file(dir / "cam.jpg", morvane::testing::exif_jpeg(48, 32, fields));
    morvane::testing::write_file(dir / ".hidden.png", morvane::testing::make_png(morvane::testing::test_pattern(2, 2)));
    fs::create_directory(dir / "sub");
    morvane::testing::write_file(dir / "sub" / "deep.png", morvane::testing::make_png(morvane::testing::test_pattern(5, 3)));
    const std::string folder = dir.path().string();

    const Sequence run = invoke({{"rename_scan_paths", {{"paths", {folder}}, {"recursive", false}}},
                                 {"rename_scan_paths", {{"paths", {folder}}, {"recursive", true}}},
                                 {"rename_scan_paths", {{"paths", {folder}}}}});
    ASSERT_EQ(run.answers.size(), 3u) << run.err;
    EXPECT_EQ(run.status, 1);  // the last one fails
    const json flat = ok_value(run.answers[0]);
    ASSERT_EQ(flat.size(), 1u);
    const json& cam = flat[0];
    std::vector<std::string> keys;
    for (auto it = cam.begin(); it != cam.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"cameraModel", "createdMs", "directory", "height", "modifiedMs", "name",
                                              "notRenamableReason", "parentFolder", "path", "sizeBytes", "takenDate",
                                              "width"}));
    EXPECT_TRUE(cam["notRenamableReason"].is_null());
    EXPECT_EQ(cam["name"], "cam.jpg");
    EXPECT_EQ(cam["directory"], folder);
    EXPECT_EQ(cam["width"], 32);
    EXPECT_EQ(cam["height"], 48);
    EXPECT_EQ(cam["takenDate"], "2024-05-06 07:08:09");
    EXPECT_EQ(cam["cameraModel"], "Pixel 8");
    EXPECT_TRUE(cam["modifiedMs"].is_number_unsigned());
    EXPECT_TRUE(cam["createdMs"].is_number_unsigned() || cam["createdMs"].is_null());

    const json deep = ok_value(run.answers[1]);
    ASSERT_EQ(deep.size(), 2u);
    EXPECT_EQ(deep[1]["name"], "deep.png");
    EXPECT_EQ(deep[1]["parentFolder"], "sub");
    EXPECT_TRUE(deep[1]["takenDate"].is_null());
    EXPECT_TRUE(deep[1]["cameraModel"].is_null());

    EXPECT_EQ(run.answers[2]["error"],
              "invalid args `recursive` for command `rename_scan_paths`: command rename_scan_paths missing required key "
              "recursive");
}

TEST(RenameCommands, ScanMarksANameThatIsNotUtf8AsNotRenamable) {
    TempDir dir;
    const auto pixel = morvane::testing::make_png(morvane::testing::test_pattern(2, 2));
    morvane::testing::write_file(dir / "caf\xe9.png", pixel);
    morvane::testing::write_file(dir / "ok.png", pixel);
    const Sequence run = invoke({{"rename_scan_paths", {{"paths", {dir.path().string()}}, {"recursive", false}}}});
    ASSERT_EQ(run.answers.size(), 1u) << run.err;
    const json found = ok_value(run.answers[0]);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["name"], "caf\uFFFD.png");
    EXPECT_EQ(found[0]["notRenamableReason"], "file name is not valid UTF-8");
    EXPECT_EQ(found[1]["name"], "ok.png");
    EXPECT_TRUE(found[1]["notRenamableReason"].is_null());
}

TEST(RenameCommands, ListingReply) {
    TempDir dir;
    write_text(dir / "a.jpg", "a");
    write_text(dir / ".b", "b");
    const std::string folder = dir.path().string();
    const Sequence run = invoke({{"rename_list_dir_entries", {{"dirs", {folder, folder, "", folder + "/none"}}}}});
    ASSERT_EQ(run.answers.size(), 1u) << run.err;
    EXPECT_EQ(run.status, 0);
    json value = ok_value(run.answers[0]);
    ASSERT_EQ(value.size(), 2u);
    std::vector<std::string> names = value[folder];
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".b", "a.jpg"}));
    EXPECT_EQ(value[folder + "/none"], json::array());
}

TEST(RenameCommands, ExecuteThenUndoInBothModes) {
    TempDir dir;
    write_text(dir / "a.jpg", "A");
    write_text(dir / "b.jpg", "B");
    const std::string d = dir.path().string();
    const json swap = {{"mode", "inplace"},
                       {"conflictPolicy", "abort"},
                       {"entries", {{{"source", d + "/a.jpg"}, {"target", d + "/b.jpg"}}, {d + "/b.jpg", d + "/a.jpg"}}}};
    const json copy = {{"mode", "copy"},
                       {"conflictPolicy", "skip"},
                       {"entries", {{{"source", d + "/a.jpg"}, {"target", d + "/out/x.jpg"}}}}};
    const Sequence run = invoke({{"rename_execute", {{"request", swap}}},
                                 {"rename_execute", {{"request", copy}}},
                                 {"rename_undo", json::object()},
                                 {"rename_undo", json::object()},
                                 {"rename_undo", json::object()}});
    ASSERT_EQ(run.answers.size(), 5u) << run.err;
    EXPECT_EQ(run.status, 1);

    const json first = ok_value(run.answers[0]);
    EXPECT_TRUE(run.lines[0].starts_with(R"({"ok":true,"value":{"batchId":"rename-1","mode":"inplace","applied":[)"))
        << run.lines[0];
    EXPECT_EQ(first["mode"], "inplace");
    EXPECT_EQ(first["applied"].size(), 2u);
    EXPECT_EQ(first["skipped"], json::array());
    EXPECT_EQ(first["failed"], json::array());
    EXPECT_EQ(first["undoCount"], 1);
    const json second = ok_value(run.answers[1]);
    EXPECT_EQ(second["batchId"], "rename-2");
    EXPECT_EQ(second["applied"], json::parse(R"([{"source":")" + d + R"(/a.jpg","target":")" + d + R"(/out/x.jpg"}])"));
    EXPECT_EQ(second["undoCount"], 2);

    EXPECT_EQ(run.lines[2], R"({"ok":true,"value":{"batchId":"rename-2","mode":"copy","restored":[{"source":")" + d +
                                R"(/out/x.jpg","target":")" + d + R"(/a.jpg"}],"failed":[],"remainingUndoCount":1}})");
    const json undo_swap = ok_value(run.answers[3]);
    EXPECT_EQ(undo_swap["mode"], "inplace");
    EXPECT_EQ(undo_swap["restored"].size(), 2u);
    EXPECT_EQ(undo_swap["remainingUndoCount"], 0);
    EXPECT_EQ(run.answers[4], json::parse(R"({"ok":false,"error":"no rename history to undo"})"));

    // On disk: the swap undone, the copy gone, its folder left.
    EXPECT_EQ(slurp(dir / "a.jpg"), "A");
    EXPECT_EQ(slurp(dir / "b.jpg"), "B");
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{});
}

TEST(RenameCommands, RequestRefusals) {
    const std::string prefix = "invalid args `request` for command `rename_execute`: ";
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"mode", "inplace"}, {"entries", json::array()}}, "missing field `conflictPolicy`"},
        {{{"mode", "inPlace"}, {"entries", json::array()}, {"conflictPolicy", "skip"}},
         "unknown variant `inPlace`, expected `inplace` or `copy`"},
        {{{"mode", "copy"}, {"entries", nullptr}, {"conflictPolicy", "skip"}}, "invalid type: null, expected a sequence"},
        {{{"mode", "copy"}, {"entries", {{{"source", "/a"}}}}, {"conflictPolicy", "skip"}}, "missing field `target`"},
        {{{"mode", "copy"}, {"entries", {{"/a", "/b", "/c"}}}, {"conflictPolicy", "skip"}},
         "invalid length 3, expected fewer elements in array"},
        {{{"mode", "copy"}, {"entries", json::array()}, {"conflictPolicy", "replace"}},
         "unknown variant `replace`, expected one of `abort`, `autoSuffix`, `skip`"},
        {json::array({"copy"}), "invalid length 1, expected struct RenameExecuteRequest with 3 elements"},
        {json(7), "invalid type: integer `7`, expected struct RenameExecuteRequest"},
    };
    std::vector<std::pair<std::string, json>> commands;
    for (const auto& [request, _] : cases) commands.emplace_back("rename_execute", json{{"request", request}});
    const Sequence run = invoke(commands);
    ASSERT_EQ(run.answers.size(), cases.size()) << run.err;
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(run.answers[i]["error"], prefix + cases[i].second) << i;
}

}  // namespace
