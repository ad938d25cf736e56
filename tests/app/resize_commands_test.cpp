// The crop-and-resize commands end to end: through the morvane-invoke executable on real photos and
// made fixtures (every mode and filter, the reply and progress records, files on disk, refusals,
// snap targets, the automatic crop with and without the stand-in model), and in process for the
// cancel and overlapping batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "app/stand_in_models.hpp"
#include "app_harness.hpp"
#include "imaging/batch/batch_cancel.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_format.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using morvane::testing::fixture_path;
using morvane::testing::read_file;
using morvane::testing::TempDir;
using morvane::testing::write_file;

// Drives the crop and resize commands at two levels. Most tests build JSON with request(), send it
// to a child process through invoke(), unpack the answer with value_of() or error_of(), and decode
// the written files again to compare sizes and pixels. The cancel tests use InProcess instead,
// because they must act between two events of a running batch. There HookedEmitter calls a test's
// hook on whichever thread emits, so the hooks guard their one-time steps with atomics. Progress
// events arrive in no promised order and are sorted by index before they are compared with the
// reply.
constexpr const char* kResizeEvent = "morvane://resize-progress";

struct Invoked {
    json answer;
    std::vector<std::pair<std::string, json>> events;
};

// A refused command is expected to exit with status 0 as well: the refusal travels in the answer's
// "ok" and "error" members, and a non-zero status means that the child itself failed. The check
// does not stop the test, so the answer is still parsed afterwards.
Invoked invoke(const fs::path& root, const std::string& name, const json& payload) {
    const morvane::testing::InvokeChild child = morvane::testing::run_invoke_child(root, name, payload);
    EXPECT_EQ(child.status, 0) << name << ": " << child.err;
    return {child.answer(), child.events()};
}

// A missing "ok" counts as false here and as true in error_of(), so an answer without that member
// fails the check in both helpers.
json value_of(const Invoked& run) {
    EXPECT_EQ(run.answer.value("ok", false), true) << run.answer.dump();
    return run.answer.value("value", json());
}

std::string error_of(const Invoked& run) {
    EXPECT_EQ(run.answer.value("ok", true), false) << run.answer.dump();
    return run.answer.value("error", std::string());
}

// A failed load is recorded as a test failure and yields a default image, so the size checks that
// follow fail too.
imaging::RgbaImage decoded(const fs::path& file) {
    auto loaded = imaging::load_image_rgba(read_file(file), false);
    EXPECT_TRUE(loaded) << file << ": " << (loaded ? "" : loaded.error());
    return loaded ? loaded->image : imaging::RgbaImage{};
}

// Judges the format by the file's bytes and not by its name, which matters because the batch
// outputs below have no extension.
std::string format_of_file(const fs::path& file) {
    if (auto format = imaging::sniff_image_format(read_file(file))) return std::string(imaging::source_format_name(*format));
    return "unknown";
}

// Items finish on several workers, so their events can come in any order, while the reply lists
// them by request index. The vector is taken by value, so the caller's order is left as it was.
json by_index(std::vector<json> items) {
    std::sort(items.begin(), items.end(), [](const json& a, const json& b) { return a["index"] < b["index"]; });
    return json(items);
}

json request(const fs::path& in, const fs::path& out, const json& mode, const std::string& format) {
    return {{"input", in.string()}, {"output", out.string()}, {"mode", mode}, {"format", format}};
}

/// The stand-in segmentation model under the subject model's file name.
void install_subject_model(const fs::path& root) { morvane::testing::install_stand_in_cutout_model(root); }

