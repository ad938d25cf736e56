// The preview files and the current preview, the export beside the source, and the copy of the
// SVG text to a recording clipboard.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "trace_test_support.hpp"
#include "vectorize/vectorize_jobs.hpp"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;
using vectorize::TextClipboard;
using vectorize::VectorizeExportRequest;
using vectorize::VectorizeManager;
using vectorize::VectorizePreviewRequest;

/// Two flat pictures that trace to different SVG texts.
Bytes picture(uint32_t colour) {
    // The preview test expects this 60 x 40 size back as width and traced height. The disc spans
    // rows 8 to 32, so white surrounds it.
    trace::Canvas c(60, 40);
    c.rect(0xFFFFFF, 0, 0, 60, 40);
    c.disc(colour, 30, 20, 12);
    return make_png(c.image);
}

// Stands in for the system clipboard. The sink keeps a pointer to this object, so the recorder has
// to outlive whatever holds the sink. A set refusal is returned before the text is stored, so
// refused texts never show up in the list.
struct RecordingClipboard {
    std::vector<std::string> texts;
    std::optional<std::string> refusal;
    TextClipboard sink() {
        return [this](std::string_view text) -> std::expected<void, std::string> {
            if (refusal) return std::unexpected(*refusal);
            texts.emplace_back(text);
            return {};
        };
    }
};

// The paths are initialised from the temporary directory, so that member has to stay declared
// first. GoogleTest builds a new fixture for each test, which gives each one a manager without a
// preview. The preview folder is only named here, not created, so a first preview also shows that
// the job creates it.
struct VectorizeJobs : ::testing::Test {
    TempDir dir;
    fs::path folder = dir / "cache" / "vectorize-preview";
    fs::path red = dir / "red.png";
    fs::path blue = dir / "blue.png";
    VectorizeManager manager;
    RecordingClipboard clipboard;

    void SetUp() override {
        write_file(red, picture(0xC02020));
        write_file(blue, picture(0x2040C0));
    }

    VectorizePreviewRequest request(const fs::path& input, vectorize::VectorizeOptions options = {}) const {
        return {input.string(), options};
    }

    // The error is streamed only when the expectation fails, so it is not read from a successful
    // result. A failure yields an empty result and lets the calling test go on.
    vectorize::VectorizePreviewResult preview(const VectorizePreviewRequest& r) {
        auto result = vectorize::vectorize_preview_job(manager, folder, r);
        EXPECT_TRUE(result.has_value()) << result.error();
        return result ? *result : vectorize::VectorizePreviewResult{};
    }

    // Traces the file directly, without the manager, to get the text a job should have produced.
    // Comparing the two relies on the same input and options tracing to the same text each time.
    std::string text_of(const fs::path& input, vectorize::VectorizeOptions options = {}) {
        auto svg = vectorize::vectorize_image_svg(read_file(input), options);
        EXPECT_TRUE(svg.has_value());
        return svg ? svg->svg : std::string();
    }

    // The whole file name has to match, so preview-12.svg gives 12 and a name with anything extra
    // fails the expectation and gives 0. The match refers into the local name string, which is why
    // that string is kept in a variable.
    uint64_t number_of(const std::string& path) {
        std::smatch m;
        const std::string name = fs::path(path).filename().string();
        EXPECT_TRUE(std::regex_match(name, m, std::regex("preview-([0-9]+)\\.svg"))) << name;
        return m.empty() ? 0 : std::stoull(m[1]);
    }
};

TEST_F(VectorizeJobs, EachPreviewGetsANewFileAndDeletesTheOldOne) {
    const auto first = preview(request(red));
    const auto second = preview(request(blue));
    EXPECT_EQ(fs::path(first.preview_path).parent_path(), folder);
    // Numbers have to grow, not merely differ, so a new preview never reuses the path of the one
    // it replaces.
    EXPECT_GT(number_of(second.preview_path), number_of(first.preview_path));
    EXPECT_FALSE(fs::exists(first.preview_path));
    ASSERT_TRUE(fs::exists(second.preview_path));
    const std::string blue_text = text_of(blue);
    EXPECT_EQ(read_file(second.preview_path), Bytes(blue_text.begin(), blue_text.end()));
    EXPECT_EQ(manager.current_file(), fs::path(second.preview_path));
    EXPECT_EQ(manager.current_svg(), blue_text);
    EXPECT_EQ(second.bytes_out, blue_text.size());
    EXPECT_EQ(second.width, 60u);
    EXPECT_EQ(second.traced_height, 40u);
    EXPECT_EQ(second.bytes_in, fs::file_size(blue));
}

