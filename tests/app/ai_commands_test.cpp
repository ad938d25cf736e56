// The upscale and background-removal batch commands in process, on the stand-in models: what is
// prepared before the job (model files, then the batch slot), the busy and cancel answers, a
// cancel during a batch, and the managers' idle evictions driven by the shell's sweeper.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/ai_command_rows.hpp"
#include "app/dispatcher.hpp"
#include "face_mosaic/yunet_detector.hpp"
#include "app_harness.hpp"
#include "platform/setup_hook.hpp"
#include "remove_bg/records.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "upscale/records.hpp"
#include "upscale/upscale_manager.hpp"

namespace morvane::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Path of a small model in the test models folder; the tests load these in place of the installed
// ones.
std::filesystem::path stand_in(const std::string& name) { return std::filesystem::path(MORVANE_TEST_MODELS_DIR) / name; }

/// Records every event; a hook sees each one first, on the emitting (job) thread.
class HookedEmitter final : public json::Emitter {
public:
    // Set it before the command that emits: it is read without the lock.
    std::function<void(const json::EventRecord&)> hook;
    std::expected<void, std::string> emit(json::EventRecord event) override {
        // Called before the lock is taken, so a hook may itself send a command or read events()
        // without a deadlock. Whatever the hook does is finished before the event is recorded and
        // the job goes on.
        if (hook) hook(event);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        return {};
    }
    std::vector<json::EventRecord> events() const {
        // Returns a copy made under the lock, so a test can walk the list while a job is still
        // emitting.
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<json::EventRecord> events_;
};

/// The application over the real command table, with model look-ups the test controls.
class AiCommands : public ::testing::Test {
protected:
    AiCommands()
        : state(testing::fixed_environment({{"HOME", "/nonexistent-home"}}), emitter),
          dispatcher(state, runtime, command_table(), DispatcherOptions{.log = {}}) {
        // Each look-up is counted, including the ones that fail, so the tests can prove how far a
        // command got. The two default ids lead to test models; the other two answers are the
        // failures of a known but absent model and of an unknown id.
        state.model_files.installed_model_path = [this](const ApplicationHandle&,
                                                        std::string_view id) -> std::expected<std::filesystem::path, std::string> {
            lookups.fetch_add(1);
            if (id == upscale::kDefaultUpscaleModelId) return stand_in("upscale_x4_nearest.onnx");
            if (id == remove_bg::kDefaultRemoveBgModelId) return stand_in("segmentation_channel_sum.onnx");
            if (id == "not-installed") return std::unexpected(std::string("AI model 'Not Installed' is not downloaded yet"));
            return std::unexpected("Unknown model id: " + std::string(id));
        };
    }

    // Sends a command through the dispatcher and blocks until its reply. The hooks use it from the
    // job's thread, which stands still meanwhile, so a cancel must be answerable without that
    // thread.
    CommandReply call(std::string name, Json payload = Json::object()) {
        // Shared with the reply callback, so an answer that comes after the timeout still finds a
        // promise to fill instead of a dead local.
        auto promise = std::make_shared<std::promise<CommandReply>>();
        auto answer = promise->get_future();
        CommandMessage message;
        message.name = std::move(name);
        message.payload = std::move(payload);
        message.reply = [promise](CommandReply reply) { promise->set_value(std::move(reply)); };
        EXPECT_TRUE(dispatcher.dispatch_command(std::move(message)));
        // The limit turns a command that never replies into a failed expectation with a readable
        // text instead of a hanging test run.
        if (answer.wait_for(1min) != std::future_status::ready) return CommandReply::failure("no answer within a minute");
        return answer.get();
    }

    /// One PNG source per name, `width` x `height`, in the temporary folder.
    Json upscale_requests(const std::vector<std::string>& names, uint32_t width, uint32_t height) {
        // The requests name no model, so each one uses the default id unless a test adds a
        // modelId.
        Json list = Json::array();
        for (const std::string& name : names) {
            morvane::testing::write_file(dir / (name + ".png"), morvane::testing::make_png(morvane::testing::test_pattern(width, height)));
            list.push_back({{"input", (dir / (name + ".png")).string()},
                            {"output", (dir / (name + "-up.png")).string()},
                            {"scale", "4x"},
                            {"format", "png"}});
        }
        return list;
    }

