// What the file commands do with the paths a page sends, end to end through morvane-invoke: a FIFO
// is refused at once instead of waited on, a NUL in a path is refused before anything is read or
// written, an output naming a folder is refused instead of given a numbered sibling, an empty
// output is refused as such by every command that writes one, and the image listing tells a
// misnamed file's size from its bytes. Every run has a time limit, so a command that hangs fails
// its case instead of stalling the suite.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/invoke_child.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using morvane::testing::Bytes;
using morvane::testing::fixture_path;
using morvane::testing::make_gif;
using morvane::testing::make_png;
using morvane::testing::test_pattern;
using morvane::testing::write_file;

// Runs morvane-invoke as a child process for each case and compares the exact refusal text, then
// what is left in the work folder. The fixture gives each test a fresh folder holding coffee.png;
// a test adds what it needs, lists its Case rows and hands them to check, which sends each through
// invoke and picks the text out with error_of. The rows of a test share one folder and run in
// order, so a refused command must leave it as it was; the folder's names are compared at the end
// to prove that.
const std::string kNul = "invalid path: contains a NUL character";

// The status starts at -1, so a result that was never filled in cannot pass for a run that ended
// with 0.
struct Outcome {
    int status = -1;  // the runner's exit status; 124 when it was stopped at the time limit
    Json answer;
};

// Names of the direct entries only, whatever their kind: a FIFO, a link or a folder counts like a
// file, and the contents of subfolders do not show. A set is used because directory iteration has
// no fixed order.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A 24-bit BMP with a 40-byte info header; `height` negative stores the rows top down.
Bytes make_bmp(int32_t width, int32_t height) {
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16, while
    // a width of 4 needs 12 and takes 12. The sign of the height gives only the row order, so the
    // row count drops it.
    const uint32_t rows = uint32_t(height < 0 ? -height : height), stride = (uint32_t(width) * 3 + 3) & ~3u;
    const uint32_t pixels = stride * rows;
    // 54 is the 14-byte file header plus the 40-byte info header. For 5 by 3 the pixels take 16 *
    // 3 = 48 bytes, 102 in all. Zero filling leaves the picture black and the header fields not
    // set below at 0, which includes "no compression".
    Bytes b(54 + pixels, 0);
    // BMP numbers are little-endian; shifting the bytes out gives that order on any host.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    // The sign must survive here, since it is what marks a top-down file: -6 is stored as
    // FFFFFFFA, in the byte order FA FF FF FF.
    put32(22, uint32_t(height));
    b[26] = 1;   // planes
    b[28] = 24;  // bits per pixel
    put32(34, pixels);
    return b;
}

/// Where a case's refusal text is: the answer's error, or the error of the answer's first entry.
enum class Where { Answer, FirstEntry };

// One row of a table for check. The label only names the row in a failure's trace; where depends
// on the command, as a single request fails the whole answer while a batch reports the failure
// inside its entry.
struct Case {
    std::string label;
    std::string command;
    Json payload;
    Where where;
    std::string error;
};

// Returns a telling text instead of an error when the answer has the wrong shape, so the
// comparison in check fails and prints what came back. The answer must be a JSON object, because
// value() throws on anything else.
std::string error_of(const Outcome& run, Where where) {
    if (where == Where::Answer) {
        // The defaults here and in the batch branch are opposite on purpose of the check: an
        // answer without "ok" counts as not refused here and as not answered there, so neither can
        // pass as the expected text.
        if (run.answer.value("ok", true)) return "answered ok: " + run.answer.dump();
        return run.answer.value("error", std::string());
    }
    if (!run.answer.value("ok", false)) return "answered an error: " + run.answer.dump();
    // Needs at least one entry, and an error key in it, because indexing a const Json checks
    // neither. An entry that succeeded has a non-text error and is reported whole.
    const Json& first = run.answer["value"][0];
    return first["error"].is_string() ? first["error"].get<std::string>() : "no error: " + first.dump();
}

// Wraps one request in the list that batch commands take. Json::array says so outright, where bare
// braces leave the library to choose between an object and an array.
Json one(const Json& request) { return Json::array({request}); }

