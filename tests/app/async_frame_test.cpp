// The asynchronous frame through test commands: parameters before any preparation, preparation in
// order, the job on the blocking pool, release before the answer, the abnormal-end texts, the
// clipboard post-step and the writer failure.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/async_frame.hpp"
#include "app_harness.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

using imaging::BatchCancelManager;
using testing::Harness;

/// What the test commands reach (their handlers are plain functions).
struct Probe {
    // Counted down by the job once it runs. Registration happens in the preparation before that,
    // so a test that has waited here knows a cancel will find the batch.
    std::latch started{1};
    // Counted down by the test to let the job finish; until then the job occupies its blocking
    // thread. Latches cannot be reset, so every waiting batch needs a fresh probe.
    std::latch release{1};
    std::atomic<bool> guard_released{false};
    std::atomic<bool> inputs_released{false};
};
// Shared, because a job keeps its own copy and may still be using it when the fixture drops this
// one.
std::shared_ptr<Probe> probe;

/// Sets a flag when it goes: shows when the frame lets go of what it held or moved into the job.
struct Sentinel {
    std::atomic<bool>* flag;
    explicit Sentinel(std::atomic<bool>& f) : flag(&f) {}
    // Takes the flag away from the source, so destroying a moved-from sentinel reports nothing.
    // Otherwise moving one into a guard or a job would look like a release. Declaring this
    // constructor also removes copying, so one sentinel at a time owns the flag.
    Sentinel(Sentinel&& other) noexcept : flag(std::exchange(other.flag, nullptr)) {}
    ~Sentinel() {
        if (flag) flag->store(true);
    }
};

/// A reply value whose writer always fails.
struct Unwritable {};
std::expected<std::string, std::string> write_reply_json(const Unwritable&) {
    return std::unexpected(std::string("key must be a string"));
}

struct Snapshot {
    std::string file;
    uint32_t width = 0;
};
// Member order here is the order in the reply: a file "copy.png" of width 7 is written as
// {"file":"copy.png","width":7}.
inline const auto& json_table(json::Tag<Snapshot>) {
    static const auto table =
        json::record<Snapshot>("Snapshot", json::member("file", &Snapshot::file), json::member("width", &Snapshot::width));
    return table;
}

// Doubles "n" on the blocking pool.
asio::awaitable<CommandReply> doubling(AsyncCall& call) {
    // Widened before multiplying, so the largest input, 4294967295, gives 8589934590 instead of
    // wrapping at 32 bits.
    co_return co_await run_async(
        call, [](Preparation&, uint32_t n) { return blocking_job([n] { return uint64_t{n} * 2; }); }, Arg<uint32_t>{"n"});
}

// A batch registered under "compress" whose job fails the way the payload asks.
asio::awaitable<CommandReply> throwing_batch(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle, BatchCancelManager& registry, std::optional<std::string> message,
           std::optional<bool> foreign) {
            // Registered during preparation, before the job exists; the job carries the flag along
            // and reads it when it runs.
            imaging::CancelFlag flag = prep.register_cancel(registry, "compress");
            return blocking_job([message, foreign, flag]() -> bool {
                // An int is not a std::exception, so there is no message to quote. This test comes
                // first and wins if both arguments are given; with neither, the job answers the
                // cancel flag.
                if (foreign.value_or(false)) throw 42;
                if (message) throw std::runtime_error(*message);
                return imaging::cancel_requested(flag);
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"}, OptionalArg<std::string>{"message"}, OptionalArg<bool>{"foreign"});
}

// A batch whose job waits until it is cancelled or released; answers whether it saw the cancel.
asio::awaitable<CommandReply> waiting_batch(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle, BatchCancelManager& registry, uint32_t) {
            imaging::CancelFlag flag = prep.register_cancel(registry, "compress");
            // The probe is copied into the job here, so the job never reads the global from its
            // own thread.
            return blocking_job([flag, p = probe]() {
                p->started.count_down();
                // Only the latch wakes the job. A cancel sets the flag but does not end the wait,
                // and the flag is read once afterwards, so a test that expects true must cancel
                // first and release second.
                p->release.wait();
                return imaging::cancel_requested(flag);
            });
        },
        App{}, State<BatchCancelManager>{"cancelManager"}, Arg<uint32_t>{"count"});
}

