// A damaged JPEG in a compression batch through morvane-invoke: its item fails with libjpeg's text
// for the damage and writes nothing, while a camera quirk in the same batch compresses as usual.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using morvane::testing::Bytes;
using morvane::testing::TempDir;

/// The answer line of `morvane-invoke name payload`, run with fresh XDG folders.
json invoke_answer(const std::string& name, const json& payload) {
    TempDir io;
    const morvane::testing::InvokeChild child = morvane::testing::run_invoke_child(io.path(), name, payload);
    EXPECT_EQ(child.status, 0) << name << ": " << child.err;
    return child.answer();
}

TEST(CompressCommands, ADamagedJpegFailsItsItemAndWritesNothing) {
    TempDir dir;
    fs::create_directory(dir / "out");
    const Bytes rocket = morvane::testing::read_file(morvane::testing::fixture_path("rocket.jpg"));
    Bytes cut(rocket.begin(), rocket.begin() + ptrdiff_t(rocket.size() / 2));
    cut.insert(cut.end(), {0xFF, 0xD9});  // cut short, yet it ends as a JPEG should
    Bytes stray = rocket;
    stray.insert(stray.end() - 2, 16, 0x42);  // extraneous bytes before the end marker
    morvane::testing::write_file(dir / "cut.jpg", cut);
    morvane::testing::write_file(dir / "stray.jpg", stray);

    json requests = json::array();
    for (const char* name : {"cut", "stray"})
        requests.push_back({{"input", (dir / (std::string(name) + ".jpg")).string()},
                            {"output", (dir / "out" / (std::string(name) + ".jpg")).string()},
                            {"format", "jpeg"},
                            {"quality", 70}});
    const json answer = invoke_answer("compress_images", {{"requests", requests}});
    ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
    const json& items = answer["value"];
    ASSERT_EQ(items.size(), 2u) << items.dump();

    EXPECT_EQ(items[0]["error"], "cannot decode JPEG: Corrupt JPEG data: premature end of data segment");
    EXPECT_TRUE(items[0].contains("outcome") && items[0]["outcome"].is_null()) << items[0].dump();
    EXPECT_FALSE(fs::exists(dir / "out" / "cut.jpg"));

    ASSERT_TRUE(items[1]["error"].is_null()) << items[1]["error"];
    EXPECT_EQ(items[1]["outcome"]["output"], (dir / "out" / "stray.jpg").string());
    EXPECT_EQ(items[1]["outcome"]["width"], 640);
    EXPECT_EQ(items[1]["outcome"]["height"], 427);

    // Nothing else in the output folder: no partial or temporary file for the refused item.
    size_t written = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "out")) ++written;
    EXPECT_EQ(written, 1u);
}

}  // namespace
}  // namespace morvane::app