class UserFilePaths : public ::testing::Test {
protected:
    // Every test therefore starts with exactly one name in work, and the final name comparisons
    // count on it.
    void SetUp() override {
        fs::create_directories(work);
        fs::copy_file(fixture_path("coffee.png"), work / "coffee.png");
    }

    /// morvane-invoke NAME PAYLOAD with private data and cache folders, stopped after 20 s (a run
    /// that waits on a FIFO ends there, status 124; a sanitized child on a busy machine can take
    /// several seconds to start and load its models).
    Outcome invoke(const std::string& name, const Json& payload) const {
        const morvane::testing::InvokeChild child = morvane::testing::run_invoke_child(dir.path(), name, payload, 20);
        Outcome run;
        run.status = child.status;
        run.answer = child.answer();
        return run;
    }

    /// Installs the stand-in models under the catalog's file names.
    void install_models() const {
        // Under dir but outside work, so installed models do not show up when the names in work
        // are compared.
        const fs::path models = dir / "data" / "app.morvane.desktop" / "models";
        fs::create_directories(models);
        const fs::path stand_ins = MORVANE_TEST_MODELS_DIR;
        fs::copy_file(stand_ins / "upscale_x4_nearest.onnx", models / "4x-nomoswebphoto-realplksr-fp16.onnx");
        fs::copy_file(stand_ins / "segmentation_channel_sum.onnx", models / "birefnet-lite-fp16-opset19.onnx");
    }

    /// Runs each case and compares its refusal text; a run that does not end in time fails it.
    void check(const std::vector<Case>& cases) const {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            const Outcome run = invoke(c.command, c.payload);
            // A refused command still ends with status 0, since the refusal is in the answer; any
            // other status means there is no answer worth reading. The ASSERT leaves check and
            // skips its remaining rows, but the calling test goes on after it.
            ASSERT_EQ(run.status, 0) << "124: stopped at the time limit";
            EXPECT_EQ(error_of(run, c.where), c.error);
        }
    }

    std::string at(const std::string& name) const { return (work / name).string(); }

    // Must stay declared before work, which is initialized from it: members are initialized in the
    // order of their declaration.
    morvane::testing::TempDir dir;
    const fs::path work = dir / "work";
};

TEST_F(UserFilePaths, AFifoIsRefusedAtOnceByEveryCommandThatReadsAFile) {
    // With the models in place, upscaling and background removal cannot be refused for lacking
    // one, so the text compared is about the path.
    install_models();
    const std::string pipe = at("pipe.png");
    // No process opens the other end, so a plain blocking open for reading would wait until the
    // time limit. If the FIFO could not be made, the rows would only test a missing file, hence
    // the ASSERT.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A folder of its own, holding FIFOs with image endings and nothing else, so the right listing
    // is exactly empty.
    fs::create_directory(work / "pipes");
    ASSERT_EQ(::mkfifo((work / "pipes" / "a.gif").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((work / "pipes" / "b.jpg").c_str(), 0600), 0);
    // Shared by the four commands that decode the input; probe and thumbnail word their refusals
    // differently.
    const std::string unreadable = "cannot read " + pipe + ": not a regular file";

    check({
        {"compress", "compress_image", {{"request", {{"input", pipe}, {"output", at("o.jpg")}, {"format", "jpeg"}}}},
         Where::Answer, unreadable},
        {"convert", "convert_image", {{"request", {{"input", pipe}, {"output", at("o.png")}, {"format", "png"}}}},
         Where::Answer, unreadable},
        {"upscale", "upscale_images",
         {{"requests", one({{"input", pipe}, {"output", at("o.png")}, {"scale", "2x"}, {"format", "png"}})}},
         Where::FirstEntry, unreadable},
        {"background removal", "remove_bg_images", {{"requests", one({{"input", pipe}, {"output", at("o.png")}})}},
         Where::FirstEntry, unreadable},
        {"probe", "probe_images", {{"paths", {pipe}}}, Where::FirstEntry,
         "cannot open " + pipe + ": not a regular file"},
        {"thumbnail", "get_thumbnail", {{"path", pipe}}, Where::Answer, "not a file: " + pipe},
    });
    // FIFOs are not listed (only regular files are), and looking at them does not wait either.
    for (const char* listing : {"list_images", "list_convertible_images"}) {
        SCOPED_TRACE(listing);
        const Outcome run = invoke(listing, {{"dir", (work / "pipes").string()}});
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.answer, Json::parse(R"({"ok":true,"value":[]})"));
    }
    // No o.jpg or o.png was left behind, and pipe.png is still there.
    EXPECT_EQ(names_in(work), (std::set<std::string>{"coffee.png", "pipe.png", "pipes"}));
}