// Model test, then the scratch folder, then the model cache directory; answers what it found.
asio::awaitable<CommandReply> preparing(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle, std::optional<bool> with_model) -> json::Result<Job<std::string>> {
            std::string found;
            if (with_model.value_or(false)) {
                auto model = prep.model_file("test-model");
                // Returning here skips the scratch folder, so when both steps would fail the
                // model's error is the one answered.
                if (!model) return std::unexpected(std::move(model.error()));
                found += model->string() + ";";
            }
            auto scratch = prep.scratch_folder("eraser-preview");
            if (!scratch) return std::unexpected(std::move(scratch.error()));
            found += scratch->string() + ";";
            auto model_cache = prep.model_cache_dir();
            // An absent cache directory is written into the answer as "none" and is not treated as
            // an error.
            found += model_cache ? model_cache->string() : "none";
            return blocking_job([found] { return found; });
        },
        App{}, OptionalArg<bool>{"withModel"});
}

// Holds a guard and moves a sentinel into its job; the reply tells nothing, the probe tells all.
asio::awaitable<CommandReply> guarded(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, std::optional<bool> fail) {
            // Handed to the frame, since a local would already be destroyed when this lambda
            // returns, before the job has run.
            prep.hold(Sentinel(probe->guard_released));
            // This sentinel lives in the job's closure, so its flag is set only when the closure
            // itself is destroyed, not when the body returns or throws.
            return blocking_job([sentinel = Sentinel(probe->inputs_released), fail]() -> json::Result<Nothing> {
                if (fail.value_or(false)) throw std::runtime_error("broken");
                return Nothing{};
            });
        },
        OptionalArg<bool>{"fail"});
}

// Writes a PNG-named file into its scratch folder; the frame puts it on the clipboard.
template <bool WithRecord>
asio::awaitable<CommandReply> clipboard(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation& prep, ApplicationHandle) -> json::Result<Job<ClipboardFile<std::conditional_t<WithRecord, Snapshot, Nothing>>>> {
            // A failure here ends the command before any job starts. The job creates the folder
            // itself, which does no harm when an earlier call has left it in place.
            auto scratch = prep.scratch_folder("stitch-clipboard");
            if (!scratch) return std::unexpected(std::move(scratch.error()));
            return blocking_job([dir = *scratch] {
                std::filesystem::create_directories(dir);
                const auto file = dir / "copy.png";
                // The temporary stream is closed at the end of this statement, so the file is
                // complete before its path is handed back.
                std::ofstream(file) << "png";
                ClipboardFile<std::conditional_t<WithRecord, Snapshot, Nothing>> out{file};
                // Without a record the reply keeps its default value, which the command answers as
                // null.
                if constexpr (WithRecord) out.reply = Snapshot{"copy.png", 7};
                return out;
            });
        },
        App{});
}

asio::awaitable<CommandReply> unwritable(AsyncCall& call) {
    co_return co_await run_async(call, [](Preparation&) { return blocking_job([] { return Unwritable{}; }); });
}

asio::awaitable<CommandReply> answered_at_once(AsyncCall& call) {
    // The value is a string, so the answer is the quoted text "[]" and not an empty JSON array.
    co_return co_await run_async(call, [](Preparation&) { return Job<std::string>::answer("[]"); });
}

// Preparation with an asynchronous step of its own before the job.
asio::awaitable<CommandReply> awaiting_make(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, std::string text) -> asio::awaitable<json::Result<Job<std::string>>> {
            // Posting to its own executor makes the coroutine suspend and resume at least once, so
            // the preparation cannot finish within the first call.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            if (text.empty()) co_return std::unexpected(std::string("nothing to fetch"));
            // The text is copied into the job, because the coroutine's own parameter may be gone
            // by the time the job runs.
            co_return blocking_job([text] { return text + "!"; });
        },
        Arg<std::string>{"text"});
}

