// The whole application in the real window (see support/app_window_fixture.hpp), driven through
// the page like a user would (tool cards, files dropped through the window's drop path, the run
// buttons) and checked in the page and on disk. Screenshots of the finished screens go to
// $MORVANE_SCREENSHOT_DIR when it is set.
#include <algorithm>
#include <array>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "exif_cleaner/inspect_fixtures.hpp"
#include "gif/gif_test_support.hpp"
#include "app/app_state.hpp"
#include "imaging/image_loader.hpp"
#include "mockup/mockup_fixture.hpp"
#include "support/app_window_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/https_test_server.hpp"
#include "vectorize/trace_test_support.hpp"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Drives one shared application window with small JavaScript snippets and checks the tools both by
// what the page says and by the files they write. A test typically makes a folder of photos, opens
// a tool, drops files, presses buttons found by their labels and waits for a text or a status
// before it decodes the output. The window outlives the single test, so lists, settings and toasts
// can carry over, and several tests clear a list first or undo what they changed. Stage pictures
// are compared with their exports by a script that is built here and run in the page.
class DisplayToolRun : public testing::AppWindowTest {
protected:
    /// A fresh folder with coffee.png and phone.jpg: the rocket photo given a phone's EXIF (camera,
    /// GPS location, thumbnail).
    static fs::path exif_photo_folder(const std::string& name) {
        using namespace morvane::exif_cleaner::test;
        const fs::path folder = photo_folder(name, {"coffee.png"});
        const Bytes rocket = morvane::testing::read_file(morvane::testing::fixture_path("rocket.jpg"));
        const Bytes thumb = morvane::testing::make_jpeg(morvane::testing::test_pattern(16, 12));
        // 0xE1 is the JPEG APP1 marker, the segment type that carries EXIF. The segment is
        // inserted into the existing file, so the picture itself stays the rocket photo and only
        // the metadata differs from the fixture.
        morvane::testing::write_file(folder / "phone.jpg",
                                     insert_jpeg_segments(rocket, {{0xE1, exif_payload(build_exif(phone_exif_spec(thumb)))}}));
        return folder;
    }

    /// The statuses of the list rows of the open tool, in order.
    static Json row_statuses(const std::string& tool) {
        // Each row becomes a pair of file name and status, for example ["coffee.png","done"]. A
        // tool that is not open gives an empty list because of the optional call and its fallback,
        // so the comparison in the test fails with a readable value and not with a script error.
        auto rows = page("return [...(workspace('" + tool + "')?.querySelectorAll('tr[data-slot=\"batch-row\"]') ?? [])]"
                         ".map((row) => [row.querySelector('[title]')?.getAttribute('title'), row.dataset.status]);");
        // A script that failed gives a JSON null, which equals none of the row lists the tests
        // expect.
        return rows.ok ? Json::parse(rows.json) : Json();
    }

    static imaging::ImageHeader header_of(const fs::path& file) {
        auto header = imaging::probe_image_file(file);
        // A value is returned, so the fatal ASSERT macros cannot be used here. A file that cannot
        // be probed marks the test as failed and gives a default header, with which the caller's
        // own comparisons still run.
        EXPECT_TRUE(header) << file << ": " << (header ? "" : header.error());
        return header.value_or(imaging::ImageHeader{});
    }

    /// A script giving the mean difference per channel, in levels, between what a stage shows and
    /// the exported file drawn at the stage buffer's size. `canvas` (a JavaScript expression) is read
    /// through a 2D canvas, since WebGL2 may draw it, with `overlay` laid on when it has the same
    /// size; the export is laid over white when `over_white`.
    static std::string stage_against_export(const std::string& canvas, const std::optional<std::string>& overlay,
                                            const fs::path& exported, bool over_white) {
        // The script computes one number. Both pictures are brought into 2D canvases of the same w
        // x h, the alpha byte is skipped, and the absolute differences of red, green and blue are
        // averaged. Two pixels that differ by (3, 0, 0) and (0, 0, 3) give 6 / 6 = 1 level. The
        // export is requested with crossOrigin, since an image from another scheme would otherwise
        // taint the canvas and getImageData would throw. The white has to be filled in before the
        // image is drawn, or it would cover it.
        return "const canvas = " + canvas + "; const w = canvas.width, h = canvas.height;"
               "const read = document.createElement('canvas'); read.width = w; read.height = h;"
               "const readCtx = read.getContext('2d'); readCtx.drawImage(canvas, 0, 0);" +
               (overlay ? "const overlay = " + *overlay + ";"
                          "if (overlay.width === w && overlay.height === h) readCtx.drawImage(overlay, 0, 0);"
                        : std::string()) +
               "const shown = readCtx.getImageData(0, 0, w, h).data;"
               "const img = new Image(); img.crossOrigin = 'anonymous';"
               "img.src = " + Json("asset://localhost/").dump() + " + encodeURIComponent(" + Json(exported.string()).dump() + ");"
               "await img.decode();"
               "const c = document.createElement('canvas'); c.width = w; c.height = h;"
               "const ctx = c.getContext('2d');" +
               (over_white ? "ctx.fillStyle = '#FFFFFF'; ctx.fillRect(0, 0, w, h);" : "") +
               "ctx.imageSmoothingQuality = 'high'; ctx.drawImage(img, 0, 0, w, h);"
               "const out = ctx.getImageData(0, 0, w, h).data; let sum = 0, n = 0;"
               "for (let i = 0; i < out.length; i += 4) for (let k = 0; k < 3; k++) { sum += Math.abs(out[i + k] - shown[i + k]); n++; }"
               "return sum / n;";
    }

    /// Runs a `stage_against_export` script and checks the mean is within two levels; `mean` gets
    /// the mean as text.
    static void expect_stage_matches_export(const std::string& compare, std::string& mean) {
        // The function returns nothing and hands the mean out by reference, because ASSERT macros
        // work only in void functions. The callers wrap it in ASSERT_NO_FATAL_FAILURE, without
        // which a fatal failure in here would end only this function and the test would run on.
        auto result = page(compare);
        ASSERT_TRUE(result.ok) << result.json;
        // A mean of two levels out of 255 leaves room for different scaling and for JPEG loss. The
        // export is resampled to the stage's size before the comparison, so equality to the level
        // cannot be expected.
        EXPECT_LE(std::stod(result.json), 2.0);
        mean = result.json;
    }

    /// The same on a fresh stage drawn by the forced 2D fallback (the layout switched away and
    /// back), once `drawn` holds; the renderer choice is cleared again afterwards.
    static void expect_fallback_stage_matches_export(const std::string& tool, const std::string& drawn,
                                                     const std::string& compare, std::string& mean) {
        ASSERT_TRUE(page("localStorage.setItem('morvane-preview-renderer', '2d'); return true;").ok);
        // The stored choice alone does not change a stage that is already drawn. Leaving the
        // studio layout and coming back makes a new one, and the caller's condition then has to
        // confirm that the 2D renderer is in use before anything is compared.
        ASSERT_NO_FATAL_FAILURE(choose_layout(tool, "Thumbnails"));
        ASSERT_NO_FATAL_FAILURE(choose_layout(tool, "Studio canvas"));
        ASSERT_TRUE(wait_for(drawn, 30s)) << workspace_text(tool);
        // Half a second for redraws that may still follow the first frame that meets the
        // condition.
        testing::spin_for(500ms);
        expect_stage_matches_export(compare, mean);
        // The window and its local storage are shared with the tests that run later, which expect
        // the normal choice of renderer.
        page("localStorage.removeItem('morvane-preview-renderer'); return true;");
    }

    /// A script that presses and releases the left button at (`fx`, `fy`) of the picture shown
    /// in the cut-out's Original pane (fractions of its width and height), as the pointer would.
    static std::string cutout_click(double fx, double fy) {
        // The click is placed by the rectangle of the image and not of the pane, so margins and
        // the current zoom are included. With the image at left 100 and 400 wide, fx = 0.25 gives
        // clientX 200. The buttons field is 1 while the button is down and 0 on release, as a real
        // mouse reports it. The script returns nothing, so it can be joined with more script; a
        // caller that runs it alone adds its own return.
        return "const pane = workspace('cutout').querySelector('[data-slot=\"cutout-original\"]');"
               "const r = pane.querySelector('img').getBoundingClientRect();"
               "const at = {bubbles: true, cancelable: true, clientX: r.left + r.width * " + std::to_string(fx) +
               ", clientY: r.top + r.height * " + std::to_string(fy) +
               ", button: 0, pointerId: 1, pointerType: 'mouse', isPrimary: true};"
               "pane.dispatchEvent(new PointerEvent('pointerdown', {...at, buttons: 1}));"
               "pane.dispatchEvent(new PointerEvent('pointerup', {...at, buttons: 0}));";
    }

    /// Resident memory of the window's web process in KiB (a WebKitWebProcess started by this
    /// process, directly or through a launcher), or -1 when none is found.
    static long web_process_rss_kib() {
        // Reads one number from a status file. The key has to start the line, and stol skips the
        // blanks after it and stops at the unit, so "VmRSS:   123456 kB" gives 123456. A process
        // that has ended meanwhile cannot be opened and gives -1, like a missing key.
        const auto field = [](const fs::path& status, const std::string& key) -> long {
            std::ifstream in(status);
            for (std::string line; std::getline(in, line);)
                if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
            return -1;
        };
        const long self = static_cast<long>(getpid());
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            // Only the names made of digits are processes; /proc holds many other entries.
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            std::getline(comm, name);
            // The kernel keeps only 15 characters of a process name, so the last letter of the
            // 16-character WebKitWebProcess is missing here. Comparing with the full name would
            // match nothing.
            if (name.rfind("WebKitWebProces", 0) != 0) continue;
            long parent = field(entry.path() / "status", "PPid:");
            // Climbs from the web process towards this one. A direct child matches without a step,
            // and three steps allow for up to three launchers in between. The climb ends at
            // process 1 and at -1, which a vanished parent gives, so another application's web
            // process is passed over.
            for (int hop = 0; hop < 3 && parent > 1 && parent != self; ++hop)
                parent = field(fs::path("/proc") / std::to_string(parent) / "status", "PPid:");
            if (parent == self) return field(entry.path() / "status", "VmRSS:");
        }
        return -1;
    }

    /// A script returning the milliseconds from a click at (`fx`, `fy`) of the cut-out picture to
    /// the frame after the one that painted its fast mask (-1 when none came within 20 s).
    static std::string cutout_click_to_mask(double fx, double fy) {
        // The frame number from before the click tells a new mask from one that is already on
        // screen; a stage without any mask counts as 0. The loop polls every millisecond, but the
        // result is taken from the time the stage noted for its painting, so the delay of the
        // polling is not measured. The names declared here must stay different from pane, r and
        // at, which the click script puts into the same scope.
        return "const stage = workspace('cutout').querySelector('[data-slot=\"cutout-stage\"]');"
               "const before = Number(stage.dataset.maskFrame || 0); const t0 = performance.now();" +
               cutout_click(fx, fy) +
               "while (Number(stage.dataset.maskFrame || 0) === before) {"
               "  await new Promise((r) => setTimeout(r, 1)); if (performance.now() - t0 > 20000) return -1; }"
               "return Number(stage.dataset.maskPaintedAt) - t0;";
    }

    /// A size as the interface writes it in its messages (B, KB or MB, one decimal below ten).
    static std::string size_text(uintmax_t bytes) {
        // The text has to match the page's message letter for letter, because
        // expect_export_message searches for it. Units change at 1024: 1023 gives "1023 B", 1536
        // gives "1.5 KB", 123456 gives "121 KB" and 5242880 gives "5.0 MB".
        const auto scaled = [](double v) {
            char text[32];
            // The choice of decimals is made before rounding, so 9.96 is still below ten and
            // becomes "10.0", not "10".
            if (v < 10) std::snprintf(text, sizeof text, "%.1f", v);
            else std::snprintf(text, sizeof text, "%.0f", v);
            return std::string(text);
        };
        if (bytes < 1024) return std::to_string(bytes) + " B";
        const double kb = static_cast<double>(bytes) / 1024;
        return kb < 1024 ? scaled(kb) + " KB" : scaled(kb / 1024) + " MB";
    }

    /// Waits for `output` to be written and for the export's message to give its canvas size and
    /// the written file's size, with the action to show it.
    static void expect_export_message(const fs::path& output, const std::string& dims) {
        std::string shown;
        // File and message are checked in one pass because the text depends on the size. The size
        // is read anew each time: a file that is still growing gives a text that no toast
        // contains, and the next pass tries again with the larger size. A complete export ends
        // with a text such as "1920 × 1440 · 1.5 MB".
        const bool found = testing::spin_until(
            [&] {
                // The error code form lets an output that does not exist yet count as "not
                // written", where the plain call would throw.
                std::error_code missing;
                const uintmax_t bytes = fs::file_size(output, missing);
                if (!missing) {
                    shown = dims + " · " + size_text(bytes);
                    // Any toast may match, since messages of earlier exports can still be on
                    // screen. Dumping the text as JSON gives a quoted JavaScript string, so its
                    // characters cannot break the script.
                    auto toast = page("return [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.innerText.includes(" +
                                      Json(shown).dump() + ") && t.innerText.includes('Show in Files'));");
                    if (toast.ok && toast.json == "true") return true;
                }
                // Spaces the checks out without stopping the main loop, which the application
                // needs in order to finish the export.
                testing::spin_for(100ms);
                return false;
            },
            60s);
        EXPECT_TRUE(found) << output << " / " << shown << ": " << page("return document.body.innerText;").json;
    }

    /// The mean red minus the mean blue of the 21 x 21 pixels around (`x`, `y`) of `image`.
    static double warmth(const imaging::RgbaImage& image, uint32_t x, uint32_t y) {
        // A square of 441 pixels evens out grain and compression. The result lies between -255 and
        // 255: positive for orange and brown, negative for blue. A patch of (200, 120, 50) gives
        // 150. The coordinates are unsigned, so the point has to be at least 10 pixels from the
        // left and top edges, or the loop start would wrap around, and at least 11 from the
        // picture's end.
        double sum = 0;
        int n = 0;
        for (uint32_t yy = y - 10; yy <= y + 10; ++yy)
            for (uint32_t xx = x - 10; xx <= x + 10; ++xx) {
                const uint8_t* p = image.pixels.data() + (size_t(yy) * image.width + xx) * 4;
                sum += double(p[0]) - double(p[2]);
                ++n;
            }
        return sum / n;
    }

    static imaging::RgbaImage picture_of(const fs::path& file) {
        auto loaded = imaging::load_image_rgba(morvane::testing::read_file(file), false);
        EXPECT_TRUE(loaded) << file << ": " << (loaded ? "" : loaded.error());
        // A failed load has already been reported and gives an empty picture of size 0, so a
        // caller that goes on to read pixels must check the size first.
        return loaded ? std::move(loaded->image) : imaging::RgbaImage{};
    }

    /// Exports the mockup shown in `ws` to `output` at the 1920 x 1440 canvas and reads it back.
    static void export_mockup(const std::string& ws, const fs::path& output, imaging::RgbaImage& picture) {
        ASSERT_NO_FATAL_FAILURE(click(ws, "Export"));
        // The message is awaited before the file is decoded. It names the final size, so at this
        // point the PNG is complete and not just created.
        ASSERT_NO_FATAL_FAILURE(expect_export_message(output, "1920 × 1440"));
        picture = picture_of(output);
        // The pixel checks in the tests use fixed positions in a 1920 x 1440 canvas, so any other
        // size must stop them here.
        ASSERT_EQ(picture.width, 1920u);
        ASSERT_EQ(picture.height, 1440u);
    }

    /// The mockup screen with no screenshot: an earlier run's slots are cleared (its shared
    /// settings stay, as they do for the user).
    static void open_empty_mockup() {
        ASSERT_NO_FATAL_FAILURE(open_tool("mockup", "Screen Mockup"));
        // The button is looked up before it is pressed, because a mockup without slots may not
        // offer it and click treats a missing button as a failure.
        if (page("return !!button(workspace('mockup'), 'Clear list');").json == "true") {
            ASSERT_NO_FATAL_FAILURE(click("workspace('mockup')", "Clear list"));
        }
        // The old canvas has to be gone before the caller drops a file. Otherwise its wait for a
        // canvas would be met at once by the previous screenshot.
        ASSERT_TRUE(wait_for("!workspace('mockup').querySelector('[data-slot=\"mockup-canvas\"]')"));
    }

};