TEST(ResizeCommands, EveryModeAndFilterOnPhotosAndMadeFixtures) {
    TempDir dir;
    fs::copy_file(fixture_path("coffee.png"), dir / "coffee.png");        // 600 x 400
    fs::copy_file(fixture_path("rocket.jpg"), dir / "rocket.jpg");        // 640 x 427
    fs::copy_file(fixture_path("logo_cutout.png"), dir / "logo.png");     // 500 x 500, transparent
    // A 16-bit source of 90 x 60 pixels, needed for the row that expects the bitDepth warning with
    // the detail "16".
    morvane::testing::PngFixture deep;
    deep.bit_depth = 16;
    write_file(dir / "deep.png", morvane::testing::make_png(morvane::testing::test_pattern(90, 60), deep));
    struct Case {
        const char* input;
        json mode;
        const char* filter;
        const char* format;
        uint32_t width, height;
        json warnings;
    };
    // Expected sizes follow from the sources. Rocket's long edge of 640 brought to 320 makes the
    // short one 427 / 2 = 213.5, rounded to 214. Coffee "inside" 300 x 300 scales by 300 / 600 and
    // gives 300 x 200. The doubled deep.png stays at 90 x 60, because enlargement is switched off
    // for it below. A rotation of 450 is one full turn plus 90. The autoCrop row succeeds without
    // an installed model since it brings its own customRect.
    const std::vector<Case> cases = {
        {"coffee.png", {{"kind", "scale"}, {"percent", 25}}, "lanczos3", "jpeg", 150, 100, json::array()},
        {"rocket.jpg", {{"kind", "edge"}, {"edge", "long"}, {"pixels", 320}}, "catmullRom", "png", 320, 214, json::array()},
        {"rocket.jpg", {{"kind", "fixed"}, {"width", 200}, {"height", 200}, {"fit", "cover"}}, "mitchell", "webp", 200, 200,
         json::array()},
        {"coffee.png", {{"kind", "fixed"}, {"width", 300}, {"height", 300}, {"fit", "contain"}, {"transparentPad", true}},
         "nearest", "png", 300, 300, json::array()},
        {"coffee.png", {{"kind", "fixed"}, {"width", 300}, {"height", 300}, {"fit", "inside"}}, "lanczos3", "png", 300,
         200, json::array()},
        {"coffee.png", {{"kind", "fixed"}, {"width", 50}, {"height", 500}, {"fit", "stretch"}}, "lanczos3", "jpeg", 50,
         500, json::array()},
        {"deep.png", {{"kind", "scale"}, {"percent", 200}}, "lanczos3", "png", 90, 60,
         json::array({{{"code", "bitDepth"}, {"detail", "16"}}, {{"code", "notEnlarged"}}})},
        {"logo.png", {{"kind", "manual"}, {"left", -50}, {"top", 0}, {"width", 200}, {"height", 100}, {"rotate", 450},
                      {"transparentPad", true}},
         "lanczos3", "jpeg", 200, 100, json::array({{{"code", "alphaFlattened"}, {"detail", "#FFFFFF"}}})},
        {"logo.png", {{"kind", "autoCrop"}, {"customRect", {{"x", 100}, {"y", 100}, {"width", 300}, {"height", 300}}},
                      {"sizeSpec", {{"kind", "fixedSize"}, {"width", 150}, {"height", 150}}}},
         "lanczos3", "png", 150, 150, json::array({{{"code", "fallbackCenter"}}})},
    };
    json requests = json::array();
    for (size_t i = 0; i < cases.size(); ++i) {
        // The index in the output name ties each file to its case, and the later loop relies on
        // the reply keeping the same order.
        json r = request(dir / cases[i].input, dir / ("out" + std::to_string(i)), cases[i].mode, cases[i].format);
        r["filter"] = cases[i].filter;
        // The std::string is needed because comparing two const char pointers would compare
        // addresses and not text.
        if (cases[i].input == std::string("deep.png")) r["withoutEnlargement"] = true;
        requests.push_back(r);
    }
    const Invoked run = invoke(dir.path(), "resize_images", {{"requests", requests}});
    const json items = value_of(run);
    ASSERT_EQ(items.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(items[i].dump());
        // This has to stop the test: the outcome of a failed item has no members to read below.
        ASSERT_TRUE(items[i]["error"].is_null());
        const json& outcome = items[i]["outcome"];
        const fs::path output = outcome["output"].get<std::string>();
        EXPECT_EQ(output, dir / ("out" + std::to_string(i)));
        EXPECT_EQ(format_of_file(output), c.format);
        EXPECT_EQ(outcome["bytesOut"], fs::file_size(output));
        EXPECT_EQ(outcome["bytesIn"], fs::file_size(dir / c.input));
        EXPECT_EQ(outcome["width"], c.width);
        EXPECT_EQ(outcome["height"], c.height);
        EXPECT_EQ(outcome["warnings"], c.warnings);
        EXPECT_EQ(outcome["lossless"], c.format == std::string("png"));
        // No request in the table sets a quality, so 90 is the default for JPEG and WebP, while
        // the lossless PNG reports null.
        EXPECT_EQ(outcome["quality"], c.format == std::string("png") ? json(nullptr) : json(90));
        const imaging::RgbaImage written = decoded(output);
        EXPECT_EQ(written.width, c.width);
        EXPECT_EQ(written.height, c.height);
    }
    // The turned logo: 500 x 500 either way; the padding of the JPEG is white, not transparent black.
    const imaging::RgbaImage padded = decoded(dir / "out7");
    // The crop starts at left -50, so the first 50 columns are padding. Row 50, column 10 of the
    // 200-wide image lies in it, and its red byte is at (50 * 200 + 10) * 4 = 40040. The bound is
    // 240 rather than an exact 255 because JPEG does not keep values exactly.
    EXPECT_GT(padded.pixels[(50 * 200 + 10) * 4], 240);
    // Contain with transparent padding to PNG: the bands above and below stay clear.
    EXPECT_EQ(decoded(dir / "out3").pixels[(10 * 300 + 150) * 4 + 3], 0);
    // Every item must have sent one progress event whose payload equals its entry in the reply; a
    // missing, doubled or differing event breaks the comparison.
    std::vector<json> progress;
    for (const auto& [name, payload] : run.events)
        if (name == kResizeEvent) progress.push_back(payload);
    EXPECT_EQ(by_index(progress), items);
    EXPECT_EQ(read_file(dir / "coffee.png"), read_file(fixture_path("coffee.png")));
}