    // Keeps the order in which the events were emitted; the cancel tests compare that order
    // exactly.
    std::vector<Json> payloads(std::string_view event) const {
        std::vector<Json> out;
        for (const json::EventRecord& e : emitter.events())
            if (e.name == event) out.push_back(Json::parse(e.payload));
        return out;
    }

    morvane::testing::TempDir dir;
    // The order of these members matters: the state and the dispatcher are built on the ones
    // before them, and destruction runs backwards, so the dispatcher and the runtime are gone
    // before the state and the emitter they use.
    HookedEmitter emitter;
    AppState state;
    TaskRuntime runtime;
    Dispatcher dispatcher;
    std::atomic<int> lookups{0};
};

TEST_F(AiCommands, AnEmptyListAnswersAtOnceWithoutLookingUpModels) {
    for (const char* command : {"upscale_images", "remove_bg_images"}) {
        const CommandReply reply = call(command, {{"requests", Json::array()}});
        EXPECT_TRUE(reply.ok) << reply.text;
        EXPECT_EQ(reply.text, "[]");
    }
    // An empty list is answered without asking for the default model, so it works on a machine
    // with no models installed. The two cancels after it show that no batch slot was left taken.
    EXPECT_EQ(lookups.load(), 0);
    EXPECT_EQ(call("cancel_upscale").text, "false");
    EXPECT_EQ(call("cancel_remove_bg").text, "false");
}

TEST_F(AiCommands, MalformedRequestsAreRefusedBeforeAnyLookUp) {
    struct Case {
        const char* command;
        Json payload;
        std::string error;
    };
    // One case for each depth of a malformed payload: the whole key absent, a field absent in an
    // element, an object where the list belongs, and a number where a request belongs. In the
    // third, the nested braces make a JSON object because their one element is a pair starting
    // with a string.
    const std::vector<Case> cases = {
        {"upscale_images", Json::object(),
         "invalid args `requests` for command `upscale_images`: command upscale_images missing required key requests"},
        {"upscale_images", {{"requests", {{{"input", "a"}, {"output", "b"}, {"format", "png"}}}}},
         "invalid args `requests` for command `upscale_images`: missing field `scale`"},
        {"remove_bg_images", {{"requests", {{"input", "a"}}}},
         "invalid args `requests` for command `remove_bg_images`: invalid type: map, expected a sequence"},
        {"remove_bg_images", {{"requests", {7}}},
         "invalid args `requests` for command `remove_bg_images`: invalid type: integer `7`, expected struct "
         "RemoveBgRequest"},
    };
    for (const Case& c : cases) {
        const CommandReply reply = call(c.command, c.payload);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, c.error);
    }
    // Neither a look-up nor an event may have happened: the arguments are read completely before
    // the command does any work.
    EXPECT_EQ(lookups.load(), 0);
    EXPECT_TRUE(emitter.events().empty());
}

TEST_F(AiCommands, AMissingModelOfAnyRequestFailsTheCommandBeforeItsSlotAndJob) {
    Json requests = upscale_requests({"a", "b"}, 8, 8);
    // The first request stays valid, so the failure of the second has to stop the whole command
    // and not just its own item.
    requests[1]["modelId"] = "not-installed";
    CommandReply reply = call("upscale_images", {{"requests", requests}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "AI model 'Not Installed' is not downloaded yet");
    // One look-up for "a", which succeeds, and one for "b", which fails.
    EXPECT_EQ(lookups.load(), 2);

    reply = call("remove_bg_images", {{"requests", {{{"input", "x"}, {"output", "y"}, {"modelId", "nope"}}}}});
    EXPECT_EQ(reply.text, "Unknown model id: nope");

    // No event and no output file show that the job did not start for the valid request either;
    // the free slots show that the failure came before begin_batch() or left nothing behind.
    EXPECT_TRUE(emitter.events().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "a-up.png"));
    EXPECT_FALSE(state.upscale.batch_running());
    EXPECT_FALSE(state.remove_bg.batch_running());
    EXPECT_EQ(call("cancel_upscale").text, "false");
}