TEST_F(DisplayToolRun, CompressTwoDroppedPhotosWritesSmallerFiles) {
    const fs::path folder = photo_folder("compress", {"coffee.png", "rocket.jpg"});
    screenshot("", "01-home");
    ASSERT_NO_FATAL_FAILURE(open_tool("compress", "Compress"));
    screenshot("compress", "02-compress-empty");
    EXPECT_EQ(message_keys_shown(), "\"\"");
    // The order of the dropped files is the order of the rows, which the status lists below rely
    // on.
    drop({folder / "coffee.png", folder / "rocket.jpg"});
    // The rows counted below are table rows, so the tool is switched to its List layout before
    // they are looked for.
    ASSERT_NO_FATAL_FAILURE(choose_layout("compress", "List"));
    ASSERT_TRUE(wait_for("workspace('compress').querySelectorAll('tr[data-slot=\"batch-row\"]').length === 2"))
        << workspace_text("compress");
    EXPECT_EQ(row_statuses("compress"), Json::parse(R"([["coffee.png","pending"],["rocket.jpg","pending"]])"));

    ASSERT_NO_FATAL_FAILURE(click("workspace('compress')", "Compress images"));
    // Waiting for either end state lets a failed row stop the wait at once and not after a minute;
    // the comparison that follows then shows which file failed. The condition also holds for an
    // empty list, so the earlier wait for two rows is needed.
    ASSERT_TRUE(wait_for("[...workspace('compress').querySelectorAll('tr[data-slot=\"batch-row\"]')]"
                         ".every((row) => row.dataset.status === 'done' || row.dataset.status === 'error')",
                         60s))
        << workspace_text("compress");
    EXPECT_EQ(row_statuses("compress"), Json::parse(R"([["coffee.png","done"],["rocket.jpg","done"]])"))
        << workspace_text("compress");
    // Each output sits next to its source under the screen's suffix, smaller, and still a picture
    // of the same size.
    for (const auto& [source, output] : {std::pair{"coffee.png", "coffee-compressed.png"},
                                         std::pair{"rocket.jpg", "rocket-compressed.jpg"}}) {
        SCOPED_TRACE(output);
        ASSERT_TRUE(fs::exists(folder / output));
        EXPECT_LT(fs::file_size(folder / output), fs::file_size(folder / source));
        const auto in = header_of(folder / source);
        const auto out = header_of(folder / output);
        // A smaller file alone would not prove much. Equal format, width and height show that the
        // saving did not come from scaling the picture down or from writing another type.
        EXPECT_EQ(out.format, in.format);
        EXPECT_EQ(out.width, in.width);
        EXPECT_EQ(out.height, in.height);
    }
    // The footer's totals say how much smaller the batch became.
    auto totals = page("return workspace('compress').querySelector('[data-slot=\"totals-change\"]')?.textContent ?? '';");
    EXPECT_NE(totals.json.find('%'), std::string::npos) << totals.json;
    screenshot("compress", "03-compress-done-list");
    EXPECT_EQ(message_keys_shown(), "\"\"");
    ASSERT_NO_FATAL_FAILURE(choose_layout("compress", "Compare"));
    screenshot("compress", "04-compress-done-compare");
}

// A GIF goes to the GIF engine (gifsicle, scripts/setup) beside a JPEG in the same batch.
TEST_F(DisplayToolRun, CompressADroppedGifAndJpegRebuildsTheGif) {
    const fs::path folder = photo_folder("compress-gif", {"rocket.jpg"});
    // Eight different frames of 160 x 120, cut from a moving view of the coffee photo, give the
    // GIF engine real work and a frame count that can be checked afterwards.
    morvane::testing::write_file(folder / "pan.gif",
                                 gif::testing::make_panned_gif(gif::testing::coffee(), 160, 120, 8, 12));
    ASSERT_NO_FATAL_FAILURE(open_tool("compress", "Compress"));
    // The window is shared by the suite: the earlier Compress run's rows are still listed.
    ASSERT_TRUE(page("const b = button(workspace('compress'), 'Clear list'); if (b && !b.disabled) b.click(); return true;").ok);
    // The list has to be empty before the drop. With old rows left in it, the wait for two rows
    // could be met by the wrong files.
    ASSERT_TRUE(wait_for("workspace('compress').querySelectorAll('tr[data-slot=\"batch-row\"]').length === 0"))
        << workspace_text("compress");
    drop({folder / "pan.gif", folder / "rocket.jpg"});
    ASSERT_NO_FATAL_FAILURE(choose_layout("compress", "List"));
    ASSERT_TRUE(wait_for("workspace('compress').querySelectorAll('tr[data-slot=\"batch-row\"]').length === 2"))
        << workspace_text("compress");
    ASSERT_NO_FATAL_FAILURE(click("workspace('compress')", "Compress images"));
    ASSERT_TRUE(wait_for("[...workspace('compress').querySelectorAll('tr[data-slot=\"batch-row\"]')]"
                         ".every((row) => row.dataset.status === 'done' || row.dataset.status === 'error')",
                         60s))
        << workspace_text("compress");
    EXPECT_EQ(row_statuses("compress"), Json::parse(R"([["pan.gif","done"],["rocket.jpg","done"]])"))
        << workspace_text("compress");
    ASSERT_TRUE(fs::exists(folder / "pan-compressed.gif")) << workspace_text("compress");
    EXPECT_LT(fs::file_size(folder / "pan-compressed.gif"), fs::file_size(folder / "pan.gif"));
    // All eight frames must survive. An output that lost frames would be smaller as well and would
    // pass the size check above.
    EXPECT_EQ(gif::testing::decode_frames(morvane::testing::read_file(folder / "pan-compressed.gif")).size(), 8u);
    EXPECT_TRUE(fs::exists(folder / "rocket-compressed.jpg"));
    screenshot("compress", "03b-compress-gif-and-jpeg-done-list");
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, UpscaleADroppedPhotoWithTheStandInModel) {
    const fs::path folder = photo_folder("upscale", {"chelsea.png"});
    ASSERT_NO_FATAL_FAILURE(open_tool("upscale", "Upscale"));
    drop({folder / "chelsea.png"});
    ASSERT_NO_FATAL_FAILURE(choose_layout("upscale", "List"));
    ASSERT_TRUE(wait_for("workspace('upscale').querySelectorAll('tr[data-slot=\"batch-row\"]').length === 1"))
        << workspace_text("upscale");
    // The panel names the installed model as ready.
    ASSERT_TRUE(wait_for("[...workspace('upscale').querySelectorAll('[data-slot=\"model-row\"]')]"
                         ".some((row) => row.textContent.includes('Ready'))"))
        << workspace_text("upscale");

    ASSERT_NO_FATAL_FAILURE(click("workspace('upscale')", "Upscale images"));
    // There is one row, so a single lookup does. The time limit is twice that of the plain tools,
    // because a model has to be run on the picture.
    ASSERT_TRUE(wait_for("['done', 'error'].includes(workspace('upscale').querySelector('tr[data-slot=\"batch-row\"]')"
                         "?.dataset.status)",
                         120s))
        << workspace_text("upscale");
    EXPECT_EQ(row_statuses("upscale"), Json::parse(R"([["chelsea.png","done"]])")) << workspace_text("upscale");
    // The screen's default scale is 2x; the output keeps the source's format.
    const fs::path output = folder / "chelsea-upscaled.png";
    ASSERT_TRUE(fs::exists(output)) << workspace_text("upscale");
    const auto in = header_of(folder / "chelsea.png");
    const auto out = header_of(output);
    EXPECT_EQ(out.format, imaging::SourceFormat::Png);
    // The 451 x 300 photo becomes 902 x 600. The factor is checked against the source's own header
    // and not against fixed numbers.
    EXPECT_EQ(out.width, 2 * in.width);
    EXPECT_EQ(out.height, 2 * in.height);
    // The row shows the written size.
    auto dims = page("return workspace('upscale').querySelector('tr[data-slot=\"batch-row\"]').innerText;");
    // The row is searched for the digits of the new width, which it can show only when the written
    // size has replaced or joined the original one.
    EXPECT_NE(dims.json.find(std::to_string(out.width)), std::string::npos) << dims.json;
    screenshot("upscale", "05-upscale-done-list");
    EXPECT_EQ(message_keys_shown(), "\"\"");
    ASSERT_NO_FATAL_FAILURE(choose_layout("upscale", "Compare"));
    screenshot("upscale", "06-upscale-done-compare");
}

TEST_F(DisplayToolRun, RemoveTheBackgroundOfADroppedPhotoWithTheStandInModel) {
    const fs::path folder = photo_folder("remove-bg", {"rocket.jpg"});
    ASSERT_NO_FATAL_FAILURE(open_tool("remove-bg", "Remove Background"));
    drop({folder / "rocket.jpg"});
    ASSERT_NO_FATAL_FAILURE(choose_layout("remove-bg", "List"));
    ASSERT_TRUE(wait_for("workspace('remove-bg').querySelectorAll('tr[data-slot=\"batch-row\"]').length === 1"))
        << workspace_text("remove-bg");
    // The panel names the installed model as ready.
    ASSERT_TRUE(wait_for("[...workspace('remove-bg').querySelectorAll('[data-slot=\"model-row\"]')]"
                         ".some((row) => row.textContent.includes('Ready'))"))
        << workspace_text("remove-bg");

    ASSERT_NO_FATAL_FAILURE(click("workspace('remove-bg')", "Remove background"));
    ASSERT_TRUE(wait_for("['done', 'error'].includes(workspace('remove-bg').querySelector('tr[data-slot=\"batch-row\"]')"
                         "?.dataset.status)",
                         120s))
        << workspace_text("remove-bg");
    EXPECT_EQ(row_statuses("remove-bg"), Json::parse(R"([["rocket.jpg","done"]])")) << workspace_text("remove-bg");
    // Always a PNG with transparency, the source's size.
    const fs::path output = folder / "rocket-nobg.png";
    ASSERT_TRUE(fs::exists(output)) << workspace_text("remove-bg");
    const auto in = header_of(folder / "rocket.jpg");
    auto loaded = imaging::load_image_rgba(morvane::testing::read_file(output), false);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->header.format, imaging::SourceFormat::Png);
    EXPECT_EQ(loaded->image.width, in.width);
    EXPECT_EQ(loaded->image.height, in.height);
    size_t clear = 0, solid = 0;
    // Starts at 3 and steps by 4 to read only the alpha bytes. Values below 16 count as clear and
    // above 239 as solid; the soft edge between them counts as neither, so a mask of nothing but
    // half-transparent pixels would fail both checks.
    for (size_t i = 3; i < loaded->image.pixels.size(); i += 4) {
        if (loaded->image.pixels[i] < 16) ++clear;
        if (loaded->image.pixels[i] > 239) ++solid;
    }
    // The stand-in keeps the bright parts (rocket, lights) and drops the dark sky: both are there.
    EXPECT_GT(clear, 0u);
    EXPECT_GT(solid, 0u);
    screenshot("remove-bg", "07-remove-bg-done-list");
    EXPECT_EQ(message_keys_shown(), "\"\"");
    ASSERT_NO_FATAL_FAILURE(choose_layout("remove-bg", "Compare"));
    screenshot("remove-bg", "08-remove-bg-done-compare");
}