TEST_F(UserFilePaths, ANulInAPathIsRefusedBeforeAnythingIsReadOrWritten) {
    install_models();
    // Each path would name an existing file or folder, or a new file, if cut at its NUL.
    const std::string cut_output = at("out") + std::string(1, '\0') + ".jpg";
    // The whole string ends in .jpg, while a C call would stop at the NUL and open coffee.png,
    // which exists. The NUL is added through std::string(1, '\0') because a literal beginning with
    // it would be appended as empty text.
    const std::string cut_input = at("coffee.png") + std::string(1, '\0') + ".jpg";
    // Cut at the NUL this is the work folder itself, so a listing that missed the NUL would
    // succeed and show coffee.png.
    const std::string cut_folder = work.string() + std::string(1, '\0') + "x";
    check({
        {"compress output", "compress_image",
         {{"request", {{"input", at("coffee.png")}, {"output", cut_output}, {"format", "jpeg"}}}}, Where::Answer, kNul},
        {"compress input", "compress_image",
         {{"request", {{"input", cut_input}, {"output", at("c.jpg")}, {"format", "jpeg"}}}}, Where::Answer, kNul},
        {"compress batch output", "compress_images",
         {{"requests", one({{"input", at("coffee.png")}, {"output", cut_output}, {"format", "webp"}})}},
         Where::FirstEntry, kNul},
        {"convert output", "convert_image",
         {{"request", {{"input", at("coffee.png")}, {"output", cut_output}, {"format", "jpeg"}}}}, Where::Answer, kNul},
        {"convert batch input", "convert_images",
         {{"requests", one({{"input", cut_input}, {"output", at("c.png")}, {"format", "png"}})}}, Where::FirstEntry,
         kNul},
        {"upscale output", "upscale_images",
         {{"requests",
           one({{"input", at("coffee.png")}, {"output", cut_output}, {"scale", "2x"}, {"format", "jpeg"}})}},
         Where::FirstEntry, kNul},
        {"background removal output", "remove_bg_images",
         {{"requests", one({{"input", at("coffee.png")}, {"output", at("out.png") + std::string(1, '\0') + "x"}})}},
         Where::FirstEntry, kNul},
        {"background removal input", "remove_bg_images",
         {{"requests", one({{"input", cut_input}, {"output", at("o.png")}})}}, Where::FirstEntry, kNul},
        {"probe", "probe_images", {{"paths", {cut_input}}}, Where::FirstEntry, kNul},
        {"image listing", "list_images", {{"dir", cut_folder}}, Where::Answer, kNul},
        {"conversion listing", "list_convertible_images", {{"dir", cut_folder}}, Where::Answer, kNul},
        {"thumbnail", "get_thumbnail", {{"path", cut_input}}, Where::Answer, kNul},
    });
    // A cut output would have left a file named "out" or "out.png" here, and a cut input would
    // have been converted into c.jpg, c.png or o.png.
    EXPECT_EQ(names_in(work), std::set<std::string>{"coffee.png"});
    // A probe entry refused for its path claims no format.
    EXPECT_TRUE(invoke("probe_images", {{"paths", {cut_input}}}).answer["value"][0]["format"].is_null());
}

