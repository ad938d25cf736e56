// The watermark commands end to end through the morvane-invoke executable on real photos (reply
// records, progress events, files written, warnings, refusals, the font list with a user's own
// fonts), and the batch job in process for what must happen between its items.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_format.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "test_fonts.hpp"
#include "watermark/watermark_jobs.hpp"

namespace morvane::watermark {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fixture_path;
using testing::read_file;
using testing::TempDir;

constexpr const char* kProgressEvent = "morvane://watermark-progress";

struct Invoked {
    json answer;
    std::vector<std::pair<std::string, json>> events;
};

// Runs one command in a child process of its own. Without a root the child gets a temporary folder
// that is gone on return, so answer and events are taken out first. The exit status must be 0 even
// for a refused command, since error_of reads its refusals through here too; a failed command
// shows in the answer, not in the status.
Invoked invoke(const std::string& name, const json& payload, const fs::path* root = nullptr) {
    TempDir dir;
    const testing::InvokeChild child = testing::run_invoke_child(root ? *root : dir.path(), name, payload);
    EXPECT_EQ(child.status, 0) << name << ": " << child.err;
    return {child.answer(), child.events()};
}

// A missing "ok" counts as false here and as true in error_of, so a malformed reply fails
// whichever helper reads it. The failed check does not stop the test: the caller then gets null.
json value_of(const Invoked& run) {
    EXPECT_EQ(run.answer.value("ok", false), true) << run.answer.dump();
    return run.answer.value("value", json());
}

std::string error_of(const Invoked& run) {
    EXPECT_EQ(run.answer.value("ok", true), false) << run.answer.dump();
    return run.answer.value("error", std::string());
}

// A file that does not decode is reported and gives an empty picture, which mean_difference
// answers with -1.
imaging::RgbaImage decoded(const fs::path& file) {
    auto loaded = imaging::load_image_rgba(read_file(file), false);
    EXPECT_TRUE(loaded) << file << ": " << (loaded ? "" : loaded.error());
    return loaded ? loaded->image : imaging::RgbaImage{};
}

// Judges by the file's bytes, not its extension, so a PNG written under a .webp name would be
// caught.
std::string format_of_file(const fs::path& file) {
    if (auto format = imaging::sniff_image_format(read_file(file)))
        return std::string(imaging::source_format_name(*format));
    return "unknown";
}

// Mean absolute difference of two same-sized pictures.
double mean_difference(const imaging::RgbaImage& a, const imaging::RgbaImage& b) {
    // Pictures that cannot be compared give -1, which is below any threshold the callers ask for,
    // so a wrong size cannot pass as a visible mark.
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return -1;
    double sum = 0;
    // Alpha bytes count in the mean too. If one pixel in ten changes by 40 in red, green and blue
    // and keeps its alpha, the result is 40 * 3 / 4 / 10 = 3.0.
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.pixels.size());
}

// Latin, Chinese and an emoji in one text, so drawing it takes glyphs from several scripts.
json text_mark() {
    return {{"kind", "text"}, {"text", "Morvane 水印 😀"}, {"size", 10}, {"sizeMode", "percent"}, {"rotation", 30},
            {"opacity", 60}, {"position", "tile"}, {"color", "#D93025"}};
}

// Position and margin are left to their defaults, fixed and 24 pixels; the corner check in the
// first test counts on both.
json logo_mark(const std::string& path) {
    return {{"kind", "image"}, {"imagePath", path}, {"size", 15}, {"sizeMode", "percent"}, {"opacity", 80},
            {"anchor", "bottomRight"}};
}

// Quality, background and overwrite are left out, so a request built here runs with 90, none and
// false unless the test adds the key.
json request(const fs::path& input, const fs::path& output, const std::string& format, const json& mark) {
    return {{"input", input.string()}, {"output", output.string()}, {"format", format}, {"watermark", mark}};
}