struct Unregistered {};
asio::awaitable<CommandReply> unregistered_state(AsyncCall& call) {
    // The lookup of the state fails first, so the lambda is never entered.
    co_return co_await run_async(
        call, [](Preparation&, Unregistered&) { return blocking_job([] {}); }, State<Unregistered>{"thing"});
}

// The null pointer fills the slot that an asynchronous row leaves unused.
CommandEntry async_row(std::string_view name, AsyncHandler handler) {
    return {name, Frame::Async, Provider::Tool, nullptr, handler};
}

// Two rows reuse a handler under a second name: `unwritable` is also convert_image, so any
// difference between their answers comes from the command's name alone.
std::vector<CommandEntry> test_table() {
    std::vector<CommandEntry> rows = {
        async_row("test_doubling", &doubling),
        async_row("test_throwing_batch", &throwing_batch),
        async_row("test_waiting_batch", &waiting_batch),
        async_row("test_preparing", &preparing),
        async_row("test_guarded", &guarded),
        async_row("test_clipboard", &clipboard<false>),
        async_row("stitch_copy_clipboard", &clipboard<true>),
        async_row("test_unwritable", &unwritable),
        async_row("convert_image", &unwritable),
        async_row("test_answered_at_once", &answered_at_once),
        async_row("test_awaiting_make", &awaiting_make),
        async_row("test_unregistered_state", &unregistered_state),
    };
    // The cancel command is the application's own row, so the tests cancel through the same path
    // as a real caller.
    for (const CommandEntry& entry : command_table())
        if (entry.name == "cancel_compress") rows.push_back(entry);
    return rows;
}

// Keeps the table as a member because the harness takes it as a span: it has to outlive each
// harness made in a test body.
class AsyncFrame : public ::testing::Test {
protected:
    // A new probe for each test, with both latches unused and both flags false.
    void SetUp() override { probe = std::make_shared<Probe>(); }
    void TearDown() override { probe.reset(); }
    std::vector<CommandEntry> table = test_table();
};

/// "task N panicked..." with a positive N; gives N.
uint64_t task_number(const std::string& text, const std::string& rest) {
    std::smatch match;
    // The number may not start with zero, which excludes task 0. A dot does not match a line
    // break, so a message whose newline was left unescaped would fail here too.
    if (!std::regex_match(text, match, std::regex("task ([1-9][0-9]*) (.*)")) || match[2] != rest) {
        ADD_FAILURE() << "unexpected text: " << text;
        // Zero is no valid task number, so a caller can tell it from a parsed one.
        return 0;
    }
    return std::stoull(match[1]);
}

TEST_F(AsyncFrame, RunsTheJobOffTheCallingThreadAndAnswersItsValue) {
    Harness harness(table);
    bool handled = false;
    auto answer = harness.start("test_doubling", {{"n", 21}}, &handled);
    EXPECT_TRUE(handled);
    const testing::Answer got = answer.get();
    EXPECT_EQ(got.reply, CommandReply::success("42"));
    // The reply callback records the thread it ran on; the answer must not come from the thread
    // that dispatched.
    EXPECT_NE(got.thread, std::this_thread::get_id());
}

TEST_F(AsyncFrame, AnArgumentFailureAnswersBeforeAnythingIsPrepared) {
    Harness harness(table);
    EXPECT_EQ(harness.call("test_waiting_batch", {{"count", "three"}}),
              CommandReply::failure("invalid args `count` for command `test_waiting_batch`: invalid type: string "
                                    "\"three\", expected u32"));
    // An array has no keys, so the argument is reported as missing, not as having the wrong type.
    EXPECT_EQ(harness.call("test_waiting_batch", nlohmann::json::array()),
              CommandReply::failure("invalid args `count` for command `test_waiting_batch`: command test_waiting_batch "
                                    "missing required key count"));
    // Nothing was registered (the job would have blocked on the probe).
    EXPECT_FALSE(harness.state.batch_cancel.batch_cancel("compress"));
    EXPECT_EQ(harness.call("test_unregistered_state"),
              CommandReply::failure("state not managed for field `thing` on command `test_unregistered_state`. You must "
                                    "call `.manage()` before using this command"));
}