// The job can fail while reading the input, decoding it or creating the folder. In each case the
// earlier preview has to survive both on disk and in the manager.
TEST_F(VectorizeJobs, AFailedPreviewKeepsTheCurrentOne) {
    const auto first = preview(request(red));
    struct Case {
        fs::path input;
        fs::path folder;
        std::string error;
    };
    // Three bytes that do not decode as an image, and a regular file where the third case wants a
    // parent folder, so creating "sub" below it fails.
    write_file(dir / "junk.png", Bytes{1, 2, 3});
    write_file(dir / "a-file", Bytes{1});
    // The decoding case takes its expected message from the loader itself, which pins that the job
    // passes that message on unchanged.
    const Case cases[] = {
        {dir / "missing.png", folder, "cannot read " + (dir / "missing.png").string() + ": No such file or directory"},
        {dir / "junk.png", folder, imaging::load_image_rgba(Bytes{1, 2, 3}, false).error()},
        {blue, dir / "a-file" / "sub",
         "cannot create " + (dir / "a-file" / "sub").string() + ": Not a directory"},
    };
    // The cases share one manager and run in turn, so a failure that disturbed the state would
    // show at once in the checks that follow it.
    for (const Case& c : cases) {
        auto result = vectorize::vectorize_preview_job(manager, c.folder, request(c.input));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(fs::exists(first.preview_path));
        EXPECT_EQ(manager.current_file(), fs::path(first.preview_path));
        EXPECT_EQ(manager.current_svg(), text_of(red));
    }
}

// Drives the manager by hand to fix an order that real jobs would reach only by timing: each
// preview takes a number when it begins and hands it back when it records.
TEST_F(VectorizeJobs, APreviewFinishingAfterANewerOneIsNotRecorded) {
    fs::create_directories(folder);
    // Both numbers are taken before either preview records, as when two jobs overlap. The newer
    // one then finishes first, and the older one has to be turned away.
    const uint64_t older = manager.begin_preview();
    const uint64_t newer = manager.begin_preview();
    write_file(folder / "preview-a.svg", Bytes{'a'});
    write_file(folder / "preview-b.svg", Bytes{'b'});
    EXPECT_TRUE(manager.record_preview(newer, {folder / "preview-b.svg", "B", request(blue)}));
    EXPECT_FALSE(manager.record_preview(older, {folder / "preview-a.svg", "A", request(red)}));
    EXPECT_FALSE(fs::exists(folder / "preview-a.svg")) << "the late preview deletes its own file";
    EXPECT_TRUE(fs::exists(folder / "preview-b.svg"));
    EXPECT_EQ(manager.current_file(), folder / "preview-b.svg");
    EXPECT_EQ(manager.current_svg(), "B");

    // A clear also stops previews already running from recording afterwards.
    const uint64_t running = manager.begin_preview();
    // The number in running was taken before this call, so the clear makes it stale even though no
    // newer preview has begun.
    manager.clear_preview();
    EXPECT_FALSE(fs::exists(folder / "preview-b.svg"));
    write_file(folder / "preview-c.svg", Bytes{'c'});
    EXPECT_FALSE(manager.record_preview(running, {folder / "preview-c.svg", "C", request(red)}));
    EXPECT_FALSE(fs::exists(folder / "preview-c.svg"));
    EXPECT_EQ(manager.current_svg(), std::nullopt);
    // A number taken after the clear is accepted again. The file was deleted just above, so
    // recording does not depend on it being on disk.
    EXPECT_TRUE(manager.record_preview(manager.begin_preview(), {folder / "preview-c.svg", "C", request(red)}));
    EXPECT_EQ(manager.current_svg(), "C");
}

// A copy may use the remembered text only when it was made from the same input and options.
// Anything else has to be traced from the file.
TEST_F(VectorizeJobs, CopyTakesThePreviewTextOnlyForTheSameRequest) {
    vectorize::VectorizeOptions poster;
    poster.color_precision = 5;
    poster.layer_difference = 48;
    const std::string red_text = text_of(red);
    preview(request(red));

    // No request, or the same input and options: the remembered text, even with the file gone.
    fs::rename(red, dir / "moved.png");
    // With the source moved away, tracing would fail to read it, so success here proves that the
    // text came from the manager.
    for (const auto& r : {std::optional<VectorizePreviewRequest>{}, std::optional(request(red))}) {
        auto copied = vectorize::vectorize_copy_svg_job(manager, r, clipboard.sink());
        ASSERT_TRUE(copied.has_value()) << copied.error();
        EXPECT_EQ(*copied, red_text.size());
        EXPECT_EQ(clipboard.texts.back(), red_text);
    }
    // The same input with other options is traced: and its input is gone now.
    auto other = vectorize::vectorize_copy_svg_job(manager, request(red, poster), clipboard.sink());
    // The failure shows that changed options alone are enough to bypass the remembered text.
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "cannot read " + red.string() + ": No such file or directory");
    // Another input is traced.
    auto traced = vectorize::vectorize_copy_svg_job(manager, request(blue, poster), clipboard.sink());
    ASSERT_TRUE(traced.has_value()) << traced.error();
    EXPECT_EQ(clipboard.texts.back(), text_of(blue, poster));
    EXPECT_EQ(manager.current_svg(), red_text) << "a copy that traced leaves the preview alone";
    // Two copies of the remembered text and one traced copy; the failed attempt in between must
    // not reach the clipboard.
    EXPECT_EQ(clipboard.texts.size(), 3u);
}