TEST(WatermarkCommands, StampPhotosWithTextAndTheLogoToEveryFormat) {
    TempDir dir;
    const std::string logo = fixture_path("logo.png").string();
    struct Case {
        std::string input;
        std::string format;
        bool text;
    };
    // Each output format comes twice, once with the text and once with the logo. Case 3, the logo
    // on rocket.jpg written as PNG, is used again below for single pixels, because PNG adds no
    // loss of its own.
    const std::vector<Case> cases = {{"rocket.jpg", "jpeg", true}, {"coffee.png", "png", true},
                                     {"chelsea.png", "webp", true}, {"rocket.jpg", "png", false},
                                     {"coffee.png", "jpeg", false}, {"astronaut.png", "webp", false}};
    json requests = json::array();
    for (size_t i = 0; i < cases.size(); ++i)
        requests.push_back(request(fixture_path(cases[i].input), dir / ("out-" + std::to_string(i) + "." + cases[i].format),
                                   cases[i].format, cases[i].text ? text_mark() : logo_mark(logo)));
    const Invoked run = invoke("watermark_images", {{"requests", requests}});
    const json items = value_of(run);
    // Stops here on a wrong count, because the loop indexes items by case.
    ASSERT_EQ(items.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const json& item = items[i];
        SCOPED_TRACE(item.dump());
        EXPECT_EQ(item["index"], i);
        // An item that failed has a null outcome, so nothing after this line could be read from
        // it.
        ASSERT_TRUE(item["error"].is_null());
        const json& outcome = item["outcome"];
        const fs::path output = outcome["output"].get<std::string>();
        EXPECT_EQ(output, dir / ("out-" + std::to_string(i) + "." + cases[i].format));
        EXPECT_EQ(format_of_file(output), cases[i].format);
        EXPECT_EQ(outcome["bytesOut"], fs::file_size(output));
        EXPECT_EQ(outcome["bytesIn"], fs::file_size(fixture_path(cases[i].input)));
        EXPECT_EQ(outcome["lossless"], cases[i].format == "png");
        // PNG has no quality and reports null; JPEG and WebP report the default 90, as the
        // requests name none. WebP counts as lossy here.
        EXPECT_EQ(outcome["quality"], cases[i].format == "png" ? json() : json(90));
        // None of these inputs may raise a warning, not even coffee.png written as JPEG, which has
        // no alpha to lose.
        EXPECT_EQ(outcome["warnings"], json::array());
        const imaging::RgbaImage source = decoded(fixture_path(cases[i].input)), written = decoded(output);
        EXPECT_EQ(outcome["width"], source.width);
        EXPECT_EQ(outcome["height"], written.height);
        // A visible mark: clearly more than the encoder's own loss.
        EXPECT_GT(mean_difference(source, written), cases[i].text ? 2.0 : 1.0);
    }
    std::vector<json> events;
    for (const auto& [name, payload] : run.events) {
        EXPECT_EQ(name, kProgressEvent);
        events.push_back(payload);
    }
    // Sorted by index first, so the comparison does not depend on the order in which items finish.
    std::sort(events.begin(), events.end(), [](const json& a, const json& b) { return a["index"] < b["index"]; });
    // Each item is sent once as an event, and its payload equals the item in the final reply in
    // full, not just a progress count.
    EXPECT_EQ(json(events), items);

    // The logo lands in the bottom-right corner, 24 pixels in.
    const imaging::RgbaImage source = decoded(fixture_path("rocket.jpg")), written = decoded(dir / "out-3.png");
    // Compares the red byte alone, at four bytes a pixel in rows of source.width. A difference of
    // 40 or less is taken as no change.
    auto changed = [&](uint32_t x, uint32_t y) {
        const size_t i = (size_t(y) * source.width + x) * 4;
        return std::abs(int(source.pixels[i]) - int(written.pixels[i])) > 40;
    };
    // The percent size is taken from the shorter side of the 640 x 427 photo: 0.15 * 427 = 64.05,
    // cut to 64.
    const uint32_t side = uint32_t(0.15 * 427);
    // The middle of the logo: 640 - 24 - 32 = 584 across and 427 - 24 - 32 = 371 down.
    EXPECT_TRUE(changed(640 - 24 - side / 2, 427 - 24 - side / 2));
    // The point (630, 417) lies inside the 24 pixel margin and must keep the photo's colour.
    EXPECT_FALSE(changed(640 - 10, 427 - 10));
    // Near the photo's middle, where the default anchor would have put the logo and a tiled mark
    // could reach.
    EXPECT_FALSE(changed(320, 200));
}