TEST_F(AsyncFrame, AThrowingJobAnswersPanickedReleasesItsRegistrationAndTheNextCallWorks) {
    Harness harness(table);
    const CommandReply first = harness.call("test_throwing_batch", {{"message", "decoder \"x\" broke\n"}});
    ASSERT_FALSE(first.ok);
    const uint64_t id = task_number(first.text, R"(panicked with message "decoder \"x\" broke\n")");
    // A leftover registration would be found by this cancel and answered with true.
    EXPECT_EQ(harness.call("cancel_compress"), CommandReply::success("false"));

    const CommandReply second = harness.call("test_throwing_batch", {{"foreign", true}});
    ASSERT_FALSE(second.ok);
    EXPECT_GT(task_number(second.text, "panicked"), id);  // numbers come from one counter
    EXPECT_EQ(harness.call("cancel_compress"), CommandReply::success("false"));

    // With no arguments the job returns its cancel flag: false shows that the two earlier cancels
    // did not carry over to this batch.
    EXPECT_EQ(harness.call("test_throwing_batch"), CommandReply::success("false"));
}

TEST_F(AsyncFrame, ACancelReachesTheRunningBatchAndItsRegistrationEndsWithIt) {
    Harness harness(table);
    EXPECT_EQ(harness.call("cancel_compress"), CommandReply::success("false"));
    auto batch = harness.start("test_waiting_batch", {{"count", 3}});
    // Without this wait the cancel could be dispatched before the batch has registered, and would
    // answer false.
    probe->started.wait();
    // This answer arrives while the batch is still blocked on its latch, so cancelling does not
    // wait for the batch to end.
    EXPECT_EQ(harness.call("cancel_compress"), CommandReply::success("true"));
    probe->release.count_down();
    EXPECT_EQ(batch.get().reply, CommandReply::success("true"));
    // The registration is already gone once the batch's answer has been received.
    EXPECT_EQ(harness.call("cancel_compress"), CommandReply::success("false"));
}

TEST_F(AsyncFrame, ALongJobDoesNotDelayAShortOne) {
    Harness harness(table);
    auto long_one = harness.start("test_waiting_batch", {{"count", 1}});
    probe->started.wait();
    // The long job holds its blocking thread; the short one gets a thread of its own.
    auto short_one = harness.start("test_doubling", {{"n", 2}});
    ASSERT_EQ(short_one.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(short_one.get().reply, CommandReply::success("4"));
    // A wait of zero only polls: the long job must still be unanswered after the short one has
    // finished.
    EXPECT_EQ(long_one.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_GE(harness.runtime.blocking_pool().threads(), 2u);
    // Needed before the next get, which has no time limit and would otherwise block for ever.
    probe->release.count_down();
    EXPECT_EQ(long_one.get().reply, CommandReply::success("false"));
}

// Both calls are in flight together. The answers are collected in start order, and nothing is
// claimed about which finishes first.
TEST_F(AsyncFrame, BackToBackCallsBothAnswer) {
    Harness harness(table);
    auto a = harness.start("test_doubling", {{"n", 1}});
    auto b = harness.start("test_doubling", {{"n", 2}});
    EXPECT_EQ(a.get().reply, CommandReply::success("2"));
    EXPECT_EQ(b.get().reply, CommandReply::success("4"));
}

TEST_F(AsyncFrame, HeldGuardsAndJobInputsAreReleasedBeforeTheAnswerWhateverTheOutcome) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "job throws" : "job succeeds");
        // The flags are never cleared, so the second round would pass on the first round's values
        // without a new probe.
        probe = std::make_shared<Probe>();
        Harness harness(table);
        std::promise<std::pair<bool, bool>> seen_at_answer;
        // Built by hand instead of through the harness, because the flags have to be read inside
        // the reply callback. Read after a future becomes ready, they could have been set later
        // than the answer.
        CommandMessage message;
        message.name = "test_guarded";
        message.payload = {{"fail", fail}};
        message.reply = [&seen_at_answer, p = probe](CommandReply) {
            seen_at_answer.set_value({p->guard_released.load(), p->inputs_released.load()});
        };
        ASSERT_TRUE(harness.dispatcher.dispatch_command(std::move(message)));
        EXPECT_EQ(seen_at_answer.get_future().get(), std::make_pair(true, true));
    }
}