TEST_F(DisplayToolRun, FaceMosaicCoversTheDetectedFaceOfADroppedPhoto) {
    const fs::path folder = photo_folder("face-mosaic", {"astronaut.png"});
    ASSERT_NO_FATAL_FAILURE(open_tool("face-mosaic", "Face Mosaic"));
    drop({folder / "astronaut.png"});
    // The built-in detector finds the one face as soon as the photo is added.
    ASSERT_TRUE(wait_for("workspace('face-mosaic').querySelector('[data-slot=\"face-toolbar\"]')"
                         "?.innerText.includes('1 of 1 faces masked')",
                         60s))
        << workspace_text("face-mosaic");
    ASSERT_NO_FATAL_FAILURE(click("workspace('face-mosaic')", "Export"));
    const fs::path output = folder / "astronaut-mosaic.png";
    // Waits for the file with the main loop turning. The message is awaited as well, because a
    // file can exist before its last byte is written and decoding it then could fail.
    ASSERT_TRUE(testing::spin_until(
        [&] {
            if (fs::exists(output)) return true;
            testing::spin_for(100ms);
            return false;
        },
        60s))
        << workspace_text("face-mosaic");
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Exported 1 masked image')", 20s))
        << workspace_text("face-mosaic");
    auto source = imaging::load_image_rgba(morvane::testing::read_file(folder / "astronaut.png"), false);
    auto covered = imaging::load_image_rgba(morvane::testing::read_file(output), false);
    ASSERT_TRUE(source && covered);
    // The comparison below computes one index and uses it in both pictures, so equal sizes are a
    // condition for it and not just a result.
    ASSERT_EQ(covered->image.width, source->image.width);
    ASSERT_EQ(covered->image.height, source->image.height);
    // The face (about x 178, y 63, 90 x 113) is covered; the far corner is the source's own pixel.
    const auto differs = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        size_t changed = 0;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                for (uint32_t c = 0; c < 4; ++c) {
                    const size_t i = (size_t(y) * source->image.width + x) * 4 + c;
                    changed += source->image.pixels[i] != covered->image.pixels[i];
                }
        return changed;
    };
    // The rectangle lies well inside the face and holds 50 x 60 pixels, so 12000 channel values.
    // Asking for more than 1000 leaves room for places where the mosaic happens to give the old
    // value.
    EXPECT_GT(differs(200, 90, 250, 150), 1000u) << "the face was not covered";
    // Equality is possible because source and output are both PNG, which loses nothing. A
    // difference here would mean that the export touched pixels outside the face.
    EXPECT_EQ(differs(source->image.width - 40, source->image.height - 40, source->image.width,
                      source->image.height),
              0u);
    screenshot("face-mosaic", "09-face-mosaic-done");
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, RotateOverwritesOneTurnedPhotoAndSplitCutsAnotherInFour) {
    const fs::path folder = photo_folder("rotate", {"rocket.jpg", "coffee.png"});
    // The bytes are kept in memory because this test lets the tool overwrite files in place; the
    // file on disk could not serve as its own reference later.
    const morvane::testing::Bytes coffee_before = morvane::testing::read_file(folder / "coffee.png");
    ASSERT_NO_FATAL_FAILURE(open_tool("rotate", "Rotate & Flip"));
    drop({folder / "rocket.jpg", folder / "coffee.png"});
    // This is an expression and not a list of elements. Each wait evaluates it again in the page,
    // so cards that have been rebuilt meanwhile are found.
    const std::string cards = "[...workspace('rotate').querySelectorAll('[data-slot=\"batch-card\"]')]";
    ASSERT_TRUE(wait_for(cards + ".length === 2")) << workspace_text("rotate");
    ASSERT_NO_FATAL_FAILURE(click("workspace('rotate')", "Rotate rocket.jpg right"));
    ASSERT_NO_FATAL_FAILURE(click("workspace('rotate')", "Overwrite"));
    ASSERT_TRUE(wait_for("workspace('rotate').querySelector('[data-slot=\"overwrite-warning\"]')"));
    screenshot("rotate", "10-rotate-turned");
    // The label already counts only the photo that was turned. The card without a change is not
    // part of the overwrite, although both are in the list.
    ASSERT_NO_FATAL_FAILURE(click("workspace('rotate')", "Overwrite 1 files"));
    // Joins the statuses in card order: the rocket was dropped first and is done, the coffee photo
    // second and skipped.
    ASSERT_TRUE(wait_for(cards + ".map((c) => c.dataset.status).join() === 'done,skipped'", 60s)) << workspace_text("rotate");
    // Turned on disk in place, the untouched card left as it was; the card now shows the new file.
    const auto rocket = header_of(folder / "rocket.jpg");
    // The source is 640 x 427, so a quarter turn gives 427 x 640. Reading this from the original
    // path proves that the file itself was replaced; the check for a "-rotated" file shows that no
    // copy was written beside it.
    EXPECT_EQ(rocket.width, 427u);
    EXPECT_EQ(rocket.height, 640u);
    EXPECT_EQ(morvane::testing::read_file(folder / "coffee.png"), coffee_before);
    EXPECT_FALSE(fs::exists(folder / "rocket-rotated.jpg"));
    EXPECT_NE(workspace_text("rotate").find("427 × 640"), std::string::npos) << workspace_text("rotate");
    screenshot("rotate", "11-rotate-done");
    EXPECT_EQ(message_keys_shown(), "\"\"");

    go_home();
    ASSERT_NO_FATAL_FAILURE(open_tool("split", "Image Split"));
    drop({folder / "coffee.png"});
    ASSERT_TRUE(wait_for("workspace('split').querySelector('[data-slot=\"cut-lines\"]')")) << workspace_text("split");
    ASSERT_NO_FATAL_FAILURE(click("workspace('split')", "2×2"));
    ASSERT_TRUE(wait_for("workspace('split').innerText.includes('2 × 2 grid · 4 tiles')")) << workspace_text("split");
    screenshot("split", "12-split-plan");
    ASSERT_NO_FATAL_FAILURE(click("workspace('split')", "Split images"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Split 1 images into 4 tiles')", 60s)) << workspace_text("split");
    for (int i = 1; i <= 4; ++i) {
        // The tiles lie in a folder named after the photo and are numbered from 1 with two digits,
        // from coffee/coffee_01.png to coffee_04.png. The 600 x 400 photo cut in two both ways
        // gives 300 x 200 each.
        const auto tile = header_of(folder / "coffee" / ("coffee_0" + std::to_string(i) + ".png"));
        EXPECT_EQ(tile.width, 300u) << i;
        EXPECT_EQ(tile.height, 200u) << i;
    }
    screenshot("split", "13-split-done");
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, WatermarkTilesATurnedTextOverTwoDroppedPhotos) {
    const fs::path folder = photo_folder("watermark", {"coffee.png", "rocket.jpg"});
    ASSERT_NO_FATAL_FAILURE(open_tool("watermark", "Watermark"));
    drop({folder / "coffee.png", folder / "rocket.jpg"});
    ASSERT_TRUE(wait_for("workspace('watermark').querySelector('[data-slot=\"watermark-stage\"] canvas')"))
        << workspace_text("watermark");
    // Typed as a user would: through the text field's own input event.
    auto typed = page("const field = workspace('watermark').querySelector('textarea');"
                      "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, 'Morvane 水印');"
                      "field.dispatchEvent(new Event('input', { bubbles: true })); return field.value;");
    ASSERT_TRUE(typed.ok) << typed.json;
    ASSERT_NO_FATAL_FAILURE(click("workspace('watermark')", "Tiled"));
    ASSERT_NO_FATAL_FAILURE(click("workspace('watermark')", "30°"));
    screenshot("watermark", "14-watermark-preview");
    ASSERT_NO_FATAL_FAILURE(choose_layout("watermark", "Thumbnails"));
    // A card that still shows its plain photo has an ordinary address. Only a picture with the
    // mark drawn in comes as a data address, so counting these waits until both previews are
    // really made.
    ASSERT_TRUE(wait_for("[...workspace('watermark').querySelectorAll('[data-slot=\"batch-card\"] img')]"
                         ".filter((img) => img.src.startsWith('data:')).length === 2"))
        << "the cards show no marked preview";
    screenshot("watermark", "15-watermark-cards");
    ASSERT_NO_FATAL_FAILURE(choose_layout("watermark", "List"));
    ASSERT_NO_FATAL_FAILURE(click("workspace('watermark')", "Apply watermark"));
    ASSERT_TRUE(wait_for("[...workspace('watermark').querySelectorAll('tr[data-slot=\"batch-row\"]')]"
                         ".every((row) => row.dataset.status === 'done' || row.dataset.status === 'error')",
                         60s))
        << workspace_text("watermark");
    EXPECT_EQ(row_statuses("watermark"), Json::parse(R"([["coffee.png","done"],["rocket.jpg","done"]])"))
        << workspace_text("watermark");
    // A watermark must not change the size or the type: the coffee photo stays a PNG 600 wide, the
    // rocket a JPEG 640 wide.
    const auto coffee = header_of(folder / "coffee-watermarked.png");
    EXPECT_EQ(coffee.width, 600u);
    EXPECT_EQ(coffee.format, imaging::SourceFormat::Png);
    const auto rocket = header_of(folder / "rocket-watermarked.jpg");
    EXPECT_EQ(rocket.width, 640u);
    EXPECT_EQ(rocket.format, imaging::SourceFormat::Jpeg);
    screenshot("watermark", "16-watermark-done-list");
    ASSERT_NO_FATAL_FAILURE(choose_layout("watermark", "Single"));
    screenshot("watermark", "17-watermark-done-single");
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, CropResizeBatchesTwoPhotosAndAutoCropsOneAroundItsSubject) {
    const fs::path folder = photo_folder("crop", {"coffee.png", "rocket.jpg"});
    // A white square on black: the stand-in segmentation model's subject.
    imaging::RgbaImage subject{400, 300, std::vector<uint8_t>(400 * 300 * 4, 0)};
    // The picture starts as all zeros, which would be fully transparent. Setting every fourth byte
    // makes it opaque black, so the square is told apart by brightness and not by alpha.
    for (size_t i = 3; i < subject.pixels.size(); i += 4) subject.pixels[i] = 255;
    // The square covers x 240 to 339 and y 60 to 159, away from the picture's centre. Three bytes
    // per pixel are filled, which leaves the alpha set above as it is.
    for (uint32_t y = 60; y < 160; ++y)
        for (uint32_t x = 240; x < 340; ++x) std::fill_n(subject.pixels.begin() + (y * 400 + x) * 4, 3, uint8_t{255});
    morvane::testing::write_file(folder / "square.png", morvane::testing::make_png(subject));

    ASSERT_NO_FATAL_FAILURE(open_tool("crop", "Crop & Resize"));
    EXPECT_EQ(message_keys_shown(), "\"\"");
    drop({folder / "coffee.png", folder / "rocket.jpg"});
    ASSERT_NO_FATAL_FAILURE(choose_layout("crop", "List"));
    ASSERT_TRUE(wait_for("workspace('crop').querySelectorAll('tr[data-slot=\"batch-row\"]').length === 2"))
        << workspace_text("crop");
    ASSERT_TRUE(wait_for("workspace('crop').innerText.includes('300 × 200')")) << "the expected size of the 50 % rule";
    ASSERT_NO_FATAL_FAILURE(click("workspace('crop')", "Resize images"));
    ASSERT_TRUE(wait_for("[...workspace('crop').querySelectorAll('tr[data-slot=\"batch-row\"]')]"
                         ".every((row) => row.dataset.status === 'done' || row.dataset.status === 'error')",
                         60s))
        << workspace_text("crop");
    // Half of 600 x 400 is 300 x 200, and half of the rocket's 640 is 320. Both files come from
    // the same rule, so the batch is shown to compute the size for each photo.
    const auto coffee = header_of(folder / "coffee-resized.png");
    EXPECT_EQ(coffee.width, 300u);
    EXPECT_EQ(coffee.height, 200u);
    const auto rocket = header_of(folder / "rocket-resized.jpg");
    EXPECT_EQ(rocket.width, 320u);
    EXPECT_EQ(rocket.format, imaging::SourceFormat::Jpeg);
    screenshot("crop", "18-crop-batch-done");
    EXPECT_EQ(message_keys_shown(), "\"\"");

    // The search for the button is limited to the header, where the mode is chosen, because button
    // labels elsewhere in the tool could contain the same word.
    ASSERT_NO_FATAL_FAILURE(click("workspace('crop')?.querySelector('[data-slot=\"batch-header\"]')", "Auto"));
    ASSERT_TRUE(wait_for("workspace('crop')?.querySelector('[data-slot=\"crop-mode\"]')"));
    // Gives the mode switch time to settle before the next drop, which has to reach the new mode
    // and not the batch list that was shown before.
    testing::spin_for(500ms);
    drop({folder / "square.png"});
    ASSERT_TRUE(wait_for("workspace('crop').innerText.includes('Subject found')", 60s)) << workspace_text("crop");
    ASSERT_NO_FATAL_FAILURE(click("workspace('crop')", "Auto-crop images"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Auto-cropped 1 images')", 60s)) << workspace_text("crop");
    const auto framed = header_of(folder / "square-autocrop.png");
    // The framed result is a 1200 x 1200 square, although the source is only 400 x 300: this mode
    // writes a fixed canvas and not the size of the cut.
    EXPECT_EQ(framed.width, 1200u);
    EXPECT_EQ(framed.height, 1200u);
    screenshot("crop", "19-crop-auto-done");
    EXPECT_EQ(message_keys_shown(), "\"\"");

    // Manual: the dropped cut-out framed whole, turned a quarter and exported beside its source.
    fs::copy_file(morvane::testing::fixture_path("logo_cutout.png"), folder / "logo.png");
    ASSERT_NO_FATAL_FAILURE(click("workspace('crop')?.querySelector('[data-slot=\"batch-header\"]')", "Manual"));
    testing::spin_for(500ms);
    drop({folder / "logo.png"});
    ASSERT_TRUE(wait_for("workspace('crop')?.querySelector('[data-slot=\"crop-frame\"]')", 30s)) << workspace_text("crop");
    ASSERT_NO_FATAL_FAILURE(click("workspace('crop')", "Rotate right"));
    screenshot("crop", "20-crop-manual");
    ASSERT_NO_FATAL_FAILURE(click("workspace('crop')", "Export"));
    // The logo is 500 x 500, so a quarter turn of the whole picture keeps these numbers.
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Exported 500 × 500')", 60s)) << workspace_text("crop");
    EXPECT_EQ(header_of(folder / "logo-cropped.png").width, 500u);
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, VectorizeTracesADroppedLogoExportsTheSvgAndCopiesItsCode) {
    const fs::path folder = photo_folder("vectorize", {"logo.png"});
    ASSERT_NO_FATAL_FAILURE(open_tool("vectorize", "Image to SVG"));
    drop({folder / "logo.png"});
    // No button was pressed: dropping the file starts the first trace by itself, and this text
    // marks its end. Changing the style before that would leave open which trace the later checks
    // see.
    ASSERT_TRUE(wait_for("workspace('vectorize').innerText.includes('Traced at 500 × 500')", 60s)) << workspace_text("vectorize");
    ASSERT_NO_FATAL_FAILURE(click("workspace('vectorize')", "Poster"));
    // Shows that the style was taken over. The picture itself may still be the old one at this
    // moment, so the next wait looks at its address.
    ASSERT_TRUE(wait_for("button(workspace('vectorize'), 'Poster')?.getAttribute('aria-pressed') === 'true'"));
    // The poster preview replaces the logo one: its image address carries the next generation.
    ASSERT_TRUE(wait_for("workspace('vectorize').querySelector('[data-slot=\"compare-result\"]')?.getAttribute('src')?.endsWith('?v=2')", 60s))
        << workspace_text("vectorize");
    screenshot("vectorize", "20-vectorize-poster");
    ASSERT_NO_FATAL_FAILURE(click("workspace('vectorize')", "Export SVG"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('SVG exported')", 60s)) << workspace_text("vectorize");
    const fs::path exported = folder / "logo.svg";
    ASSERT_TRUE(fs::exists(exported));
    const auto bytes = morvane::testing::read_file(exported);
    const std::string svg(bytes.begin(), bytes.end());
    // The viewBox and the outer size must both be the source's 500 x 500, so that the drawing
    // keeps its scale wherever it is placed.
    EXPECT_NE(svg.find("viewBox=\"0 0 500 500\" width=\"500\" height=\"500\""), std::string::npos) << svg.substr(0, 200);
    // The text is rendered as well as searched, because a file with the right header could still
    // contain no shapes or broken ones.
    const auto drawn = morvane::testing::trace::render(svg);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(drawn->width, 500u);
    size_t opaque = 0;
    for (size_t i = 3; i < drawn->pixels.size(); i += 4) opaque += drawn->pixels[i] >= 128;
    // Of 250000 pixels at least 225001 must be opaque. The tenth that may be missing leaves room
    // for soft edges and fine gaps between the traced shapes.
    EXPECT_GT(opaque, size_t{500} * 500 * 9 / 10) << "the logo is opaque: its drawing covers the picture";

    ASSERT_NO_FATAL_FAILURE(click("workspace('vectorize')", "Copy SVG code"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('SVG code copied to clipboard')", 60s)) << workspace_text("vectorize");
    screenshot("vectorize", "21-vectorize-copied");
    // GTK turns the main loop while it waits for the text, so the application in this same process
    // can answer. The returned string belongs to the caller and is freed below.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), svg) << "the copied code is the poster preview's, the same as the export";
    g_free(text);
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, WhiteBgPreparesDragsAndExportsWhatTheStageShows) {
    const fs::path folder = photo_folder("white-bg", {"logo_cutout.png", "chelsea.png"});
    ASSERT_NO_FATAL_FAILURE(open_tool("ecommerce", "Product White BG"));
    drop({folder / "logo_cutout.png", folder / "chelsea.png"});
    // The product is a JavaScript expression and so is looked up anew in each script; it also
    // serves below as part of the condition for the fallback stage.
    const std::string product = "workspace('ecommerce').querySelector('[data-testid=\"white-bg-product\"]')";
    ASSERT_TRUE(wait_for(product, 60s)) << workspace_text("ecommerce");
    ASSERT_NO_FATAL_FAILURE(click("workspace('ecommerce')", "2D Shadow"));

    // Drag the product a tenth of the stage to the right, as a pointer would.
    auto dragged = page("const p = " + product + "; const box = p.getBoundingClientRect();"
                        "const stage = workspace('ecommerce').querySelector('[data-testid=\"white-bg-canvas\"]').getBoundingClientRect();"
                        "const at = (type, x) => p.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 1,"
                        "  clientX: x, clientY: box.top + box.height / 2}));"
                        "const x0 = box.left + box.width / 2; at('pointerdown', x0); at('pointermove', x0 + stage.width / 10);"
                        "at('pointerup', x0 + stage.width / 10);"
                        "await new Promise((r) => setTimeout(r, 300));"
                        "return " + product + ".getBoundingClientRect().left - box.left;");
    ASSERT_TRUE(dragged.ok) << dragged.json;
    // A tenth of the stage is expected to be well above 20 pixels. The loose limit proves the
    // movement without fixing the size of the stage.
    EXPECT_GT(std::stod(dragged.json), 20.0) << workspace_text("ecommerce");
    screenshot("ecommerce", "22-white-bg-stage");

    ASSERT_NO_FATAL_FAILURE(click("workspace('ecommerce')", "Export white BG"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Exported 2 white-background images')", 120s))
        << workspace_text("ecommerce");
    const fs::path logo = folder / "logo_cutout-whitebg.jpg", cat = folder / "chelsea-whitebg.jpg";
    ASSERT_TRUE(fs::exists(logo));
    ASSERT_TRUE(fs::exists(cat));
    // One side of each file is checked: the canvas is a 1200 square whatever the shape of the
    // product photo.
    EXPECT_EQ(header_of(logo).width, 1200u);
    EXPECT_EQ(header_of(cat).height, 1200u);

    // The stage read back against the export drawn at the stage's size.
    const std::string canvas = "workspace('ecommerce').querySelector('[data-testid=\"white-bg-canvas\"]')";
    // The logo was dropped first, so its picture is on the stage. The output is a JPEG and has no
    // transparency, so no white has to be laid under it, and the stage has no second canvas to
    // add.
    const std::string compare = stage_against_export(canvas, std::nullopt, logo, /*over_white=*/false);
    // Xvfb's WebKitGTK renders WebGL2 in software: the GPU renderer draws the stage.
    EXPECT_EQ(page("return " + canvas + ".dataset.renderer;").json, "\"webgl2\"");
    std::string mean, fallback;
    ASSERT_NO_FATAL_FAILURE(expect_stage_matches_export(compare, mean));
    screenshot("ecommerce", "23-white-bg-exported");

    // The forced fallback draws the same picture on a fresh stage.
    ASSERT_NO_FATAL_FAILURE(expect_fallback_stage_matches_export(
        "ecommerce", canvas + "?.dataset.renderer === '2d' && " + product, compare, fallback));
    std::printf("stage against the export, mean levels: webgl2 %s, 2d %s\n", mean.c_str(), fallback.c_str());
    screenshot("ecommerce", "24-white-bg-fallback");
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, GifEditorRetimesTrimsPreviewsExportsAndSplitsADroppedGif) {
    const fs::path folder = root() / "photos" / "gif-editor";
    fs::create_directories(folder);
    // The last argument is the delay of a frame; 10 is the value that double speed has to turn
    // into 5 below. Frames and size are known too, so each edit has an exact expected result.
    morvane::testing::write_file(folder / "pan.gif",
                                 gif::testing::make_panned_gif(gif::testing::coffee(), 160, 120, 8, 12, 10));
    ASSERT_NO_FATAL_FAILURE(open_tool("gif-editor", "GIF Editor"));
    drop({folder / "pan.gif"});
    const std::string ws = "workspace('gif-editor')";
    // The live canvas takes the width of the GIF only after it has been decoded, so this is the
    // sign that editing can begin.
    ASSERT_TRUE(wait_for(ws + "?.querySelector('canvas[data-slot=\"gif-live\"]')?.width === 160")) << workspace_text("gif-editor");

    ASSERT_NO_FATAL_FAILURE(click(ws, "Speed"));
    ASSERT_NO_FATAL_FAILURE(click(ws, "2×"));
    ASSERT_NO_FATAL_FAILURE(click(ws, "Trim"));
    // The first-frame thumb one step right, as the arrow key moves it.
    ASSERT_TRUE(page("const t = " + ws + ".querySelector('[role=\"slider\"]'); t.focus();"
                     "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true})); return true;").ok);
    ASSERT_TRUE(wait_for(ws + ".innerText.includes('#2')")) << workspace_text("gif-editor");
    ASSERT_NO_FATAL_FAILURE(click(ws, "Apply"));

    ASSERT_NO_FATAL_FAILURE(click(ws + ".querySelector('[data-slot=\"batch-header\"]')", "Compressed"));
    // A natural width is known only once the browser has decoded the image, so this proves a
    // usable preview and not just an element with an address.
    ASSERT_TRUE(wait_for(ws + ".querySelector('img[data-slot=\"gif-preview\"]')?.naturalWidth === 160", 30s))
        << workspace_text("gif-editor");
    screenshot("gif-editor", "25-gif-editor-preview");

    ASSERT_NO_FATAL_FAILURE(click(ws, "Export GIF"));
    ASSERT_TRUE(testing::spin_until([&] { testing::spin_for(100ms); return fs::exists(folder / "pan-edited.gif"); }, 30s))
        << workspace_text("gif-editor");
    // The file can be seen as soon as it is created. The short wait gives the writer time to
    // finish before the frames are decoded.
    testing::spin_for(300ms);
    const auto frames = gif::testing::decode_frames(morvane::testing::read_file(folder / "pan-edited.gif"));
    // Eight frames less the trimmed one make seven. Double speed halves each delay from 10 to 5.
    ASSERT_EQ(frames.size(), 7u);
    for (const auto& f : frames) EXPECT_EQ(f.delay, 5);

    ASSERT_NO_FATAL_FAILURE(click(ws, "Split Frames"));
    ASSERT_NO_FATAL_FAILURE(click(ws, "Export 7 PNG Frames"));
    const fs::path out = folder / "pan_frames";
    // The last number is awaited because the frames are numbered in order. The short wait after it
    // again leaves time for the file to be completed.
    ASSERT_TRUE(testing::spin_until(
        [&] { testing::spin_for(100ms); return fs::exists(out / "pan_007.png"); }, 30s))
        << workspace_text("gif-editor");
    testing::spin_for(300ms);
    size_t count = 0;
    // Counts what is in the folder and does not ask for known names, so a leftover or an eighth
    // frame would be noticed too.
    for (const auto& e : fs::directory_iterator(out)) {
        const auto header = header_of(e.path());
        EXPECT_EQ(header.width, 160u) << e.path();
        ++count;
    }
    EXPECT_EQ(count, 7u);
    screenshot("gif-editor", "26-gif-editor-split");

    // The crop opens on the whole picture with a handle on every corner and edge; the bottom-right
    // one dragged a quarter of the way in leaves 120x90.
    ASSERT_NO_FATAL_FAILURE(click(ws + ".querySelector('nav')", "Crop"));
    ASSERT_TRUE(wait_for(ws + ".querySelectorAll('[data-slot=\"crop-frame\"] [data-handle]').length === 8"))
        << workspace_text("gif-editor");
    // The press on the lower right corner takes hold of that handle and the move ends at three
    // quarters of the width and height: 160 x 0.75 = 120 and 120 x 0.75 = 90. Positions are given
    // as fractions of the drawn canvas, so the result does not depend on how large the page shows
    // it.
    ASSERT_TRUE(page("const c = " + ws + ".querySelector('canvas[data-slot=\"gif-live\"]'); const b = c.getBoundingClientRect();"
                     "const at = (type, x, y) => c.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 1,"
                     "  button: 0, isPrimary: true, clientX: x, clientY: y}));"
                     "at('pointerdown', b.right, b.bottom); at('pointermove', b.left + b.width * 0.75, b.top + b.height * 0.75);"
                     "at('pointerup', b.left + b.width * 0.75, b.top + b.height * 0.75); return true;").ok);
    ASSERT_TRUE(wait_for(ws + ".innerText.includes('120 × 90')")) << workspace_text("gif-editor");
    screenshot("gif-editor", "27-gif-editor-crop-handles");
    ASSERT_NO_FATAL_FAILURE(click(ws, "Apply"));
    ASSERT_TRUE(wait_for(ws + ".innerText.includes('Crop 120×90')")) << workspace_text("gif-editor");
    EXPECT_EQ(message_keys_shown(), "\"\"");
}


TEST_F(DisplayToolRun, RenameThreeDroppedPhotosByDateThenUndo) {
    const fs::path folder = photo_folder("rename", {"rocket.jpg", "coffee.png", "chelsea.png"});
    // Without EXIF dates the "date" preset names each photo by the local date of its last change.
    const auto mtime = fs::last_write_time(folder / "rocket.jpg");
    // The file clock has its own starting point, so the time is first converted to the system
    // clock and only then to calendar fields.
    const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(mtime));
    std::tm local{};
    // The local time zone has to be used. Near midnight the date in UTC can be a day off from the
    // one in the expected names.
    localtime_r(&when, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    ASSERT_NO_FATAL_FAILURE(open_tool("rename", "Batch Rename"));
    drop({folder / "rocket.jpg", folder / "coffee.png", folder / "chelsea.png"});
    const std::string rows = "[...workspace('rename').querySelectorAll('[data-slot=\"rename-row\"]')]";
    ASSERT_TRUE(wait_for(rows + ".length === 3")) << workspace_text("rename");
    ASSERT_NO_FATAL_FAILURE(click("workspace('rename')", "Apply preset…"));
    ASSERT_NO_FATAL_FAILURE(click("workspace('rename')", "Date taken archive ({taken}_{index})"));
    ASSERT_TRUE(wait_for(rows + ".every((r) => r.dataset.status === 'ready')")) << workspace_text("rename");
    screenshot("rename", "30-rename-plan");
    ASSERT_NO_FATAL_FAILURE(click("workspace('rename')", "Rename 3 images"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Renamed 3 images')", 30s)) << workspace_text("rename");
    const std::string d(day);
    // The index follows the drop order and the extension stays with its photo. With the date
    // 20270102, coffee.png becomes 20270102_002.png.
    const std::vector<std::string> renamed = {d + "_001.jpg", d + "_002.png", d + "_003.png"};
    // Comparing bytes with the fixture shows that the file was renamed and neither written anew
    // nor swapped with another one.
    EXPECT_EQ(morvane::testing::read_file(folder / renamed[0]), morvane::testing::read_file(morvane::testing::fixture_path("rocket.jpg")));
    for (const auto& name : renamed) EXPECT_TRUE(fs::exists(folder / name)) << name;
    for (const char* old : {"rocket.jpg", "coffee.png", "chelsea.png"}) EXPECT_FALSE(fs::exists(folder / old)) << old;
    screenshot("rename", "31-rename-done");

    // The number counts batches and not files: one undo takes back all three names.
    ASSERT_NO_FATAL_FAILURE(click("workspace('rename')", "Undo (1)"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Restored 3 filenames')", 30s)) << workspace_text("rename");
    for (const char* old : {"rocket.jpg", "coffee.png", "chelsea.png"}) EXPECT_TRUE(fs::exists(folder / old)) << old;
    // Both sides are checked. A restore that made copies would bring back the old names and still
    // leave the new ones.
    for (const auto& name : renamed) EXPECT_FALSE(fs::exists(folder / name)) << name;
    EXPECT_EQ(morvane::testing::read_file(folder / "rocket.jpg"), morvane::testing::read_file(morvane::testing::fixture_path("rocket.jpg")));
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, ExifInspectsTwoDroppedPhotosAndShowsTheLocationOfTheGpsOne) {
    const fs::path folder = exif_photo_folder("exif");
    ASSERT_NO_FATAL_FAILURE(open_tool("exif", "Remove EXIF"));
    drop({folder / "coffee.png", folder / "phone.jpg"});
    const std::string rows = "[...workspace('exif').querySelectorAll('[data-slot=\"exif-item\"]')]";
    // The rows appear before their reports are ready, so the count alone is not enough. The text
    // "Inspecting" disappears when the last report has come in.
    ASSERT_TRUE(wait_for(rows + ".length === 2 && !workspace('exif').innerText.includes('Inspecting')")) << workspace_text("exif");
    // The coffee photo has metadata but no location. That makes the two counts differ, so one
    // cannot stand in for the other.
    EXPECT_NE(workspace_text("exif").find("2 images · 2 with metadata · 1 with GPS"), std::string::npos) << workspace_text("exif");
    // Selects the photo by its name, since the details below the list belong to the chosen one
    // only.
    ASSERT_NO_FATAL_FAILURE(click("workspace('exif')", "phone.jpg"));
    ASSERT_TRUE(wait_for("workspace('exif').innerText.includes('Location (GPS)')")) << workspace_text("exif");
    const std::string text = workspace_text("exif");
    EXPECT_NE(text.find("48.85837° N, 2.29448° E"), std::string::npos) << text;
    EXPECT_NE(text.find("Acme Phone 12"), std::string::npos) << text;
    screenshot("exif", "40-exif-gps-report");
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, ExifCleansOnlyTheGpsPhotoAndShowsTheCleanedReport) {
    const fs::path folder = exif_photo_folder("exif-clean");
    ASSERT_NO_FATAL_FAILURE(open_tool("exif", "Remove EXIF"));
    // The window is shared by the suite: the earlier inspection's rows are still listed.
    const std::string rows = "[...workspace('exif').querySelectorAll('[data-slot=\"exif-item\"]')]";
    ASSERT_TRUE(page("const b = button(workspace('exif'), 'Clear list'); if (b && !b.disabled) b.click(); return true;").ok);
    // The button disappears together with the last row, so its absence is taken as the sign of an
    // empty list.
    ASSERT_TRUE(wait_for("!button(workspace('exif'), 'Clear list')")) << workspace_text("exif");
    drop({folder / "coffee.png", folder / "phone.jpg"});
    ASSERT_TRUE(wait_for(rows + ".length === 2 && !workspace('exif').innerText.includes('Inspecting')")) << workspace_text("exif");
    ASSERT_NO_FATAL_FAILURE(click("workspace('exif')", "GPS only"));
    // Only the photo with a location is cleaned in this mode.
    ASSERT_NO_FATAL_FAILURE(click("workspace('exif')", "Remove EXIF (1)")) << workspace_text("exif");
    ASSERT_TRUE(wait_for("workspace('exif').innerText.includes('Cleaned 1/2')", 30s)) << workspace_text("exif");
    const fs::path cleaned = folder / "phone-clean.jpg";
    ASSERT_TRUE(fs::exists(cleaned));
    // No file may appear for the photo that the mode leaves out, and its original must keep its
    // bytes.
    EXPECT_FALSE(fs::exists(folder / "coffee-clean.png"));
    EXPECT_EQ(morvane::testing::read_file(folder / "coffee.png"), morvane::testing::read_file(morvane::testing::fixture_path("coffee.png")));
    ASSERT_NO_FATAL_FAILURE(click("workspace('exif')", "phone.jpg"));
    // The same photo has two reports, before and after cleaning, and this chooses the second.
    ASSERT_NO_FATAL_FAILURE(click("workspace('exif')", "Cleaned"));
    // The cleaned view shows the written file's own report: the camera stays, the location is gone.
    ASSERT_TRUE(wait_for("workspace('exif').innerText.includes('Losslessly cleaned') && "
                         "workspace('exif').innerText.includes('Acme Phone 12') && "
                         "!workspace('exif').innerText.includes('Inspecting')",
                         30s))
        << workspace_text("exif");
    const std::string text = workspace_text("exif");
    // The text is read only after the wait above has seen the finished report. A search for
    // something missing would also succeed in a report that is still loading.
    EXPECT_EQ(text.find("Location (GPS)"), std::string::npos) << text;
    EXPECT_EQ(text.find("48.85837"), std::string::npos) << text;
    screenshot("exif", "41-exif-gps-cleaned-report");
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, PipelineResizesTurnsAndStampsTwoDroppedPhotos) {
    const fs::path folder = photo_folder("pipeline", {"coffee.png", "rocket.jpg"});
    ASSERT_NO_FATAL_FAILURE(open_tool("pipeline", "Batch Pipeline"));
    drop({folder / "coffee.png", folder / "rocket.jpg"});
    ASSERT_NO_FATAL_FAILURE(choose_layout("pipeline", "List"));
    ASSERT_TRUE(wait_for("workspace('pipeline').querySelectorAll('tr[data-slot=\"batch-row\"]').length === 2"))
        << workspace_text("pipeline");
    // The steps are added in the order of the clicks, and the chain runs them in that order: first
    // the size, then the turn, then the mark.
    for (const char* step : {"Resize", "Rotate & Flip", "Watermark"})
        ASSERT_NO_FATAL_FAILURE(click("workspace('pipeline')", step));
    screenshot("pipeline", "50-pipeline-chain");
    ASSERT_NO_FATAL_FAILURE(click("workspace('pipeline')", "Run pipeline (2)"));
    ASSERT_TRUE(wait_for("[...workspace('pipeline').querySelectorAll('tr[data-slot=\"batch-row\"]')]"
                         ".every((row) => row.dataset.status === 'done' || row.dataset.status === 'error')",
                         60s))
        << workspace_text("pipeline");
    EXPECT_EQ(row_statuses("pipeline"), Json::parse(R"([["coffee.png","done"],["rocket.jpg","done"]])"))
        << workspace_text("pipeline");
    // Long edge 1920 is no enlargement for these small photos; the quarter turn swaps the sides.
    for (const auto& [source, output] : {std::pair{"coffee.png", "coffee_out.jpg"}, std::pair{"rocket.jpg", "rocket_out.jpg"}}) {
        SCOPED_TRACE(output);
        // Unlike the single tools, the pipeline writes to a subfolder beside the photos and gives
        // both results a .jpg name, also the one that came from a PNG.
        const fs::path written = folder / "morvane-output" / output;
        ASSERT_TRUE(fs::exists(written));
        const auto in = header_of(folder / source);
        const auto out = header_of(written);
        EXPECT_EQ(out.format, imaging::SourceFormat::Jpeg);
        // Width is compared with height on purpose: the 600 x 400 photo has to come out as 400 x
        // 600.
        EXPECT_EQ(out.width, in.height);
        EXPECT_EQ(out.height, in.width);
    }
    screenshot("pipeline", "51-pipeline-done");
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, OutlineCraftDashedStageMatchesTheExportAndCopiesTheSticker) {
    const fs::path folder = photo_folder("outline", {"chelsea.png", "logo_cutout.png"});
    ASSERT_NO_FATAL_FAILURE(open_tool("outline", "Subject Outline"));
    drop({folder / "chelsea.png", folder / "logo_cutout.png"});
    const std::string stage = "workspace('outline')?.querySelector('[data-testid=\"outline-stage-canvas\"]')";
    const std::string picture = "workspace('outline')?.querySelector('[data-testid=\"outline-canvas\"]')";
    // While the canvas or its frame number is missing, the comparison with undefined is false and
    // the wait simply goes on.
    ASSERT_TRUE(wait_for(stage + "?.dataset.frame > 0", 60s)) << workspace_text("outline");
    ASSERT_NO_FATAL_FAILURE(click("workspace('outline')", "Craft Dashed"));
    // A white backdrop behind the transparent sticker, so that the export laid over white compares.
    ASSERT_NO_FATAL_FAILURE(click("workspace('outline')", "Pure white"));
    // The dashes are drawn once the contours arrive.
    const std::string dashes_drawn =
        "(() => { const d = workspace('outline')?.querySelector('[data-testid=\"outline-dash-canvas\"]');"
        "  if (!d || d.width === 0) return false;"
        "  const a = d.getContext('2d').getImageData(0, 0, d.width, d.height).data;"
        "  for (let i = 3; i < a.length; i += 4) if (a[i] > 0) return true; return false; })()";
    ASSERT_TRUE(wait_for(dashes_drawn, 30s)) << workspace_text("outline");
    testing::spin_for(500ms);
    screenshot("outline", "25-outline-dashed-stage");

    ASSERT_NO_FATAL_FAILURE(click("workspace('outline')", "Export 2 images"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Exported 2 outlined image(s)')", 120s)) << workspace_text("outline");
    const fs::path cat = folder / "chelsea-outline.png", logo = folder / "logo_cutout-outline.png";
    ASSERT_TRUE(fs::exists(cat));
    ASSERT_TRUE(fs::exists(logo));
    EXPECT_EQ(header_of(cat).format, imaging::SourceFormat::Png);
    EXPECT_TRUE(header_of(logo).has_alpha);

    // Both canvases read back against the exported sticker laid over white at the buffer's size.
    const std::string compare = stage_against_export(
        picture, "workspace('outline').querySelector('[data-testid=\"outline-dash-canvas\"]')", cat, /*over_white=*/true);
    // Xvfb's WebKitGTK renders WebGL2 in software: the GPU renderer draws the stage.
    EXPECT_EQ(page("return " + picture + ".dataset.renderer;").json, "\"webgl2\"");
    std::string mean, fallback;
    ASSERT_NO_FATAL_FAILURE(expect_stage_matches_export(compare, mean));

    // Copy: the active sticker goes to the clipboard as an image of the exported size.
    ASSERT_NO_FATAL_FAILURE(click("workspace('outline')", "Copy"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Copied outlined PNG to clipboard')", 60s)) << workspace_text("outline");
    GdkPixbuf* copied = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(copied, nullptr) << "no image on the clipboard";
    // The clipboard must hold the sticker at full size and not the smaller picture of the stage,
    // so it is measured against the exported file.
    EXPECT_EQ(static_cast<uint32_t>(gdk_pixbuf_get_width(copied)), header_of(cat).width);
    EXPECT_EQ(static_cast<uint32_t>(gdk_pixbuf_get_height(copied)), header_of(cat).height);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(copied));
    g_object_unref(copied);
    screenshot("outline", "26-outline-exported");

    // The forced fallback draws the same sticker on a fresh stage.
    ASSERT_NO_FATAL_FAILURE(expect_fallback_stage_matches_export(
        "outline", picture + "?.dataset.renderer === '2d' && " + stage + "?.dataset.frame > 0 && " + dashes_drawn, compare,
        fallback));
    // A slider step away and back: those frames are drawn in the fallback's workers, in bands, and
    // the stage back at the exported settings matches the export again.
    const std::string thumb =
        "(() => { const w = workspace('outline');"
        "  const label = [...w.querySelectorAll('span, label, p, div')].find((el) => el.childElementCount === 0 && el.textContent.trim() === 'Inner base width');"
        "  let box = label; while (box && !box.querySelector('[role=\"slider\"]')) box = box.parentElement;"
        "  return box?.querySelector('[role=\"slider\"]'); })()";
    // Right and then left brings the value back to where it was, so the last frame can be compared
    // with the export made before. The frame number is read anew before each key.
    for (const char* key : {"ArrowRight", "ArrowLeft"}) {
        const auto before = page("return Number(" + stage + ".dataset.frame);");
        ASSERT_TRUE(before.ok) << before.json;
        ASSERT_TRUE(page("const t = " + thumb + "; t.focus(); t.dispatchEvent(new KeyboardEvent('keydown', {key: '" + key +
                         "', bubbles: true})); return true;")
                        .ok);
        // A higher number proves that a new frame was drawn after this key, and the count of
        // workers that it was not drawn on the page's own thread. The earlier number is pasted
        // into the script as text.
        ASSERT_TRUE(wait_for("Number(" + stage + ".dataset.frame) > " + before.json + " && Number(" + stage + ".dataset.frameWorkers) > 0", 30s))
            << page("return JSON.stringify(" + stage + ".dataset);").json;
    }
    ASSERT_TRUE(wait_for(dashes_drawn, 30s)) << workspace_text("outline");
    testing::spin_for(800ms);
    std::string in_workers;
    ASSERT_NO_FATAL_FAILURE(expect_stage_matches_export(compare, in_workers));
    std::printf("outline stage against the export, mean levels: webgl2 %s, 2d %s, 2d in workers %s\n", mean.c_str(), fallback.c_str(),
                in_workers.c_str());
    screenshot("outline", "27-outline-fallback");
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, CutoutSelectsRefinesExportsAndCopiesADroppedPhoto) {
    // At the window's minimum size, where the two panes and the panel are tightest.
    gtk_window_resize(window->gtk_window(), 1120, 720);
    // A resize is only a request to the window system. The page's inner size shows when it has
    // arrived, and positions read before that would be out of date.
    ASSERT_TRUE(wait_for("window.innerWidth === 1120 && window.innerHeight === 720"))
        << page("return [window.innerWidth, window.innerHeight];").json;
    const fs::path folder = photo_folder("cutout", {"chelsea.png"});
    ASSERT_NO_FATAL_FAILURE(open_tool("cutout", "Freeform Cutout"));
    EXPECT_EQ(message_keys_shown(), "\"\"");
    drop({folder / "chelsea.png"});
    const std::string stage = "workspace('cutout')?.querySelector('[data-slot=\"cutout-stage\"]')";
    ASSERT_TRUE(wait_for(stage + " && workspace('cutout').innerText.includes('Click the subject to select it')", 60s))
        << workspace_text("cutout");
    screenshot("cutout", "28-cutout-loaded");

    // A click on the cat's face: the stand-in decoder selects a square around it.
    ASSERT_TRUE(page(cutout_click(0.5, 0.5) + "return true;").ok);
    ASSERT_TRUE(wait_for(stage + ".dataset.selection === 'true'", 30s)) << workspace_text("cutout");
    // The selection is marked first and the refined result comes later. The image has to be
    // complete too, since its element exists while the data is still loading.
    ASSERT_TRUE(wait_for("workspace('cutout').querySelector('[data-slot=\"cutout-result\"]').dataset.result === 'refined' && "
                         "workspace('cutout').querySelector('[data-slot=\"cutout-preview\"]')?.complete",
                         60s))
        << workspace_text("cutout");
    screenshot("cutout", "29-cutout-refined");

    ASSERT_NO_FATAL_FAILURE(click("workspace('cutout')", "Export PNG"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Cutout exported')", 60s)) << workspace_text("cutout");
    EXPECT_TRUE(page("return document.body.innerText.includes('Show in Files');").json == "true");
    screenshot("cutout", "30-cutout-exported", /*keep_toasts=*/true);
    const fs::path exported = folder / "chelsea_cutout.png";
    ASSERT_TRUE(fs::exists(exported));
    const morvane::testing::Bytes bytes = morvane::testing::read_file(exported);
    auto loaded = imaging::load_image_rgba(bytes, false);
    ASSERT_TRUE(loaded) << loaded.error();
    const imaging::RgbaImage& cut = loaded->image;
    ASSERT_EQ(cut.width, 451u);
    ASSERT_EQ(cut.height, 300u);
    // Gives the alpha of one pixel. The index is computed in 64 bits, so the product of row and
    // width cannot overflow for large pictures.
    const auto alpha = [&](uint32_t x, uint32_t y) { return cut.pixels[(uint64_t{y} * cut.width + x) * 4 + 3]; };
    // Inside the square around the click the cat stays; the corners, far outside it, are clear.
    EXPECT_GT(alpha(225, 150), 0);
    for (auto [x, y] : {std::pair{0u, 0u}, std::pair{450u, 0u}, std::pair{0u, 299u}, std::pair{450u, 299u}, std::pair{40u, 150u}})
        EXPECT_EQ(alpha(x, y), 0) << x << ", " << y;

    ASSERT_NO_FATAL_FAILURE(click("workspace('cutout')", "Copy"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Cutout copied to clipboard')", 60s)) << workspace_text("cutout");
    GdkPixbuf* copied = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(copied, nullptr) << "no image on the clipboard";
    EXPECT_EQ(gdk_pixbuf_get_width(copied), 451);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(copied));
    g_object_unref(copied);
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, EraserErasesAStrokeComparesUndoesExportsAndCopiesADroppedPhoto) {
    gtk_window_resize(window->gtk_window(), 1120, 720);
    ASSERT_TRUE(wait_for("window.innerWidth === 1120 && window.innerHeight === 720"))
        << page("return [window.innerWidth, window.innerHeight];").json;
    const fs::path folder = photo_folder("eraser", {"chelsea.png"});
    // Read before any edit: the export is measured against this size at the end.
    const imaging::ImageHeader source = header_of(folder / "chelsea.png");
    ASSERT_NO_FATAL_FAILURE(open_tool("eraser", "AI Eraser"));
    EXPECT_EQ(message_keys_shown(), "\"\"");
    drop({folder / "chelsea.png"});
    const std::string ws = "workspace('eraser')";
    const std::string picture = ws + "?.querySelector('[data-slot=\"eraser-picture\"]')";
    ASSERT_TRUE(wait_for(picture + "?.complete && " + ws + ".innerText.includes('chelsea.png')", 60s)) << workspace_text("eraser");
    screenshot("eraser", "31-eraser-loaded");

    // A stroke across the middle: a moment after the brush lifts, the stand-in fills it and the
    // stage shows the preview.
    const std::string stroke =
        "const stage = " + ws + ".querySelector('[data-slot=\"eraser-stage\"]');"
        "const r = stage.querySelector('img').getBoundingClientRect();"
        "const at = (fx, fy, buttons) => ({bubbles: true, cancelable: true, clientX: r.left + r.width * fx, clientY: r.top + r.height * fy,"
        "  button: 0, buttons, pointerId: 1, pointerType: 'mouse', isPrimary: true});"
        "stage.dispatchEvent(new PointerEvent('pointerdown', at(0.4, 0.5, 1)));"
        "for (let i = 1; i <= 10; i++) stage.dispatchEvent(new PointerEvent('pointermove', at(0.4 + 0.02 * i, 0.5, 1)));"
        "stage.dispatchEvent(new PointerEvent('pointerup', at(0.6, 0.5, 0)));"
        "return true;";
    ASSERT_TRUE(page(stroke).ok);
    // A finished erase has three signs: the picture comes from a file named "eraser-", it is
    // loaded, and the tool no longer says it is working. The first part alone separates the edited
    // picture from the photo and is used by the later steps.
    const std::string erased = picture + ".src.includes('eraser-') && " + picture + ".complete && !" + ws + ".innerText.includes('Erasing')";
    ASSERT_TRUE(wait_for(erased, 60s)) << workspace_text("eraser");
    EXPECT_TRUE(page("return " + ws + ".innerText.includes('Edits: 1');").json == "true") << workspace_text("eraser");
    screenshot("eraser", "32-eraser-erased");

    // Compare, held by the backslash key: the original with its badge, until the key comes up.
    ASSERT_TRUE(page("window.dispatchEvent(new KeyboardEvent('keydown', {key: '\\\\', bubbles: true})); return true;").ok);
    ASSERT_TRUE(wait_for(ws + ".querySelector('[data-slot=\"eraser-badge\"]')?.innerText === 'Original' && !" + picture + ".src.includes('eraser-')"))
        << workspace_text("eraser");
    // The key is held between these two events. Without the release, the following steps would
    // look at the original although the edit is still there.
    ASSERT_TRUE(page("window.dispatchEvent(new KeyboardEvent('keyup', {key: '\\\\', bubbles: true})); return true;").ok);
    ASSERT_TRUE(wait_for(picture + ".src.includes('eraser-')")) << workspace_text("eraser");

    // Undo shows the photo again; redo brings the erase back.
    ASSERT_NO_FATAL_FAILURE(click(ws, "Undo (Ctrl+Z)"));
    ASSERT_TRUE(wait_for("!" + picture + ".src.includes('eraser-')", 30s)) << workspace_text("eraser");
    ASSERT_NO_FATAL_FAILURE(click(ws, "Redo (Ctrl+Shift+Z)"));
    ASSERT_TRUE(wait_for(picture + ".src.includes('eraser-')", 30s)) << workspace_text("eraser");

    ASSERT_NO_FATAL_FAILURE(click(ws, "Export"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Image exported')", 60s)) << workspace_text("eraser");
    EXPECT_TRUE(page("return document.body.innerText.includes('Show in Files');").json == "true");
    screenshot("eraser", "33-eraser-exported", /*keep_toasts=*/true);
    const fs::path exported = folder / "chelsea_erased.png";
    ASSERT_TRUE(fs::exists(exported));
    auto loaded = imaging::load_image_rgba(morvane::testing::read_file(exported), false);
    ASSERT_TRUE(loaded) << loaded.error();
    const imaging::RgbaImage& out = loaded->image;
    ASSERT_EQ(out.width, source.width);
    ASSERT_EQ(out.height, source.height);
    // The middle of the stroke holds the stand-in's fill colour; a corner far from it keeps the photo's.
    const auto pixel = [](const imaging::RgbaImage& image, uint32_t x, uint32_t y) {
        const uint8_t* p = &image.pixels[(uint64_t{y} * image.width + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(out, out.width / 2, out.height / 2), (std::array<int, 3>{64, 128, 191}));
    auto original = imaging::load_image_rgba(morvane::testing::read_file(folder / "chelsea.png"), false);
    ASSERT_TRUE(original) << original.error();
    // Near the corner the edited picture must hold the photo's own values, which shows that only
    // the marked area was replaced and not the whole picture.
    EXPECT_EQ(pixel(out, 5, 5), pixel(original->image, 5, 5));

    ASSERT_NO_FATAL_FAILURE(click(ws, "Copy"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Image copied to clipboard')", 60s)) << workspace_text("eraser");
    GdkPixbuf* copied = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(copied, nullptr) << "no image on the clipboard";
    EXPECT_EQ(static_cast<uint32_t>(gdk_pixbuf_get_width(copied)), source.width);
    g_object_unref(copied);
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

TEST_F(DisplayToolRun, MockupFramesADroppedScreenshotInABrowserWindowAndExportsIt) {
    gtk_window_resize(window->gtk_window(), 1120, 720);
    ASSERT_TRUE(wait_for("window.innerWidth === 1120 && window.innerHeight === 720"))
        << page("return [window.innerWidth, window.innerHeight];").json;
    const fs::path folder = photo_folder("mockup", {"rocket.jpg"});
    ASSERT_NO_FATAL_FAILURE(open_tool("mockup", "Screen Mockup"));
    EXPECT_EQ(message_keys_shown(), "\"\"");
    drop({folder / "rocket.jpg"});
    const std::string ws = "workspace('mockup')";
    ASSERT_TRUE(wait_for(ws + "?.querySelector('[data-slot=\"mockup-canvas\"]')", 60s))
        << workspace_text("mockup");
    // This build has no device-frame host: the first screenshot gets the browser window.
    ASSERT_NO_FATAL_FAILURE(click(ws, "Web"));
    testing::spin_for(1500ms);
    screenshot("mockup", "34-mockup-web");
    ASSERT_NO_FATAL_FAILURE(click(ws, "Export"));
    // The export's message: the canvas size and the written file's size (an earlier tool's toast may still show).
    ASSERT_TRUE(wait_for("[...document.querySelectorAll('[data-sonner-toast]')].some((t) => /1920 × 1440 · \\d/.test(t.innerText) && t.innerText.includes('Show in Files'))", 60s))
        << page("return document.body.innerText;").json;
    screenshot("mockup", "35-mockup-exported", /*keep_toasts=*/true);
    // The folder held only the source, so whatever else is in it was written by the export. One
    // file is expected, and its name does not matter here.
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "rocket.jpg") written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    const imaging::ImageHeader out = header_of(written[0]);
    EXPECT_GT(out.width, 1000u);

    // Settings shows the built-in catalog and the empty frame cache of a build without frame host.
    ASSERT_NO_FATAL_FAILURE(click("document.querySelector('#tool-rail')", "Settings"));
    ASSERT_TRUE(wait_for("document.querySelector('[role=\"dialog\"]')?.innerText.includes('Device Frames Cache')", 30s))
        << page("return document.body.innerText;").json;
    EXPECT_TRUE(wait_for("document.querySelector('[role=\"dialog\"]').innerText.includes('Catalog v2026.12.11.0233 · 0 frames cached · —')", 30s))
        << page("return document.querySelector('[role=\"dialog\"]').innerText;").json;
    screenshot("", "36-settings-device-frames");
    // About offers the update check (a build without update endpoint answers nothing at start).
    ASSERT_NO_FATAL_FAILURE(click("document.querySelector('[role=\"dialog\"]')", "About"));
    EXPECT_TRUE(wait_for("!!button(document.querySelector('[role=\"dialog\"]'), 'Check for updates')", 30s))
        << page("return document.querySelector('[role=\"dialog\"]').innerText;").json;
    screenshot("", "37-settings-about");
    // The window is shared, and a dialog left open would lie over the tool that the next test
    // wants to use.
    page("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;");
    ASSERT_TRUE(wait_for("!document.querySelector('[role=\"dialog\"]')", 30s));
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

// An art preset on the canvas, then multi mode with a second screenshot in the template's second
// slot: each export lies next to the first screenshot and its message gives its size.
TEST_F(DisplayToolRun, MockupExportsAnArtPresetThenTwoScreenshotsInMultiMode) {
    gtk_window_resize(window->gtk_window(), 1120, 720);
    ASSERT_TRUE(wait_for("window.innerWidth === 1120 && window.innerHeight === 720"));
    const fs::path folder = photo_folder("mockup-multi", {"rocket.jpg"});
    // The second photo lies in a folder of its own. Only so can the test tell beside which
    // screenshot the export was written.
    const fs::path coffee = photo_folder("mockup-multi-second", {"coffee.png"}) / "coffee.png";
    ASSERT_NO_FATAL_FAILURE(open_empty_mockup());
    drop({folder / "rocket.jpg"});
    const std::string ws = "workspace('mockup')";
    ASSERT_TRUE(wait_for(ws + "?.querySelector('[data-slot=\"mockup-canvas\"]')", 60s)) << workspace_text("mockup");
    ASSERT_NO_FATAL_FAILURE(click(ws, "Web"));
    // The sunset preset: orange into violet, where the default is pink into deep blue.
    ASSERT_NO_FATAL_FAILURE(click(ws, "gradient-sunset"));
    EXPECT_TRUE(wait_for("button(" + ws + ", 'gradient-sunset').getAttribute('aria-pressed') === 'true'"));
    testing::spin_for(1000ms);
    screenshot("mockup", "38-mockup-art-preset");
    const fs::path single = folder / "rocket-mockup.png";
    imaging::RgbaImage framed;
    ASSERT_NO_FATAL_FAILURE(export_mockup(ws, single, framed));
    // The top-left corner is the preset's: its first stop #FF5B37 under an orange glow, no blue in it.
    const uint8_t* corner = framed.pixels.data() + (size_t(4) * framed.width + 4) * 4;
    EXPECT_GT(corner[0], 220);
    EXPECT_LT(corner[2], 110) << "the default gradient's corner is pink, blue above 150";

    // Multi mode's first template: the screenshot stays in slot 1 and the second goes into the
    // empty slot 2.
    ASSERT_NO_FATAL_FAILURE(click(ws, "Multi"));
    ASSERT_TRUE(wait_for("!!button(" + ws + ", '#2')")) << workspace_text("mockup");
    drop({coffee});
    // Two slots exist as soon as the template is chosen, so the count is not enough. An empty one
    // invites the user to add an image, and none may do so any more.
    ASSERT_TRUE(wait_for(ws + ".querySelectorAll('[data-slot=\"mockup-slot\"]').length === 2 && "
                         "![..." + ws + ".querySelectorAll('[data-slot=\"mockup-slot\"]')].some((s) => s.innerText.includes('Add image'))",
                         30s))
        << workspace_text("mockup");
    testing::spin_for(1000ms);
    screenshot("mockup", "39-mockup-multi");
    ASSERT_NO_FATAL_FAILURE(click(ws, "Export"));
    // The first export already has the plain name, so the second gets a number and does not
    // replace it.
    const fs::path multi = folder / "rocket-mockup-2.png";
    ASSERT_NO_FATAL_FAILURE(expect_export_message(multi, "1920 × 1440"));
    screenshot("mockup", "40-mockup-multi-exported", /*keep_toasts=*/true);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is walked in no fixed order, so the names are sorted before they are compared as
    // a list. The complete list also shows that nothing else was written.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"rocket-mockup-2.png", "rocket-mockup.png", "rocket.jpg"}));
    EXPECT_TRUE(fs::exists(coffee.parent_path() / "coffee.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(coffee.parent_path()), fs::directory_iterator()), 1)
        << "the export goes next to the first slot's screenshot only";

    // Slot 2 sits right of centre (offset 0.2) and shows the coffee's warm crema; slot 1, left,
    // the rocket's blue sky. The single export had the sky at both places.
    const imaging::RgbaImage both = picture_of(multi);
    ASSERT_EQ(both.width, 1920u);
    // An offset of 0.2 from the centre puts the slot at 0.7 of the width: 1920 x 0.7 = 1344.
    EXPECT_GT(warmth(both, 1344, 740), 30) << "slot 2's screen centre";
    EXPECT_LT(warmth(both, 376, 600), 0) << "slot 1's screen, left of its centre";
    // The same point in the first export is the control: it was blue there, so the warm colour can
    // only come from the second screenshot.
    EXPECT_LT(warmth(framed, 1344, 740), 0);
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

// One raster phone from a loopback frame host: the catalog comes through the sync button, the
// picker shows the device's thumbnail, picking it draws its frame on the preview (read back from
// the canvas, which the asset scheme's CORS answer keeps untainted), and the export has the bezel.
TEST_F(DisplayToolRun, MockupDrawsAndExportsARasterPhoneFromALoopbackFrameHost) {
    using morvane::testing::Reply;
    gtk_window_resize(window->gtk_window(), 1120, 720);
    ASSERT_TRUE(wait_for("window.innerWidth === 1120 && window.innerHeight === 720"));
    const fs::path work = root() / "frame-host";
    fs::create_directories(work);
    const auto certs = morvane::testing::TestCertificates::make(work);
    morvane::testing::HttpsTestServer server(certs);

    // A 100 x 200 green phone whose screen opening is (12, 12) 76 x 176, its mask and thumbnail.
    constexpr uint32_t kW = 100, kH = 200, kInset = 12;
    imaging::RgbaImage frame{kW, kH, std::vector<uint8_t>(kW * kH * 4)};
    imaging::RgbaImage mask{kW, kH, std::vector<uint8_t>(kW * kH * 4)};
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const bool screen = x >= kInset && x < kW - kInset && y >= kInset && y < kH - kInset;
            uint8_t* f = frame.pixels.data() + (size_t(y) * kW + x) * 4;
            uint8_t* m = mask.pixels.data() + (size_t(y) * kW + x) * 4;
            // The frame is solid green and only transparent where the screenshot has to show
            // through. The mask is the reverse: white inside the opening and black outside, opaque
            // everywhere.
            f[0] = 30, f[1] = 170, f[2] = 90, f[3] = screen ? 0 : 255;
            m[0] = m[1] = m[2] = screen ? 255 : 0, m[3] = 255;
        }
    imaging::RgbaImage thumb{20, 40, std::vector<uint8_t>(20 * 40 * 4)};
    for (size_t i = 0; i < thumb.pixels.size(); i += 4)
        thumb.pixels[i] = 30, thumb.pixels[i + 1] = 170, thumb.pixels[i + 2] = 90, thumb.pixels[i + 3] = 255;
    const auto text = [](const morvane::testing::Bytes& b) { return std::string(b.begin(), b.end()); };
    // Lossless coding keeps the green exact, so that the colour tests further down measure the
    // drawing and not the compression. The alpha channel is asked for only here, because the
    // opening depends on it.
    const mockup::testing::TestAsset frame_file{"green_frame.webp", text(morvane::testing::make_webp(frame, {.lossless = true, .alpha = true}))};
    const mockup::testing::TestAsset mask_file{"green_mask.webp", text(morvane::testing::make_webp(mask, {.lossless = true}))};
    const mockup::testing::TestAsset thumb_file{"green_thumb.webp", text(morvane::testing::make_webp(thumb, {.lossless = true}))};
    const std::string version = "2027.01.02.0304";
    const Json variant = {{"id", "green"}, {"displayName", "Green"}, {"orientation", "portrait"}, {"hexColor", "#1EAA5A"},
                          {"frameSize", {{"width", kW}, {"height", kH}}},
                          {"screen", {{"x", kInset}, {"y", kInset}, {"width", kW - 2 * kInset}, {"height", kH - 2 * kInset}}},
                          {"frame", frame_file.ref()}, {"mask", mask_file.ref()}, {"thumb", thumb_file.ref()}};
    const Json catalog = {{"schemaVersion", 1}, {"manifestVersion", version}, {"updatedAt", "2027-01-02T03:04:00Z"},
                          {"assetsBaseUrl", server.url("/device-frames/assets")},
                          {"categories", Json::array({{{"id", "phone"}, {"sortOrder", 10}}})},
                          {"devices", Json::array({{{"id", "test-phone"}, {"category", "phone"}, {"brand", "Morvane"},
                                                    {"displayName", "Test Phone"}, {"rotatable", false},
                                                    {"variants", Json::array({variant})}}})}};
    // The screen's quiet sync on its first showing may take the first answer, the button the next.
    server.route("/device-frames/manifest.json", {Reply::ok(catalog.dump()), Reply::ok(catalog.dump()), Reply::ok(catalog.dump())});
    // Each file has two answers ready although one is expected. A second request would then be
    // served and counted, and the check at the end would name the file that was fetched twice.
    for (const auto* asset : {&frame_file, &mask_file, &thumb_file})
        server.route("/device-frames/assets/" + asset->file, {Reply::ok(asset->content), Reply::ok(asset->content)});

    // The test composition only: this process's application asks the loopback host and trusts its CA.
    app::MockupFiles& files = app_state().mockup_files;
    files.service_base = server.url("");
    files.ca_file = certs.ca_file;
    // Puts the settings back on every way out, also when an ASSERT ends the test early. It is
    // declared after the server, so it runs while the server still exists. The downloaded frames
    // are deleted as well, since later tests and runs expect an empty cache.
    struct Restore {
        app::MockupFiles& files;
        fs::path frames;
        ~Restore() {
            files = {};
            std::error_code ignored;
            fs::remove_all(frames, ignored);
        }
    } restore{files, root() / "data" / "app.morvane.desktop" / "device-frames"};

    const fs::path folder = photo_folder("mockup-device", {"rocket.jpg"});
    ASSERT_NO_FATAL_FAILURE(open_empty_mockup());
    drop({folder / "rocket.jpg"});
    const std::string ws = "workspace('mockup')";
    ASSERT_TRUE(wait_for(ws + "?.querySelector('[data-slot=\"mockup-canvas\"]')", 60s)) << workspace_text("mockup");
    const std::string sync = ws + ".querySelector('[data-slot=\"mockup-sync\"]')";
    // The button is disabled while a sync is under way. Clicking it then would do nothing, and the
    // wait for the message would run out.
    ASSERT_TRUE(wait_for(sync + " && !" + sync + ".disabled", 30s));
    ASSERT_TRUE(page(sync + ".click(); return true;").ok);
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Device catalog updated to v" + version + "')", 30s))
        << page("return document.body.innerText;").json;
    ASSERT_TRUE(wait_for(sync + ".getAttribute('aria-label') === 'Sync device catalog (current v" + version + ")'", 30s))
        << page("return " + sync + ".getAttribute('aria-label');").json;

    // The Phone tab picks the only phone; the picker lists it with its thumbnail from the host.
    ASSERT_NO_FATAL_FAILURE(click(ws, "Phone"));
    const std::string picker = ws + ".querySelector('[data-slot=\"mockup-picker\"]')";
    ASSERT_TRUE(wait_for(picker + "?.innerText.includes('Test Phone')", 30s)) << workspace_text("mockup");
    ASSERT_TRUE(page(picker + ".click(); return true;").ok);
    const std::string row = "[..." + ws + ".querySelectorAll('[role=\"option\"]')].find((o) => o.innerText.includes('Test Phone'))";
    // A natural width of 20 is the width of the thumbnail made above, so the picture came from the
    // loopback host and was decoded.
    ASSERT_TRUE(wait_for(row + "?.querySelector('img')?.complete && " + row + ".querySelector('img').naturalWidth === 20", 30s))
        << workspace_text("mockup");
    EXPECT_TRUE(page("return " + row + ".innerText;").json.find("76×176") != std::string::npos)
        << page("return " + row + ".innerText;").json;
    screenshot("mockup", "41-mockup-device-picker");
    ASSERT_TRUE(page(row + ".click(); return true;").ok);

    // The device's box in the 1920 x 1440 canvas: 576 x 1152 at (672, 144), 5.76 pixels a frame
    // pixel; (706, 720) is on the left bezel, the centre on the screen.
    const double bx = 706.0 / 1920, by = 720.0 / 1440;
    // The canvas is copied to a 2D one before a pixel is read, because it may be drawn in another
    // way. The data address is cut to 22 characters, which is exactly the length of the expected
    // prefix; a canvas that is no longer readable would throw here.
    const std::string preview_pixel =
        "(() => { const c = " + ws + ".querySelector('[data-slot=\"mockup-canvas\"]');"
        "const r = document.createElement('canvas'); r.width = c.width; r.height = c.height;"
        "const ctx = r.getContext('2d'); ctx.drawImage(c, 0, 0);"
        "const at = (fx, fy) => [...ctx.getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data];"
        "return {bezel: at(" + std::to_string(bx) + ", " + std::to_string(by) + "), centre: at(0.5, 0.5), url: c.toDataURL().slice(0, 22)}; })()";
    // The green (30, 170, 90) is tested with wide limits, since the preview is scaled and may be
    // shaded. The wait is needed because frame and mask are loaded after the device has been
    // picked.
    const bool drawn = wait_for("(() => { const p = " + preview_pixel + ".bezel; return p[0] < 80 && p[1] > 130 && p[2] < 130; })()", 30s);
    const auto shown = page("return " + preview_pixel + ";");
    ASSERT_TRUE(drawn) << shown.json << " " << workspace_text("mockup");
    const Json pixels = Json::parse(shown.json);
    EXPECT_EQ(pixels["url"], "data:image/png;base64,") << "the canvas must stay readable";
    // At the centre the green must be absent: the screenshot has to be visible there, not a frame
    // drawn over the whole device.
    EXPECT_FALSE(pixels["centre"][1].get<int>() > 130 && pixels["centre"][0].get<int>() < 80) << shown.json;
    EXPECT_EQ(page("return " + ws + ".querySelector('[data-slot=\"mockup-asset-error\"]')?.innerText ?? null;").json, "null");
    testing::spin_for(800ms);
    screenshot("mockup", "42-mockup-device-frame");

    const fs::path output = folder / "rocket-mockup.png";
    imaging::RgbaImage exported;
    ASSERT_NO_FATAL_FAILURE(export_mockup(ws, output, exported));
    // The same bezel point in the full-size picture, in row 720 and column 706. The limits are
    // tighter than in the preview, as nothing has been scaled for display.
    const uint8_t* bezel = exported.pixels.data() + (size_t(720) * 1920 + 706) * 4;
    EXPECT_LT(bezel[0], 60);
    EXPECT_GT(bezel[1], 150);
    EXPECT_LT(bezel[2], 110);
    // The screen begins at x = 741 and y = 213, so the square of 21 pixels around (790, 400) lies
    // completely on the photo.
    EXPECT_LT(warmth(exported, 790, 400), 0) << "the screen shows the rocket's sky, left of the rocket";

    // Each asset was fetched once: the export found them on disk.
    std::map<std::string, int> fetched;
    // Counts all requests by path. A path that was never asked for reads as 0, so the check fails
    // for an asset that is missing as well as for one fetched twice.
    for (const auto& request : server.requests()) ++fetched[request.target];
    for (const auto* asset : {&frame_file, &mask_file, &thumb_file})
        EXPECT_EQ(fetched["/device-frames/assets/" + asset->file], 1) << asset->file;
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

// What the cut-out screen costs on large photos with the stand-in decoder: the web process's
// growth after a 24 MP photo and 50 edits (measured first, from the empty screen), then a click to
// its fast mask on screen and the frames of a wheel zoom on a 12 MP photo. Printed for the record;
// the budgets are in the notes, not asserted.
TEST_F(DisplayToolRun, CutoutLargePhotoTimingsAndMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "timings and the web process's growth mean nothing under AddressSanitizer";
#endif
    const fs::path folder = photo_folder("cutout-large", {});
    // The sizes are 4000 x 3000 = 12 million and 6000 x 4000 = 24 million pixels. They are
    // generated because no photo from the fixtures is this large.
    morvane::testing::write_file(folder / "twelve.jpg", morvane::testing::make_jpeg(morvane::testing::test_pattern(4000, 3000)));
    morvane::testing::write_file(folder / "twentyfour.jpg", morvane::testing::make_jpeg(morvane::testing::test_pattern(6000, 4000)));
    ASSERT_NO_FATAL_FAILURE(open_tool("cutout", "Freeform Cutout"));
    const std::string stage = "workspace('cutout')?.querySelector('[data-slot=\"cutout-stage\"]')";
    // The photo counts as ready when the tool invites a click and its image is loaded. Clicks
    // before that would have no picture to land on.
    const std::string ready = stage + " && workspace('cutout').innerText.includes('Click the subject to select it') && "
                              "workspace('cutout').querySelector('[data-slot=\"cutout-original\"] img')?.complete";

    // The 24 MP photo: the growth of the web process from the empty screen (an earlier test may have left a photo open).
    page("const b = button(workspace('cutout'), 'Close image'); if (b) b.click(); return true;");
    testing::spin_for(1500ms);
    const long before = web_process_rss_kib();
    drop({folder / "twentyfour.jpg"});
    ASSERT_TRUE(wait_for(ready, 180s)) << workspace_text("cutout");
    testing::spin_for(2s);
    const long loaded = web_process_rss_kib();
    // Fifty points on a grid, far enough apart that no click lands on an earlier point (which would remove it).
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(page(cutout_click(0.05 + 0.1 * (i % 10), 0.1 + 0.2 * (i / 10)) + "return true;").ok);
        testing::spin_for(30ms);
    }
    ASSERT_TRUE(wait_for(stage + ".dataset.selection === 'true'", 60s)) << workspace_text("cutout");
    ASSERT_TRUE(wait_for(stage + ".dataset.maskFrame > 0", 60s)) << page("return JSON.stringify(" + stage + ".dataset);").json;
    // The last edits may still be worked on when the first mask is shown. The memory is read after
    // they had time to finish.
    testing::spin_for(3s);
    screenshot("cutout", "31-cutout-24mp-edited");
    const long after = web_process_rss_kib();
    // Four bytes for each of the 24 million pixels make about 92 MiB, the measure by which the
    // growth is judged in the printed line.
    const double decoded_mib = 6000.0 * 4000.0 * 4.0 / (1024.0 * 1024.0);
    // A measurement of -1 means that no web process was found. The growth then becomes -1 too and
    // is not computed from a false number.
    const double grown_mib = before > 0 && after > 0 ? static_cast<double>(after - before) / 1024.0 : -1.0;
    ASSERT_NO_FATAL_FAILURE(click("workspace('cutout')", "Close image"));

    drop({folder / "twelve.jpg"});
    ASSERT_TRUE(wait_for(ready, 120s)) << workspace_text("cutout");
    // The web view decodes the picture for display on its first frames; the clicks come after.
    testing::spin_for(2s);
    std::vector<double> clicks;
    for (auto [fx, fy] : {std::pair{0.5, 0.5}, std::pair{0.3, 0.4}, std::pair{0.7, 0.6}, std::pair{0.45, 0.3}, std::pair{0.6, 0.7}}) {
        auto ms = page(cutout_click_to_mask(fx, fy));
        ASSERT_TRUE(ms.ok) << ms.json;
        clicks.push_back(std::stod(ms.json));
        // The script returns -1 when no mask came in time, so this is the one real check on the
        // timings; the values themselves are only printed.
        EXPECT_GT(clicks.back(), 0.0) << "no fast mask after the click";
        // The refined preview of this click comes and goes before the next one.
        testing::spin_for(1500ms);
    }
    // Notes the time of every animation frame while three wheel steps are sent 60 ms apart, and
    // for 700 ms after them so that the zoom can run out. The differences between neighbouring
    // times are sorted, and the median, the 95 % value and the largest are picked by index. The
    // zoom text is read before and after, which shows whether the wheel had any effect.
    auto wheel = page(
        "const pane = workspace('cutout').querySelector('[data-slot=\"cutout-original\"]'); const r = pane.getBoundingClientRect();"
        "const zoom = () => workspace('cutout').querySelector('[data-slot=\"cutout-zoom\"]').textContent;"
        "const start = zoom(); const times = []; let done = false;"
        "const loop = (t) => { times.push(t); if (!done) requestAnimationFrame(loop); }; requestAnimationFrame(loop);"
        "for (let i = 0; i < 3; i++) { pane.dispatchEvent(new WheelEvent('wheel', {bubbles: true, cancelable: true,"
        "  clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, deltaY: -120, deltaMode: 0}));"
        "  await new Promise((s) => setTimeout(s, 60)); }"
        "await new Promise((s) => setTimeout(s, 700)); done = true;"
        "const gaps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);"
        "return JSON.stringify({start, end: zoom(), frames: gaps.length, median: gaps[gaps.length >> 1],"
        "  p95: gaps[Math.floor(gaps.length * 0.95)], max: gaps[gaps.length - 1]});");
    ASSERT_TRUE(wheel.ok) << wheel.json;
    // Parsed twice: the script returns a string that is JSON itself, and the page's answer wraps
    // that string in JSON again. The first parse gives the string, the second the object.
    const Json frames = Json::parse(Json::parse(wheel.json).get<std::string>());
    EXPECT_NE(frames["start"], frames["end"]) << "the wheel did not zoom";
    screenshot("cutout", "32-cutout-12mp-zoomed");

    std::string click_list;
    // Adding a half before the cast rounds to the nearest millisecond, so 41.6 is printed as 42.
    for (double ms : clicks) click_list += (click_list.empty() ? "" : ", ") + std::to_string(static_cast<int>(ms + 0.5));
    std::printf("cutout on 12 MP: click to fast mask on screen %s ms; wheel zoom %s frames, median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                click_list.c_str(), frames["frames"].dump().c_str(), frames["median"].get<double>(), frames["p95"].get<double>(),
                frames["max"].get<double>());
    std::printf("cutout on 24 MP: web process %ld KiB empty, %ld loaded, %ld after 50 edits: grown %.0f MiB = %.2f x the decoded photo (%.0f MiB)\n",
                before, loaded, after, grown_mib, grown_mib / decoded_mib, decoded_mib);
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

}  // namespace
}  // namespace morvane::platform