TEST_F(AiCommands, ASecondBatchIsRefusedWhileOneHoldsTheSlotAndCancelFindsIt) {
    // The test takes both slots itself instead of starting real batches, so the busy answers do
    // not depend on how long a job runs.
    auto upscaling = state.upscale.begin_batch();
    ASSERT_TRUE(upscaling);
    auto removing = state.remove_bg.begin_batch();
    ASSERT_TRUE(removing);

    // The model of this request can be found, so the refusal comes from the taken slot and not
    // from the look-up.
    CommandReply reply = call("upscale_images", {{"requests", upscale_requests({"a"}, 8, 8)}});
    EXPECT_EQ(reply.text, "An upscale batch is already running");
    reply = call("remove_bg_images", {{"requests", {{{"input", "a"}, {"output", "b"}}}}});
    EXPECT_EQ(reply.text, "A background removal batch is already running");
    EXPECT_TRUE(emitter.events().empty());

    // Each cancel must reach the flag of its own tool. The background-removal flag is checked
    // between the two commands, while it still has to be unset.
    EXPECT_EQ(call("cancel_upscale").text, "true");
    EXPECT_TRUE(imaging::cancel_requested(upscaling->flag()));
    EXPECT_FALSE(imaging::cancel_requested(removing->flag()));
    EXPECT_EQ(call("cancel_remove_bg").text, "true");
    EXPECT_TRUE(imaging::cancel_requested(removing->flag()));

    { auto ended = std::move(*upscaling); }
    // The guard was moved into a block of its own and ended with it, which emptied the slot. The
    // cancel therefore finds nothing, and the same request that was refused before now runs.
    EXPECT_EQ(call("cancel_upscale").text, "false");
    reply = call("upscale_images", {{"requests", upscale_requests({"a"}, 8, 8)}});
    ASSERT_TRUE(reply.ok) << reply.text;
    // The source is 8 pixels wide and the scale is 4x, so the output is 32 wide.
    EXPECT_EQ(Json::parse(reply.text)[0]["outcome"]["width"], 32);
}

TEST_F(AiCommands, CancellingDuringAnUpscaleStopsAtTheNextTileAndSkipsTheRest) {
    std::atomic<bool> cancelled{false};
    std::string cancel_answer;
    emitter.hook = [&](const json::EventRecord& event) {
        const Json payload = Json::parse(event.payload);
        // Waits for the first finished tile of the first item. The exchange makes sure that the
        // command is sent once, and since call() blocks the job's thread, the flag is set before
        // the next tile can start.
        if (payload["phase"] == "running" && payload["index"] == 0 && payload["tileCurrent"] == 1 && !cancelled.exchange(true))
            cancel_answer = call("cancel_upscale").text;
    };
    // 600 x 20 is three tiles.
    const CommandReply reply = call("upscale_images", {{"requests", upscale_requests({"a", "b", "c"}, 600, 20)}});
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(cancel_answer, "true");
    const Json items = Json::parse(reply.text);
    ASSERT_EQ(items.size(), 3u);
    // A cancelled item carries neither an outcome nor an error, so the interface can tell it from
    // a failed one.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]["index"], i);
        EXPECT_EQ(items[i]["cancelled"], true);
        EXPECT_TRUE(items[i]["outcome"].is_null());
        EXPECT_TRUE(items[i]["error"].is_null());
    }
    std::vector<std::string> seen;
    for (const Json& p : payloads(kUpscaleProgressEvent))
        seen.push_back(std::to_string(p["index"].get<int>()) + ":" + p["phase"].get<std::string>() + ":" +
                       std::to_string(p["tileCurrent"].get<int>()) + "/" + std::to_string(p["tileTotal"].get<int>()));
    // Item 0 reports 0/3 at its start and 1/3 after one tile, then the cancel ends it before 2/3.
    // Items 1 and 2 have no running event at all, as they were never started.
    EXPECT_EQ(seen, (std::vector<std::string>{"0:running:0/3", "0:running:1/3", "0:cancelled:0/0", "1:cancelled:0/0",
                                              "2:cancelled:0/0"}));
    // The first tile was already computed, yet no partial output may be left on disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "a-up.png"));
    EXPECT_EQ(call("cancel_upscale").text, "false");
}