TEST_F(UserFilePaths, AnOutputNamingAFolderIsRefusedInsteadOfGettingANumberedSibling) {
    install_models();
    fs::create_directory(work / "odir");
    // The link is not a folder itself but leads to one, so the check has to follow it.
    fs::create_directory_symlink(work / "odir", work / "olink");
    fs::create_directory(work / "cut.png");  // where background removal would write for "cut.jpg"
    // The text names the path that would be written. That is the path as sent, so olink and not
    // its target, except in background removal, where cut.jpg has already become cut.png.
    const std::string folder = "output path is a folder: ";
    const std::string odir = at("odir");
    // The rows differ in what could get round the refusal: overwrite permission, the root, which
    // has no file name of its own, a link, and a name that turns into a folder's only after its
    // ending is changed.
    check({
        {"compress", "compress_image",
         {{"request", {{"input", at("coffee.png")}, {"output", odir}, {"format", "jpeg"}}}}, Where::Answer,
         folder + odir},
        {"compress with overwrite", "compress_image",
         {{"request", {{"input", at("coffee.png")}, {"output", odir}, {"format", "jpeg"}, {"overwrite", true}}}},
         Where::Answer, folder + odir},
        {"compress into the root", "compress_image",
         {{"request", {{"input", at("coffee.png")}, {"output", "/"}, {"format", "jpeg"}}}}, Where::Answer,
         folder + "/"},
        {"compress batch through a link", "compress_images",
         {{"requests", one({{"input", at("coffee.png")}, {"output", at("olink")}, {"format", "png"}})}},
         Where::FirstEntry, folder + at("olink")},
        {"convert", "convert_image", {{"request", {{"input", at("coffee.png")}, {"output", odir}, {"format", "png"}}}},
         Where::Answer, folder + odir},
        {"upscale", "upscale_images",
         {{"requests", one({{"input", at("coffee.png")}, {"output", odir}, {"scale", "2x"}, {"format", "png"}})}},
         Where::FirstEntry, folder + odir},
        {"background removal", "remove_bg_images", {{"requests", one({{"input", at("coffee.png")}, {"output", odir}})}},
         Where::FirstEntry, folder + odir},
        {"background removal's png name", "remove_bg_images",
         {{"requests", one({{"input", at("coffee.png")}, {"output", at("cut.jpg")}})}}, Where::FirstEntry,
         folder + at("cut.png")},
    });
    // A numbered sibling would appear here as a fifth name.
    EXPECT_EQ(names_in(work), (std::set<std::string>{"coffee.png", "cut.png", "odir", "olink"}));
    // Nothing was written inside the folder either, which the names in work could not show.
    EXPECT_TRUE(fs::is_empty(work / "odir"));
    // The sibling of "/" would land outside work, out of reach of the comparison above.
    EXPECT_FALSE(fs::exists("/-2"));
}
TEST_F(UserFilePaths, AnEmptyOutputIsRefusedByEveryCommandThatWritesOne) {
    install_models();
    // The GIF export gets a real GIF, so that its input cannot be the reason for the refusal.
    write_file(work / "anim.gif", make_gif(test_pattern(6, 4), 2));
    const std::string empty = "output path is empty";
    const std::string in = at("coffee.png"), gif = at("anim.gif");
    // One region with all four of its fields, so that the face mosaic row is complete apart from
    // its output.
    const Json box = Json::array({{{"x", 1}, {"y", 1}, {"width", 20}, {"height", 20}}});
    // Each request carries the other fields its command takes, such as mode, watermark or slots,
    // leaving the empty output as the thing to refuse. The place of the text follows the payload
    // and not the command's name: stitch_images takes a single request and fails as a whole, while
    // the commands given a requests list fail in their first entry.
    check({
        {"compress", "compress_image", {{"request", {{"input", in}, {"output", ""}, {"format", "jpeg"}}}},
         Where::Answer, empty},
        {"compress with overwrite", "compress_images",
         {{"requests", one({{"input", in}, {"output", ""}, {"format", "png"}, {"overwrite", true}})}},
         Where::FirstEntry, empty},
        {"convert", "convert_image", {{"request", {{"input", in}, {"output", ""}, {"format", "webp"}}}}, Where::Answer,
         empty},
        {"resize", "resize_image",
         {{"request",
           {{"input", in}, {"output", ""}, {"mode", {{"kind", "scale"}, {"percent", 50}}}, {"format", "png"}}}},
         Where::Answer, empty},
        {"rotate", "rotate_image", {{"request", {{"input", in}, {"output", ""}, {"rotate", 90}, {"format", "png"}}}},
         Where::Answer, empty},
        {"watermark", "watermark_image",
         {{"request",
           {{"input", in}, {"output", ""}, {"watermark", {{"kind", "text"}, {"text", "m"}}}, {"format", "png"}}}},
         Where::Answer, empty},
        {"stitch", "stitch_images",
         {{"request",
           {{"output", ""}, {"canvasWidth", 8}, {"canvasHeight", 8}, {"format", "png"},
            {"slots", {{{"input", in}, {"x", 0}, {"y", 0}, {"width", 8}, {"height", 8}}}}}}},
         Where::Answer, empty},
        {"vector export", "vectorize_export", {{"request", {{"input", in}, {"output", ""}}}}, Where::Answer, empty},
        {"metadata cleaning", "exif_clean_image", {{"request", {{"input", in}, {"output", ""}}}}, Where::Answer, empty},
        {"GIF export", "gif_export", {{"request", {{"input", gif}, {"output", ""}, {"params", Json::object()}}}},
         Where::Answer, empty},
        {"face mosaic", "face_mosaic_images",
         {{"requests", one({{"input", in}, {"output", ""}, {"regions", box}, {"format", "png"}})}}, Where::FirstEntry,
         empty},
        {"white background", "white_bg_images",
         {{"requests", one({{"input", in}, {"output", ""}, {"autoCutout", false}})}}, Where::FirstEntry, empty},
        {"upscale", "upscale_images",
         {{"requests", one({{"input", in}, {"output", ""}, {"scale", "2x"}, {"format", "png"}})}}, Where::FirstEntry,
         empty},
        {"background removal", "remove_bg_images", {{"requests", one({{"input", in}, {"output", ""}})}},
         Where::FirstEntry, empty},
        {"outline", "outline_images", {{"requests", one({{"input", in}, {"output", ""}})}}, Where::FirstEntry, empty},
    });
    // The two inputs are all that is left, so no command made up a file name for the empty path.
    EXPECT_EQ(names_in(work), (std::set<std::string>{"anim.gif", "coffee.png"}));
}