TEST(ResizeCommands, OneImageRefusalsQualitiesAndNames) {
    TempDir dir;
    fs::create_directories(dir / "d");
    fs::copy_file(fixture_path("coffee.png"), dir / "d" / "coffee.png");
    fs::create_symlink(dir / "d" / "coffee.png", dir / "link.png");
    const json half = {{"kind", "scale"}, {"percent", 50}};
    const fs::path source = dir / "d" / "coffee.png";
    // Three spellings of one file: the plain path, a detour through "..", and a symbolic link.
    // Comparing path strings would catch just the first.
    for (const fs::path& out : {source, dir / "d" / ".." / "d" / "coffee.png", dir / "link.png"}) {
        json r = request(source, out, half, "png");
        // With overwrite allowed, a name that is already taken is no obstacle by itself, so the
        // refusal must come from the output being the source.
        r["overwrite"] = true;
        EXPECT_EQ(error_of(invoke(dir.path(), "resize_image", {{"request", r}})), "refusing to overwrite the source image");
    }
    EXPECT_EQ(read_file(source), read_file(fixture_path("coffee.png")));

    json low = request(source, dir / "d" / "small.jpg", half, "jpeg");
    // Qualities outside the range are clamped and not refused: 5 becomes 10, and 120 becomes 100
    // further down.
    low["quality"] = 5;
    EXPECT_EQ(value_of(invoke(dir.path(), "resize_image", {{"request", low}}))["quality"], 10);
    low["quality"] = 120;
    // Must run after the first call, which created small.jpg. Overwrite is not set, so the second
    // result moves on to small-2.jpg and the reply names the path really used.
    const json again = value_of(invoke(dir.path(), "resize_image", {{"request", low}}));
    EXPECT_EQ(again["quality"], 100);
    EXPECT_EQ(again["output"], (dir / "d" / "small-2.jpg").string()) << "the taken name is kept";

    json angled = request(source, dir / "d" / "turned.png", {{"kind", "manual"}, {"left", 0}, {"top", 0}, {"width", 10},
                                                            {"height", 10}, {"rotate", 45}}, "png");
    // 45 is not a multiple of 90. The batch above shows that 450 is accepted, so the angle may
    // exceed a full turn but must be a quarter turn.
    EXPECT_EQ(error_of(invoke(dir.path(), "resize_image", {{"request", angled}})), "unsupported rotation angle: 45");

    struct Refusal {
        const char* command;
        json payload;
        const char* error;
    };
    // Whole messages are compared, so their wording counts as part of the interface. The rows fail
    // at different depths: an array where an object belongs, an unknown mode kind, a field missing
    // inside a list element, and a plain argument of the wrong type.
    const std::vector<Refusal> refusals = {
        {"resize_image", {{"request", {source.string(), "out.png", half}}},
         "invalid args `request` for command `resize_image`: invalid length 5, expected struct ResizeRequest with 9 elements"},
        {"resize_image", {{"request", {{"input", "a"}, {"output", "b"}, {"mode", {{"kind", "zoom"}}}, {"format", "png"}}}},
         "invalid args `request` for command `resize_image`: unknown variant `zoom`, expected one of `scale`, `edge`, "
         "`fixed`, `manual`, `autoCrop`"},
        {"resize_images", {{"requests", {{{"input", "a"}, {"output", "b"}, {"mode", half}}}}},
         "invalid args `requests` for command `resize_images`: missing field `format`"},
        {"crop_alpha_snap_targets", {{"path", 5}},
         "invalid args `path` for command `crop_alpha_snap_targets`: invalid type: integer `5`, expected a string"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(error_of(invoke(dir.path(), r.command, r.payload)), r.error);
}

TEST(ResizeCommands, SnapTargetsOfATransparentLogoAnOpaquePhotoAndAMissingFile) {
    TempDir dir;
    const json logo = value_of(invoke(dir.path(), "crop_alpha_snap_targets", {{"path", fixture_path("logo_cutout.png").string()}}));
    EXPECT_EQ(logo["width"], 500);
    EXPECT_EQ(logo["hasTransparency"], true);
    EXPECT_TRUE(logo["contentBounds"].is_object());
    const json photo = value_of(invoke(dir.path(), "crop_alpha_snap_targets", {{"path", fixture_path("rocket.jpg").string()}}));
    // Comparing the whole object also proves that an opaque photo has a null contentBounds and an
    // empty region list, with no further members.
    EXPECT_EQ(photo, json({{"width", 640}, {"height", 427}, {"hasTransparency", false}, {"contentBounds", nullptr},
                           {"regions", json::array()}}));
    const std::string missing = (dir / "none.png").string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The reason after the colon is left unchecked.
    EXPECT_EQ(error_of(invoke(dir.path(), "crop_alpha_snap_targets", {{"path", missing}})).rfind("cannot read " + missing + ": ", 0),
              0u);
}

TEST(ResizeCommands, AutoCropWithAndWithoutTheSubjectModel) {
    TempDir dir;
    // A white square on black: the stand-in model's subject.
    imaging::RgbaImage photo{300, 200, std::vector<uint8_t>(300 * 200 * 4, 0)};
    // Sets every fourth byte, the alpha, to 255. The buffer began as zeros, so this turns clear
    // black into opaque black and leaves no transparency to find the subject by.
    for (size_t i = 3; i < photo.pixels.size(); i += 4) photo.pixels[i] = 255;
    // The square covers columns 180 to 239 and rows 50 to 109, 60 x 60 pixels around (210, 80).
    // The photo's own centre is (150, 100), so a crop that ignored the subject would not have the
    // square in its middle.
    for (uint32_t y = 50; y < 110; ++y)
        for (uint32_t x = 180; x < 240; ++x) std::fill_n(photo.pixels.begin() + (y * 300 + x) * 4, 3, uint8_t{255});
    write_file(dir / "photo.png", morvane::testing::make_png(photo));
    const json fit = {{"kind", "autoCrop"}, {"sizeSpec", {{"kind", "fitContent"}}}};
    const json auto_request = request(dir / "photo.png", dir / "framed.png", fit, "png");
    // No model has been installed under this root yet. The same request is sent again after the
    // installation, so the model is the only thing that differs between the two runs.
    EXPECT_EQ(error_of(invoke(dir.path(), "resize_image", {{"request", auto_request}})),
              "MODEL_REQUIRED:remove-bg-birefnet-lite-fp16");
    json custom = fit;
    // Works on a copy, so fit and auto_request stay without a rectangle. Given a customRect, the
    // command has nothing to detect and runs without the model; fitContent then keeps the
    // rectangle's width of 100.
    custom["customRect"] = {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}};
    EXPECT_EQ(value_of(invoke(dir.path(), "resize_image", {{"request", request(dir / "photo.png", dir / "c.png", custom, "png")}}))["width"],
              100);
    EXPECT_EQ(value_of(invoke(dir.path(), "resize_image", {{"request", request(dir / "photo.png", dir / "s.png",
                                                                              {{"kind", "scale"}, {"percent", 10}}, "png")}}))["width"],
              30)
        << "other modes need no model";

    // Has to come after the checks above, which depend on the model being absent.
    install_subject_model(dir.path());
    const json framed = value_of(invoke(dir.path(), "resize_image", {{"request", auto_request}}));
    EXPECT_EQ(framed["warnings"], json::array());
    const imaging::RgbaImage out = decoded(dir / "framed.png");
    // The frame must hold the whole 60-pixel square and may add a margin, but stays far below the
    // photo's width of 300.
    EXPECT_GE(out.width, 60u);
    EXPECT_LE(out.width, 100u);
    EXPECT_EQ(out.pixels[((out.height / 2) * out.width + out.width / 2) * 4], 255) << "the square is in the middle";
}

// --- In process: cancel and overlapping batches ------------------------------------------------------

/// Records every event and runs a hook on each, on the emitting thread.
class HookedEmitter final : public morvane::json::Emitter {
public:
    // The hook runs before the event is recorded, and the emitting thread waits for it. A hook
    // that blocks therefore holds up delivery, and whatever it changes is already changed when the
    // event appears in the recording.
    std::expected<void, std::string> emit(morvane::json::EventRecord event) override {
        if (hook) hook(event);
        return recorded.emit(std::move(event));
    }
    // Assign it before starting a batch, because worker threads read it without a lock. Left
    // empty, events are simply recorded.
    std::function<void(const morvane::json::EventRecord&)> hook;
    morvane::json::RecordingEmitter recorded;
};

// Member order matters: events and state are built before the dispatcher that is constructed from
// them, and destruction runs the other way round. HOME points at a directory that should not
// exist, which keeps the user's own files out of the tests.
struct InProcess {
    HookedEmitter events;
    AppState state{testing::fixed_environment({{"HOME", "/nonexistent-home"}}), events};
    TaskRuntime runtime;
    Dispatcher dispatcher{state, runtime, command_table(), DispatcherOptions{.log = {}}};

    // Sends a command without waiting. The reply callback shares ownership of the promise, so the
    // promise outlives this function until the answer comes. A second reply to the same message
    // would throw, since a promise can be set once.
    std::future<CommandReply> start(std::string name, json payload) {
        auto promise = std::make_shared<std::promise<CommandReply>>();
        auto future = promise->get_future();
        CommandMessage message;
        message.name = std::move(name);
        message.payload = std::move(payload);
        message.reply = [promise](CommandReply reply) { promise->set_value(std::move(reply)); };
        EXPECT_TRUE(dispatcher.dispatch_command(std::move(message)));
        return future;
    }
    // Blocks for up to a minute and turns a timeout into a failure reply, so a lost answer shows
    // up as a failed check and not as a hanging test.
    CommandReply call(std::string name, json payload = json::object()) {
        auto answer = start(std::move(name), std::move(payload));
        if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return CommandReply::failure("no answer");
        return answer.get();
    }
};

// The prefix ends up in each output path, for example "first0.png", and the overlap test uses it
// to tell which batch an event belongs to.
json coffee_batch(const TempDir& dir, const std::string& prefix, size_t count) {
    json requests = json::array();
    for (size_t i = 0; i < count; ++i)
        requests.push_back(request(fixture_path("coffee.png"), dir / (prefix + std::to_string(i) + ".png"),
                                   {{"kind", "scale"}, {"percent", 30}}, "png"));
    return requests;
}

TEST(ResizeCommandsInProcess, CancelFromTheFirstEventCancelsEveryItemNotYetStarted) {
    TempDir dir;
    InProcess app;
    constexpr size_t count = 20;
    std::atomic<bool> cancelled_once{false};
    std::optional<bool> cancel_reply;
    // What cancel_resize does, run in the sink itself: a command sent from there would wait for the
    // event queue that is delivering this very event.
    auto* registry = app.state.find_state<imaging::BatchCancelManager>();
    ASSERT_NE(registry, nullptr);
    app.events.hook = [&](const morvane::json::EventRecord& event) {
        // The name is tested first so that an unrelated event cannot use up the flag. The exchange
        // then lets exactly one thread through, even when two workers emit at the same moment.
        if (event.name != kResizeEvent || cancelled_once.exchange(true)) return;
        cancel_reply = registry->batch_cancel("resize");
    };
    const CommandReply reply = app.call("resize_images", {{"requests", coffee_batch(dir, "out", count)}});
    ASSERT_TRUE(reply.ok) << reply.text;
    ASSERT_TRUE(cancel_reply);
    EXPECT_TRUE(*cancel_reply);
    const json items = json::parse(reply.text);
    ASSERT_EQ(items.size(), count);
    size_t cancelled = 0;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(items[i]["index"], i);
        // A cancelled item is neither a success nor a failure, so both outcome and error are null.
        if (items[i]["cancelled"] == true) {
            ++cancelled;
            EXPECT_TRUE(items[i]["outcome"].is_null());
            EXPECT_TRUE(items[i]["error"].is_null());
        } else {
            EXPECT_FALSE(items[i]["outcome"].is_null()) << items[i].dump();
        }
    }
    // At most the workers' other items were already running.
    EXPECT_GE(cancelled, count - 3);
    std::vector<json> progress;
    for (const std::string& payload : app.events.recorded.payloads(kResizeEvent)) progress.push_back(json::parse(payload));
    // Cancelled items send an event too, so the sorted events match the whole reply and not just
    // the finished part.
    EXPECT_EQ(by_index(progress), items);
    // The batch's entry disappears with it, so a later cancel finds nothing and answers false.
    EXPECT_EQ(app.call("cancel_resize"), CommandReply::success("false"));
}