TEST_F(AiCommands, CancellingDuringBackgroundRemovalStopsTheItemAndSkipsTheRest) {
    Json requests = Json::array();
    for (const char* name : {"a", "b", "c"}) {
        morvane::testing::write_file(dir / (std::string(name) + ".jpg"),
                                     morvane::testing::make_jpeg(morvane::testing::test_pattern(40, 30)));
        requests.push_back({{"input", (dir / (std::string(name) + ".jpg")).string()},
                            {"output", (dir / (std::string(name) + "-cut.png")).string()}});
    }
    std::string cancel_answer;
    emitter.hook = [&](const json::EventRecord& event) {
        const Json payload = Json::parse(event.payload);
        // The cancel is sent from within the item's first running event, so the flag is set before
        // the job gets past that report.
        if (payload["phase"] == "running" && payload["index"] == 0) cancel_answer = call("cancel_remove_bg").text;
    };
    const CommandReply reply = call("remove_bg_images", {{"requests", requests}});
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(cancel_answer, "true");
    const Json items = Json::parse(reply.text);
    ASSERT_EQ(items.size(), 3u);
    for (const Json& item : items) EXPECT_EQ(item["cancelled"], true) << item;
    std::vector<std::string> seen;
    for (const Json& p : payloads(kRemoveBgProgressEvent))
        seen.push_back(std::to_string(p["index"].get<int>()) + ":" + p["phase"].get<std::string>());
    // Item 0 was announced before the cancel and so shows both phases; the two after it show just
    // their end.
    EXPECT_EQ(seen, (std::vector<std::string>{"0:running", "0:cancelled", "1:cancelled", "2:cancelled"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "a-cut.png"));
    // The slot has to be free again once the reply is there, or the next batch would be refused.
    EXPECT_FALSE(state.remove_bg.batch_running());
}

/// Time moves only while the sweeper sleeps; the sweeper ends after the given number of sleeps.
class SweepClock final : public platform::IdleClock {
public:
    explicit SweepClock(int sleeps) : left_(sleeps) {}
    time_point now() override { return time_point(elapsed_.load()); }
    // Moves the time by the full length asked for and returns at once, so minutes of idling cost
    // the test nothing. When the sleeps are used up it returns false and leaves the time as it is,
    // which makes the sweeper return.
    bool sleep_for(std::chrono::nanoseconds d) override {
        if (left_-- <= 0) return false;
        elapsed_.store(elapsed_.load() + d);
        return true;
    }
    // Gives a manager this same time, so last uses and sweeps are measured on one clock. The
    // function keeps a pointer to this object, which is why the tests declare the clock before the
    // managers.
    upscale::MonotonicClock manager_clock() {
        return [this] { return now(); };
    }

private:
    int left_;
    std::atomic<std::chrono::nanoseconds> elapsed_{0ns};
};

// Makes both managers load a session and marks it used at the clock's present time. An ASSERT that
// fails here leaves this helper alone; the calling test goes on.
void load_sessions(upscale::UpscaleManager& upscaler, remove_bg::RemoveBgManager& remover) {
    auto ran = upscaler.with_session(stand_in("upscale_x4_nearest.onnx"),
                                     [](const upscale::CachedModelSession&) -> std::expected<int, std::string> { return 1; });
    ASSERT_TRUE(ran) << ran.error();
    auto cut = remover.predict_alpha(stand_in("segmentation_channel_sum.onnx"), morvane::testing::test_pattern(4, 4));
    ASSERT_TRUE(cut) << cut.error();
}

TEST(IdleEvictions, TheSweeperDropsBothSessionsAtTheFirstSweepFiveMinutesAfterTheirLastUse) {
    struct Case {
        int sweeps;
        bool dropped;
    };
    // The sweeper's own sleeps are all that moves the time. After four of them both sessions are
    // still within the idle limit; the fifth reaches it, and both must be gone.
    for (const Case c : {Case{4, false}, Case{5, true}}) {
        SCOPED_TRACE(c.sweeps);
        SweepClock clock(c.sweeps);
        upscale::UpscaleManager upscaler(clock.manager_clock());
        remove_bg::RemoveBgManager remover(clock.manager_clock());
        load_sessions(upscaler, remover);
        // Runs on the test's thread and returns when the clock refuses a further sleep, so the
        // checks below see the final state.
        platform::idle_session_sweeper(idle_evictions(upscaler, remover), clock);
        EXPECT_EQ(upscaler.cached_session() == nullptr, c.dropped);
        EXPECT_EQ(remover.cached_session() == nullptr, c.dropped);
    }
}

TEST(IdleEvictions, ARunningBatchKeepsItsToolsSessionOnly) {
    // Ten sleeps are twice what the test above needs for a drop, so the upscale session survives
    // because of the batch and not for lack of time.
    SweepClock clock(10);
    upscale::UpscaleManager upscaler(clock.manager_clock());
    remove_bg::RemoveBgManager remover(clock.manager_clock());
    load_sessions(upscaler, remover);
    // The guard has to stay in scope until the sweeper has returned; dropping it earlier would
    // free the session for eviction.
    auto batch = upscaler.begin_batch();
    ASSERT_TRUE(batch);
    platform::idle_session_sweeper(idle_evictions(upscaler, remover), clock);
    EXPECT_NE(upscaler.cached_session(), nullptr);
    EXPECT_EQ(remover.cached_session(), nullptr);
}

TEST(IdleEvictions, TheSweepOrderIsUpscalingBackgroundRemovalCutoutEraserThenFaceMosaic) {
    SweepClock clock(0);
    upscale::UpscaleManager upscaler(clock.manager_clock());
    remove_bg::RemoveBgManager remover(clock.manager_clock());
    load_sessions(upscaler, remover);
    const std::vector<IdleEviction> evictions = idle_evictions(upscaler, remover);
    ASSERT_EQ(evictions.size(), 2u);
    // A limit of zero makes a session count as idle at once, and the answer tells whether
    // something was dropped. The other manager still having its session shows which place in the
    // list belongs to which tool.
    EXPECT_TRUE(evictions[0](0ns));
    EXPECT_NE(remover.cached_session(), nullptr);
    EXPECT_TRUE(evictions[1](0ns));
    EXPECT_EQ(remover.cached_session(), nullptr);

    // The application's own list reaches its own managers.
    json::RecordingEmitter events;
    AppState app(testing::fixed_environment({}), events);
    load_sessions(app.upscale, app.remove_bg);
    const std::vector<IdleEviction> app_evictions = idle_evictions(app);
    // The longer list starts with the same two tools, followed by the cut-out, the eraser and the
    // face mosaic.
    ASSERT_EQ(app_evictions.size(), 5u);
    EXPECT_TRUE(app_evictions[0](0ns));
    EXPECT_TRUE(app_evictions[1](0ns));
    EXPECT_EQ(app.upscale.cached_session(), nullptr);
    EXPECT_EQ(app.remove_bg.cached_session(), nullptr);
    // Then the cut-out's network sessions, once one is loaded and the tool was used.
    EXPECT_FALSE(app_evictions[2](0ns));
    const auto model = std::filesystem::path(MORVANE_TEST_MODELS_DIR) / "segmentation_channel_sum.onnx";
    // The callback runs no inference: loading is all the test needs, so the small segmentation
    // model will do for this slot and for the eraser's below.
    ASSERT_TRUE(app.cutout.decoder_session().with_session(
        model, [](const inference::CachedModelSession&) -> std::expected<void, std::string> { return {}; }));
    app.cutout.touch();
    EXPECT_TRUE(app_evictions[2](0ns));
    EXPECT_EQ(app.cutout.decoder_session().cached(), nullptr);
    // Then the eraser's inpainting session, once a network run marked the tool used.
    EXPECT_FALSE(app_evictions[3](0ns));
    ASSERT_TRUE(app.eraser.model_slot().with_session(
        model, [](const inference::CachedModelSession&) -> std::expected<void, std::string> { return {}; }));
    app.eraser.mark_used();
    EXPECT_TRUE(app_evictions[3](0ns));
    EXPECT_EQ(app.eraser.model_slot().cached(), nullptr);
    // Face mosaic comes last; its detector session is made on the first detection.
    auto faces = face_mosaic::detect_faces_in_image(app.face_mosaic, morvane::testing::test_pattern(32, 32), false);
    ASSERT_TRUE(faces) << faces.error();
    EXPECT_TRUE(app_evictions[4](0ns));
    // The second call finds the slot already empty and must say so instead of reporting another
    // drop.
    EXPECT_FALSE(app_evictions[4](0ns)) << "nothing left to drop";
}

}  // namespace
}  // namespace morvane::app