TEST(WatermarkCommands, ReportWarningsAndRefuseToWriteOverTheSource) {
    TempDir dir;
    const imaging::RgbaImage pattern = testing::test_pattern(64, 48);
    std::vector<testing::TiffPage> pages(3, testing::tiff_page_from(pattern, testing::TiffPage::Kind::Rgb));
    testing::write_file(dir / "pages.tif", testing::make_tiff(pages));
    testing::PngFixture deep;
    // Colour type 2 is plain RGB in PNG, here with 16 bits a channel; the warning's detail gives
    // that depth.
    deep.color_type = 2;
    deep.bit_depth = 16;
    testing::write_file(dir / "deep.png", testing::make_png(pattern, deep));
    // The same cutout goes to JPEG and to PNG below. JPEG has no alpha, so it is flattened, on
    // white as no background is given; PNG keeps the alpha and warns of nothing.
    const fs::path cutout = fixture_path("logo_cutout.png");
    // No kind is given, so the default, text, applies, with the size in pixels.
    json mark = {{"text", "Hello"}, {"size", 12}};
    struct Case {
        fs::path input;
        std::string format;
        json warnings;
    };
    const std::vector<Case> cases = {
        {dir / "pages.tif", "png", json::array({{{"code", "multiPage"}, {"detail", "3"}}})},
        {dir / "deep.png", "webp", json::array({{{"code", "bitDepth"}, {"detail", "16"}}})},
        {cutout, "jpeg", json::array({{{"code", "alphaFlattened"}, {"detail", "#FFFFFF"}}})},
        {cutout, "png", json::array()},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].input);
        const json outcome = value_of(invoke(
            "watermark_image",
            {{"request", request(cases[i].input, dir / ("w" + std::to_string(i) + "." + cases[i].format),
                                 cases[i].format, mark)}}));
        EXPECT_EQ(outcome["warnings"], cases[i].warnings);
    }

    const fs::path own = dir / "own.png";
    // Works on a copy, so that a failing refusal would damage this file and not the shared
    // fixture.
    fs::copy_file(fixture_path("coffee.png"), own);
    json same = request(own, own, "png", mark);
    // Overwrite is switched on to show that it does not lift the refusal when input and output are
    // the same file.
    same["overwrite"] = true;
    EXPECT_EQ(error_of(invoke("watermark_image", {{"request", same}})), "refusing to overwrite the source image");
    EXPECT_EQ(read_file(own), read_file(fixture_path("coffee.png")));

    EXPECT_EQ(error_of(invoke("watermark_image",
                              {{"request", request(own, dir / "x.png", "png", logo_mark((dir / "none.png").string()))}})),
              "cannot read watermark image " + (dir / "none.png").string() + ": No such file or directory");
    // Output, watermark and format are all missing; the refusal names the first of them, after the
    // argument and the command.
    EXPECT_EQ(error_of(invoke("watermark_image", {{"request", {{"input", "a"}}}})),
              "invalid args `request` for command `watermark_image`: missing field `output`");
    // An empty batch succeeds with an empty list.
    EXPECT_EQ(value_of(invoke("watermark_images", {{"requests", json::array()}})), json::array());
}

TEST(WatermarkCommands, ListTheFontsWithTheUsersOwnAndTheirPreviewFiles) {
    // A configuration with only the user's folder (XDG_DATA_HOME/fonts), holding a .ttf and a .ttc
    // of the test fonts.
    TempDir root;
    fs::create_directories(root / "data" / "fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", root / "data" / "fonts" / "Mine.ttf");
    fs::copy_file("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", root / "data" / "fonts" / "wqy.ttc");
    {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the child reads it. The cache folder lies under the root as well and goes away
        // with it.
        std::ofstream(root / "user-only.conf")
            << R"(<?xml version="1.0"?><fontconfig><dir>)" << (root / "data" / "fonts").string() << "</dir>"
            << "<cachedir>" << (root / "cache" / "fc").string() << "</cachedir></fontconfig>";
    }
    // Kept as a copy, because setenv may invalidate what getenv points to. The child inherits the
    // changed variable, and the old value is put back after the call for the tests that follow.
    const std::string pinned = std::getenv("FONTCONFIG_FILE");
    setenv("FONTCONFIG_FILE", (root / "user-only.conf").c_str(), 1);
    const fs::path root_path = root.path();
    const json fonts = value_of(invoke("list_system_fonts", json::object(), &root_path));
    setenv("FONTCONFIG_FILE", pinned.c_str(), 1);

    // Two files give three entries: one for the .ttf and two for the families in the .ttc
    // collection.
    ASSERT_EQ(fonts.size(), 3u) << fonts.dump();
    EXPECT_EQ(fonts[0], json({{"family", "DejaVu Serif"}, {"displayName", "DejaVu Serif"}, {"isUserFont", true},
                              {"previewPath", (root / "data" / "fonts" / "Mine.ttf").string()}}));
    // The order of the two collection families is left open. Faces from a collection have no
    // preview file, and the key is then absent rather than null.
    for (size_t i : {1, 2}) {
        EXPECT_TRUE(fonts[i]["family"].get<std::string>().starts_with("WenQuanYi Micro Hei"));
        EXPECT_EQ(fonts[i]["isUserFont"], true);
        EXPECT_FALSE(fonts[i].contains("previewPath"));
    }
}