// In all four files the ending disagrees with the bytes. The listing takes the format from the
// ending and, except for a .gif, the size from the bytes, so a GIF named anim.jpg is listed as
// jpeg with the GIF's 11x7.
TEST_F(UserFilePaths, TheImageListingTellsAMisnamedFilesSizeFromItsBytes) {
    write_file(work / "anim.jpg", make_gif(test_pattern(11, 7), 2));
    write_file(work / "bottom-up.png", make_bmp(5, 3));
    // The stored height is -6 and the listing must give 6: the sign is row order, not size.
    write_file(work / "top-down.jpeg", make_bmp(4, -6));
    write_file(work / "really.gif", make_png(test_pattern(9, 2)));  // a .gif is read as a GIF only
    // Removed so that the expected list holds only the misnamed files.
    fs::remove(work / "coffee.png");
    const Outcome run = invoke("list_images", {{"dir", work.string()}});
    ASSERT_EQ(run.status, 0);
    // Stops before answer["value"] is read, which a refused listing need not have.
    ASSERT_TRUE(run.answer.value("ok", false)) << run.answer.dump();
    std::vector<std::string> seen;
    for (const Json& entry : run.answer["value"])
        seen.push_back(entry["name"].get<std::string>() + " " + entry["format"].get<std::string>() + " " +
                       std::to_string(entry["width"].get<int>()) + "x" + std::to_string(entry["height"].get<int>()));
    // A vector and not a set, so the order counts too: the entries must come sorted by name.
    EXPECT_EQ(seen, (std::vector<std::string>{"anim.jpg jpeg 11x7", "bottom-up.png png 5x3",
                                              "really.gif gif 0x0", "top-down.jpeg jpeg 4x6"}));
}

}  // namespace
}  // namespace morvane::app