TEST_F(AsyncFrame, AJobDroppedByAStoppingPoolAnswersCancelled) {
    Harness harness(table, testing::fixed_environment({}), TaskRuntime::Options{1, {1, std::chrono::milliseconds(10'000)}});
    auto running = harness.start("test_waiting_batch", {{"count", 1}});
    probe->started.wait();
    auto queued = harness.start("test_doubling", {{"n", 1}});  // waits: the pool's one thread is busy
    // On a thread of its own, because the test still has to release the running job; a shutdown
    // that waits for that job would otherwise never return here.
    std::thread stopper([&] { harness.runtime.blocking_pool().shutdown(); });
    const testing::Answer dropped = queued.get();
    // Only the wording and a positive number are checked, so the returned number is not used.
    task_number(dropped.reply.text, "was cancelled");
    EXPECT_FALSE(dropped.reply.ok);
    // The dropped job was answered before this release, so its answer did not depend on the
    // running job ending.
    probe->release.count_down();
    stopper.join();
    // A job that had already started runs to its end and answers normally: its batch was never
    // cancelled, so false.
    EXPECT_EQ(running.get().reply, CommandReply::success("false"));
    // After the pool has stopped, a new job is dropped at once.
    const CommandReply late = harness.call("test_doubling", {{"n", 1}});
    EXPECT_FALSE(late.ok);
    task_number(late.text, "was cancelled");
}

TEST_F(AsyncFrame, PreparationFailuresEndTheCommandInOrder) {
    {
        Harness harness(table, testing::fixed_environment({}));
        EXPECT_EQ(harness.call("test_preparing"), CommandReply::failure("cannot resolve app cache dir: unknown path"));
        // Without the catalog built in, a model test cannot pass.
        EXPECT_EQ(harness.call("test_preparing", {{"withModel", true}}),
                  CommandReply::failure("command `test_preparing` is not available yet"));
        // A missing model is reported even though the cache directory is unresolvable as well.
        harness.state.model_files.installed_model_path = [](const ApplicationHandle&, std::string_view id)
            -> std::expected<std::filesystem::path, std::string> {
            return std::unexpected("AI model '" + std::string(id) + "' is not downloaded yet");
        };
        EXPECT_EQ(harness.call("test_preparing", {{"withModel", true}}),
                  CommandReply::failure("AI model 'test-model' is not downloaded yet"));
    }
    {
        // The cache folder comes from XDG_CACHE_HOME, so the scratch step now succeeds with
        // /c/app.morvane.desktop as its base.
        Harness harness(table, testing::fixed_environment({{"XDG_CACHE_HOME", "/c"}, {"HOME", "relative"}}));
        harness.state.model_files.installed_model_path = [](const ApplicationHandle&, std::string_view id)
            -> std::expected<std::filesystem::path, std::string> { return std::filesystem::path("/m") / id; };
        // The model cache directory never fails a command: unresolvable, it is none.
        harness.state.model_files.resolve_models_dir = [](const ApplicationHandle&)
            -> std::expected<std::filesystem::path, std::string> {
            return std::unexpected(std::string("cannot resolve app data directory: unknown path"));
        };
        // Three parts joined by semicolons: the model's path, the scratch folder, and "none" for
        // the directory that could not be resolved.
        EXPECT_EQ(harness.call("test_preparing", {{"withModel", true}}),
                  CommandReply::success(R"("/m/test-model;/c/app.morvane.desktop/eraser-preview;none")"));
        harness.state.model_files.resolve_models_dir = [](const ApplicationHandle&)
            -> std::expected<std::filesystem::path, std::string> { return std::filesystem::path("/d/models"); };
        // Without the model argument the first part is left out. The cache directory is now the
        // resolved models folder, /d/models, with .coreml-cache appended.
        EXPECT_EQ(harness.call("test_preparing"),
                  CommandReply::success(R"("/c/app.morvane.desktop/eraser-preview;/d/models/.coreml-cache")"));
    }
}

TEST_F(AsyncFrame, TheClipboardPostStepCopiesThenAlwaysDeletesTheFile) {
    morvane::testing::TempDir cache;
    Harness harness(table, testing::fixed_environment({{"XDG_CACHE_HOME", cache.path().string()}}));
    const auto scratch = cache / "app.morvane.desktop" / "stitch-clipboard";
    std::vector<std::string> copied;
    bool refuse = false;
    // Captures by reference, so setting `refuse` later changes the outcome without installing the
    // function again.
    harness.state.shell.copy_file_to_clipboard = [&](std::string_view path) -> std::expected<void, std::string> {
        copied.emplace_back(path);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(path)));  // still there while copied
        if (refuse) return std::unexpected(std::string("clipboard is busy"));
        return {};
    };

    EXPECT_EQ(harness.call("test_clipboard"), CommandReply::null());
    EXPECT_EQ(harness.call("stitch_copy_clipboard"), CommandReply::success(R"({"file":"copy.png","width":7})"));
    refuse = true;
    EXPECT_EQ(harness.call("test_clipboard"), CommandReply::failure("clipboard is busy"));
    // Three calls, the refused one included, each passed the same path: every call reuses the name
    // that the previous one's deletion freed.
    EXPECT_EQ(copied, std::vector<std::string>(3, (scratch / "copy.png").string()));
    // The folder itself stays; only the file in it is deleted, after the refused copy as well.
    EXPECT_TRUE(std::filesystem::is_empty(scratch));

    // A host without a clipboard: the file still goes.
    harness.state.shell.copy_file_to_clipboard = nullptr;
    EXPECT_EQ(harness.call("test_clipboard"), CommandReply::failure("command `test_clipboard` is not available yet"));
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

TEST_F(AsyncFrame, AWriterFailureIsTheAnswerWordedForTheCommand) {
    Harness harness(table);
    // Both rows run the same handler and get the same error; the prefix in the second answer
    // depends on the command's name.
    EXPECT_EQ(harness.call("test_unwritable"), CommandReply::failure("key must be a string"));
    EXPECT_EQ(harness.call("convert_image"), CommandReply::failure("JSON error: key must be a string"));
}

TEST_F(AsyncFrame, AnswersWithoutAJobAndAfterAnAsynchronousPreparationStep) {
    Harness harness(table);
    EXPECT_EQ(harness.call("test_answered_at_once"), CommandReply::success(R"("[]")"));
    EXPECT_EQ(harness.call("test_awaiting_make", {{"text", "ok"}}), CommandReply::success(R"("ok!")"));
    // An error returned after the suspension ends the command with that text, as one returned at
    // once would.
    EXPECT_EQ(harness.call("test_awaiting_make", {{"text", ""}}), CommandReply::failure("nothing to fetch"));
}

TEST(TaskTexts, QuoteTheMessageWithBackslashEscapes) {
    struct Case {
        std::string message;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nbreak\ttab\rret", R"("line\nbreak\ttab\rret")"},
        {std::string("nul\0x", 5), R"("nul\0x")"},
        {"bell\x07 esc\x1b del\x7f", R"("bell\u{7} esc\u{1b} del\u{7f}")"},
        {"it's ünïcode", R"("it's ünïcode")"},
        {"", R"("")"},
    };
    for (const Case& c : cases) EXPECT_EQ(task_panicked_text(7, c.message), "task 7 panicked with message " + c.quoted);
    // No message at all differs from an empty one, which is still quoted as "".
    EXPECT_EQ(task_panicked_text(12), "task 12 panicked");
    EXPECT_EQ(task_cancelled_text(3), "task 3 was cancelled");
    const uint64_t a = next_task_id();
    EXPECT_GT(a, 0u);
    // Checked as greater, not as exactly one more, since anything else that draws from the same
    // counter may take numbers in between.
    EXPECT_GT(next_task_id(), a);
}

}  // namespace
}  // namespace morvane::app