TEST_F(VectorizeJobs, CopyWithoutAnyTextOrClipboardFails) {
    auto none = vectorize::vectorize_copy_svg_job(manager, std::nullopt, clipboard.sink());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "no SVG preview available to copy");

    // Clearing has to remove the file and the remembered text together, after which a copy without
    // a request fails as if there had never been a preview.
    const auto shown = preview(request(red));
    manager.clear_preview();
    EXPECT_FALSE(fs::exists(shown.preview_path));
    EXPECT_EQ(manager.current_file(), std::nullopt);
    auto cleared = vectorize::vectorize_copy_svg_job(manager, std::nullopt, clipboard.sink());
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error(), "no SVG preview available to copy");
    manager.clear_preview();  // twice is harmless

    // A preview has to exist again here, or the missing text would be reported before the
    // clipboard is ever tried.
    preview(request(red));
    auto headless = vectorize::vectorize_copy_svg_job(manager, std::nullopt, TextClipboard{});
    ASSERT_FALSE(headless.has_value());
    EXPECT_EQ(headless.error(), "cannot open system clipboard: no clipboard in this host");
    // The clipboard's own reason is expected behind the job's prefix. The list stays empty because
    // none of the attempts in this test got a text stored.
    clipboard.refusal = "cannot take the clipboard";
    auto refused = vectorize::vectorize_copy_svg_job(manager, std::nullopt, clipboard.sink());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "cannot write SVG to clipboard: cannot take the clipboard");
    EXPECT_TRUE(clipboard.texts.empty());
}

TEST_F(VectorizeJobs, ExportRefusesTheSourceAndNumbersTakenNames) {
    fs::create_directories(dir / "other");
    // The same file reached through a detour, so comparing path strings would miss it. The "other"
    // folder has to exist for the system to resolve the "..".
    const std::string spelled_otherwise = (dir / "other" / ".." / "red.png").string();
    for (const std::string& output : {red.string(), spelled_otherwise}) {
        // The last field permits replacing an existing output, as the later exports show, yet even
        // then the source must be refused.
        auto refused = vectorize::vectorize_export_job({red.string(), output, {}, true});
        ASSERT_FALSE(refused.has_value()) << output;
        EXPECT_EQ(refused.error(), "refusing to overwrite the source image");
    }
    // Encodes the picture afresh and compares bytes, which shows that the refused exports did not
    // touch the source.
    EXPECT_EQ(read_file(red), picture(0xC02020));

    // The "out" folder does not exist yet, so the first export also has to create it.
    const fs::path out = dir / "out" / "red.svg";
    auto first = vectorize::vectorize_export_job({red.string(), out.string(), {}, false});
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->output, out.string());
    EXPECT_EQ(first->input, red.string());
    // Without permission to replace, the taken name red.svg becomes red-2.svg and the first export
    // stays.
    auto second = vectorize::vectorize_export_job({red.string(), out.string(), {}, false});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->output, (dir / "out" / "red-2.svg").string());
    // With permission, the same name is reused, and the content must now be that of the blue
    // picture.
    auto again = vectorize::vectorize_export_job({blue.string(), out.string(), {}, true});
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->output, out.string());
    const std::string blue_text = text_of(blue);
    EXPECT_EQ(read_file(out), Bytes(blue_text.begin(), blue_text.end()));
    EXPECT_EQ(again->bytes_out, blue_text.size());
    EXPECT_EQ(manager.current_svg(), std::nullopt) << "export does not touch the preview";

    auto missing = vectorize::vectorize_export_job({(dir / "none.png").string(), out.string(), {}, false});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "cannot read " + (dir / "none.png").string() + ": No such file or directory");
}

}  // namespace
}  // namespace morvane::testing