// --- The batch job in process -----------------------------------------------------------------------

TEST(WatermarkBatch, LoadsAPictureSharedByEveryItemOnce) {
    TempDir dir;
    const fs::path logo = dir / "logo.png";
    std::vector<WatermarkRequest> requests;
    for (int i = 0; i < 4; ++i) {
        WatermarkRequest r;
        r.input = fixture_path("coffee.png").string();
        r.output = (dir / ("out" + std::to_string(i) + ".png")).string();
        r.format = OutputFormat::Png;
        r.watermark.kind = WatermarkKind::Image;
        // Even items carry the path with a space before and a tab after it, odd ones the bare
        // path. They must still count as one picture, so surrounding blanks may not matter when
        // paths are compared.
        r.watermark.image_path = i % 2 ? logo.string() : " " + logo.string() + "\t";
        requests.push_back(r);
    }
    // The file goes away after the first item: only a picture loaded once up front serves the rest.
    auto run = [&](const std::vector<WatermarkRequest>& list) {
        fs::copy_file(fixture_path("logo.png"), logo, fs::copy_options::overwrite_existing);
        // The check depends on items running one after another, with the callback between them.
        // The callback also runs after later items, where fs::remove finds no file and just
        // returns false.
        auto items = watermark_images_job(list, imaging::make_cancel_flag(),
                                          [&](const WatermarkBatchItem&) { fs::remove(logo); }, 1);
        EXPECT_TRUE(items) << items.error();
        return items ? *items : std::vector<WatermarkBatchItem>{};
    };
    for (const WatermarkBatchItem& item : run(requests)) EXPECT_TRUE(item.outcome) << item.error.value_or("");

    // A batch mixing text and picture items loads nothing in advance: each item reads the file.
    std::vector<WatermarkRequest> mixed = requests;
    // New names, such as out0.png-mixed.png, keep this run clear of the files the first one wrote,
    // as overwrite is off.
    for (auto& r : mixed) r.output += "-mixed.png";
    // Item 0 reads the logo before it is removed, item 1 draws text and needs no file, and item 2
    // finds the logo gone.
    mixed[1].watermark.kind = WatermarkKind::Text;
    mixed[1].watermark.text = "x";
    const auto items = run(mixed);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[0].outcome);
    EXPECT_TRUE(items[1].outcome);
    // Item 2 has the padded path, yet the message shows it trimmed.
    EXPECT_EQ(items[2].error, "cannot read watermark image " + logo.string() + ": No such file or directory");
    // An empty list has no picture to share, so the answer is null.
    EXPECT_TRUE(shared_watermark_image({}) == nullptr);
}

TEST(WatermarkBatch, ItemsAfterTheCancelAreCancelledAndTheFinishedOnesKept) {
    TempDir dir;
    std::vector<WatermarkRequest> requests(4);
    for (size_t i = 0; i < requests.size(); ++i) {
        requests[i].input = fixture_path("rocket.jpg").string();
        requests[i].output = (dir / ("out" + std::to_string(i) + ".jpg")).string();
        requests[i].watermark.text = "x";
    }
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    std::vector<uint64_t> sent;
    auto items = watermark_images_job(requests, flag,
                                      [&](const WatermarkBatchItem& item) {
                                          sent.push_back(item.index);
                                          // Raised while item 0 is being reported, when its work
                                          // is already done; items 1 to 3 then find the flag set.
                                          flag->store(true);
                                      },
                                      1);
    // A cancel is not an error of the job: it still returns a full list, with one entry per
    // request.
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 4u);
    EXPECT_TRUE((*items)[0].outcome);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE((*items)[i].cancelled);
        EXPECT_FALSE((*items)[i].outcome);
        EXPECT_FALSE(fs::exists(requests[i].output));
    }
    // Cancelled items are reported through the callback too, so a listener hears of all four.
    EXPECT_EQ(sent, (std::vector<uint64_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace morvane::watermark