// A second batch started from the first's event takes the "resize" key: the cancel reaches only
// the second, and once the first has ended the cancel still reaches the second.
TEST(ResizeCommandsInProcess, OverlappingBatchesCancelOnlyTheNewer) {
    TempDir dir;
    InProcess app;
    // Moves from 0 to 1 when the second batch is started and from 1 to 2 when that batch reports
    // its first finished item. Each step happens once, whichever thread gets there.
    std::atomic<int> stage{0};
    std::future<CommandReply> second;
    std::promise<void> second_running;
    app.events.hook = [&](const morvane::json::EventRecord& event) {
        if (event.name != kResizeEvent) return;
        const json payload = json::parse(event.payload);
        // Despite its name, this holds the item's output path, or an empty string for an item
        // without an outcome, which then matches neither prefix.
        const std::string input = payload["outcome"].is_null() ? "" : payload["outcome"]["output"].get<std::string>();
        int expected = 0;
        if (input.find("/first") != std::string::npos && stage.compare_exchange_strong(expected, 1)) {
            // Uses start() and not call(), because waiting here for the second batch would block
            // the thread that is delivering the first batch's event. A failed exchange stores the
            // current stage in expected, which is why the next branch sets it to 1 again before
            // its own attempt.
            second = app.start("resize_images", {{"requests", coffee_batch(dir, "second", 60)}});
        } else if (expected = 1; input.find("/second") != std::string::npos && stage.compare_exchange_strong(expected, 2)) {
            second_running.set_value();
        }
    };
    const CommandReply first = app.call("resize_images", {{"requests", coffee_batch(dir, "first", 3)}});
    ASSERT_TRUE(first.ok) << first.text;
    for (const json& item : json::parse(first.text)) EXPECT_EQ(item["cancelled"], false) << item.dump();
    // Makes sure that the second batch is registered and has finished an item before the cancel is
    // sent. Its 60 items leave plenty still waiting at that point.
    ASSERT_EQ(second_running.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(app.call("cancel_resize"), CommandReply::success("true")) << "the first's end left the second's entry";
    ASSERT_EQ(second.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const CommandReply second_reply = second.get();
    ASSERT_TRUE(second_reply.ok) << second_reply.text;
    size_t cancelled = 0;
    for (const json& item : json::parse(second_reply.text)) cancelled += item["cancelled"] == true;
    // How many items are cancelled depends on timing, so the test asks for at least one.
    EXPECT_GT(cancelled, 0u);
    EXPECT_EQ(app.call("cancel_resize"), CommandReply::success("false"));
}

TEST(ResizeCommandsInProcess, AnEmptyBatchAnswersAnEmptyListAndSendsNothing) {
    InProcess app;
    // An empty list is a success and not an argument error, and it leaves no registration behind,
    // as the cancel below shows.
    EXPECT_EQ(app.call("resize_images", {{"requests", json::array()}}), CommandReply::success("[]"));
    EXPECT_TRUE(app.events.recorded.payloads(kResizeEvent).empty());
    EXPECT_EQ(app.call("cancel_resize"), CommandReply::success("false"));
}

}  // namespace
}  // namespace morvane::app
