// Batch runner: input order under forced finishing orders, the number of threads, cancellation
// before and during a batch, the failure-to-cancel rules, and a throwing item ending the batch.
#include "imaging/batch/batch_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imaging/batch/batch_cancel.hpp"

namespace morvane::imaging {
namespace {

using namespace std::chrono_literals;
using Record = BatchItem<int>;

// A one-shot signal with a bounded wait, so a runner that never gets there fails instead of hanging.
class Signal {
public:
    // The flag changes under the mutex, so the change cannot fall between a waiter's check and its
    // sleep, where the notification would be lost. Setting it again does no harm.
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    // Gives the state of the flag, not the reason for waking: true at once if set() came earlier,
    // false if ten seconds pass without it. Callers must check the answer, since a timeout does
    // not throw.
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Guarded by mutex_ and never cleared, so one Signal serves one event and later waiters pass
    // straight through.
    bool set_ = false;
};

// Waits until `count` parties have arrived (bounded like Signal).
class Rendezvous {
public:
    explicit Rendezvous(std::size_t count) : count_(count) {}
    // The arrival that completes the count wakes the others and passes itself, because its own
    // condition already holds. With a count of 1 the first caller goes straight on. arrived_ never
    // goes down, so later callers pass too and an object serves for one meeting.
    bool arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (++arrived_ >= count_) cv_.notify_all();
        return cv_.wait_for(lock, 10s, [&] { return arrived_ >= count_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t count_;
    std::size_t arrived_ = 0;
};

// The emitter of the tests: keeps every event, in the order they were sent.
template <class R = Record>
struct Recorder {
    // Guards events, as the emitter may be called from worker threads. It also makes the recorder
    // impossible to copy, so the runner has to use the test's own object and the events can be
    // read there afterwards. Tests read events directly once run_batch has returned.
    std::mutex mutex;
    std::vector<R> events;
    void operator()(const R& record) {
        std::lock_guard lock(mutex);
        events.push_back(record);
    }
    std::vector<std::uint64_t> indexes() {
        std::lock_guard lock(mutex);
        std::vector<std::uint64_t> out;
        for (const auto& e : events) out.push_back(e.index);
        return out;
    }
};

// The names follow the same pattern as in done, failed and cancelled below, so whole records can
// be compared. inputs(2) gives in/0.png and in/1.png; no such files need to exist.
std::vector<std::string> inputs(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("in/" + std::to_string(i) + ".png");
    return out;
}

// Builds the full record expected for a successful item: done(2, 20) is index 2, input in/2.png,
// outcome 20, no error, not cancelled. Just one of outcome, error and cancelled is filled in by
// this helper and by the two after it.
Record done(std::uint64_t i, int outcome) { return Record{i, "in/" + std::to_string(i) + ".png", outcome, {}, false}; }
Record failed(std::uint64_t i, std::string error) {
    return Record{i, "in/" + std::to_string(i) + ".png", {}, std::move(error), false};
}
Record cancelled(std::uint64_t i) { return Record{i, "in/" + std::to_string(i) + ".png", {}, {}, true}; }

TEST(BatchRunner, EmptyListStartsNothing) {
    std::vector<std::string> items;
    std::atomic<int> calls{0};
    Recorder rec;
    auto flag = make_cancel_flag();
    // An empty list is a success with an empty reply, not an error. The item function here takes
    // the item alone; other tests also take its index, and the runner accepts both forms.
    auto result = run_batch(items, 4, flag, FailureCancelRule::never,
                            [&](const std::string&) -> std::expected<int, std::string> {
                                ++calls;
                                return 1;
                            },
                            rec);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(rec.events.empty());
}

// Item order[k] may finish only after the event of order[k-1] was sent; all items run at once, so
// the events follow `order` while the reply keeps the input order.
TEST(BatchRunner, ReplyIsInInputOrderWhateverTheFinishingOrder) {
    std::vector<std::vector<std::size_t>> orders{{2, 0, 1}, {0, 1, 2}, {3, 2, 1, 0}};
    // The fixed seed repeats the same shuffles from run to run, so a failing order can be
    // reproduced with the same standard library.
    std::mt19937 rng(20240601);
    for (int k = 0; k < 5; ++k) {
        std::vector<std::size_t> order(7);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        orders.push_back(order);
    }
    for (const auto& order : orders) {
        const std::size_t n = order.size();
        auto items = inputs(n);
        std::vector<Signal> finished(n);
        // The value n stands for "no predecessor", as it is no valid index. For the order 2, 0, 1
        // with n = 3, item 2 keeps 3, item 0 waits for item 2, and item 1 waits for item 0.
        std::vector<std::size_t> predecessor(n, n);
        for (std::size_t k = 1; k < n; ++k) predecessor[order[k]] = order[k - 1];

        std::atomic<bool> timed_out{false};
        Recorder rec;
        auto emit = [&](const Record& r) {
            // The event is recorded before the signal is set. The other way round, the released
            // item could finish and record its event first, and the order checked below would no
            // longer be certain.
            rec(r);
            finished[r.index].set();
        };
        // There must be as many workers as items. In the order 3, 2, 1, 0 with three workers,
        // items 0, 1 and 2 would hold all of them while waiting for item 3, which nobody could
        // take.
        auto result = run_batch(items, n, make_cancel_flag(), FailureCancelRule::never,
                                [&](const std::string&, std::uint64_t i) -> std::expected<int, std::string> {
                                    // A timeout is noted and the item goes on, so the batch still
                                    // ends and the test can report the real cause instead of a
                                    // wrong order.
                                    if (predecessor[i] != n && !finished[predecessor[i]].wait()) timed_out = true;
                                    // Items 1 and 4 fail, which shows that failures keep their
                                    // place in the reply just as results do and do not end the
                                    // batch.
                                    if (i % 3 == 1) return std::unexpected("failed " + std::to_string(i));
                                    return static_cast<int>(i) * 10;
                                },
                                emit);
        ASSERT_FALSE(timed_out.load()) << "items did not run concurrently";
        ASSERT_TRUE(result.has_value());
        std::vector<Record> expected;
        for (std::size_t i = 0; i < n; ++i) {
            expected.push_back(i % 3 == 1 ? failed(i, "failed " + std::to_string(i)) : done(i, static_cast<int>(i) * 10));
        }
        EXPECT_EQ(*result, expected);
        // The events show the forced finishing order, while the reply compared just above is
        // sorted by input index: two orders from one run.
        EXPECT_EQ(rec.indexes(), std::vector<std::uint64_t>(order.begin(), order.end()));
    }
}

// The first min(w, n) items meet at a rendezvous (so that many threads run at once); no more
// distinct threads than that ever process an item, and no more items are in flight.
TEST(BatchRunner, StartsMinOfWorkersAndItemsThreads) {
    // The expected thread count is the smaller of workers and items, but at least one: 8 workers
    // for 3 items give 3 threads, and 0 workers for 40 items still give 1.
    struct Case {
        std::size_t workers, items, threads;
    };
    for (const Case& c : {Case{0, 40, 1}, Case{1, 40, 1}, Case{2, 40, 2}, Case{3, 64, 3}, Case{4, 64, 4},
                          Case{8, 3, 3}, Case{16, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "workers " << c.workers << ", items " << c.items);
        auto items = inputs(c.items);
        Rendezvous first(c.threads);
        std::mutex mutex;
        std::set<std::thread::id> ids;
        std::atomic<std::size_t> in_flight{0}, max_in_flight{0};
        std::atomic<bool> timed_out{false};
        auto result = run_batch(items, c.workers, make_cancel_flag(), FailureCancelRule::never,
                                [&](const std::string&, std::uint64_t i) -> std::expected<int, std::string> {
                                    const std::size_t now = ++in_flight;
                                    std::size_t seen = max_in_flight.load();
                                    // Raises the maximum without a lock. A failed exchange reloads
                                    // seen with the current value, so the loop ends either when
                                    // now is stored or when another thread has already stored a
                                    // value at least as high.
                                    while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
                                    }
                                    {
                                        std::lock_guard lock(mutex);
                                        ids.insert(std::this_thread::get_id());
                                    }
                                    // The first items block until all of them have been taken,
                                    // which needs that many threads at once. This proves the lower
                                    // bound; the number of distinct thread ids below proves the
                                    // upper one. Later items skip the meeting.
                                    if (i < c.threads && !first.arrive_and_wait()) timed_out = true;
                                    --in_flight;
                                    return 0;
                                },
                                [](const Record&) {});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->size(), c.items);
        EXPECT_FALSE(timed_out.load()) << "fewer threads than expected";
        EXPECT_EQ(ids.size(), c.threads);
        EXPECT_LE(max_in_flight.load(), c.threads);
        // The calling thread runs no item itself, even when a single worker is enough.
        EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u) << "items run on the worker threads";
    }
}

TEST(BatchRunner, CancelBeforeStartRecordsEveryItemCancelledWithItsEvent) {
    auto items = inputs(5);
    auto flag = make_cancel_flag();
    // The flag is set before the batch starts, so the item function must not be called at all, yet
    // the five inputs still get a record and an event.
    flag->store(true);
    std::atomic<int> calls{0};
    Recorder rec;
    auto result = run_batch(items, 3, flag, FailureCancelRule::never,
                            [&](const std::string&) -> std::expected<int, std::string> {
                                ++calls;
                                return 1;
                            },
                            rec);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<Record>{cancelled(0), cancelled(1), cancelled(2), cancelled(3), cancelled(4)}));
    EXPECT_EQ(calls.load(), 0);
    // With three workers the order of the events is not fixed, so they are sorted before the
    // comparison. The reply needs no sorting.
    auto sent = rec.indexes();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

// The cancel command arrives while item 2 runs: item 2 finishes normally, every later item is
// recorded as cancelled without running and still sends its event.
TEST(BatchRunner, CancelDuringBatchSkipsTheItemsNotYetTaken) {
    BatchCancelManager manager;
    // The token has to live until the batch ends: dropping it removes the registration, and the
    // cancel inside item 2 would then answer false.
    auto token = manager.batch_cancel_begin(batch_cancel_keys::split);
    auto items = inputs(6);
    std::vector<std::uint64_t> ran;
    Recorder rec;
    // A single worker makes the result exact: the flag is set while item 2 runs, so it is seen
    // before item 3 is taken. It also lets ran be filled without a lock.
    auto result = run_batch(items, 1, token.flag(), FailureCancelRule::never,
                            [&](const std::string&, std::uint64_t i) -> std::expected<int, std::string> {
                                ran.push_back(i);
                                if (i == 2) {
                                    // The cancel goes through the manager by key, not through the
                                    // flag itself, which shows that the runner watches the same
                                    // flag as the registration.
                                    EXPECT_TRUE(manager.batch_cancel(batch_cancel_keys::split));
                                }
                                return static_cast<int>(i);
                            },
                            rec);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<Record>{done(0, 0), done(1, 1), done(2, 2), cancelled(3), cancelled(4), cancelled(5)}));
    EXPECT_EQ(ran, (std::vector<std::uint64_t>{0, 1, 2}));
    // With one worker the events go out in list order, cancelled items included, so they can be
    // compared with the reply directly.
    EXPECT_EQ(rec.events, *result);
}

// With several workers the items in flight when the flag is set finish; whatever was not run is
// cancelled, and every input still has its record and its event.
TEST(BatchRunner, CancelDuringMultiWorkerBatchKeepsOneRecordPerInput) {
    auto items = inputs(60);
    auto flag = make_cancel_flag();
    std::vector<std::atomic<bool>> ran(items.size());
    Signal flag_set;
    std::atomic<bool> timed_out{false};
    Recorder rec;
    // Items after 5 that do run hold their worker until the flag is set, so no worker races ahead.
    auto result = run_batch(items, 3, flag, FailureCancelRule::never,
                            [&](const std::string&, std::uint64_t i) -> std::expected<int, std::string> {
                                ran[i] = true;
                                if (i == 5) {
                                    // The flag is set before the signal. Workers held on later
                                    // items wake only after that, so they find the flag set when
                                    // they come back for another item.
                                    flag->store(true);
                                    flag_set.set();
                                } else if (i > 5 && !flag_set.wait()) {
                                    timed_out = true;
                                }
                                return 7;
                            },
                            rec);
    EXPECT_FALSE(timed_out.load());
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), items.size());
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Record& r = (*result)[i];
        EXPECT_EQ(r.index, i);
        // No item fails here, so a record is cancelled exactly when its item function was never
        // entered.
        EXPECT_EQ(r.cancelled, !ran[i].load()) << i;
        EXPECT_EQ(r.outcome.has_value(), ran[i].load()) << i;
        EXPECT_FALSE(r.error.has_value());
        skipped += r.cancelled;
    }
    // In numbers: 60 - 6 - 2 = 52. Items 0 to 5 run, and the two other workers may each hold one
    // later item when the flag is set.
    EXPECT_GE(skipped, items.size() - 6 - 2);  // besides 0..5, at most one item per other worker ran
    EXPECT_EQ(rec.events.size(), items.size());
}

// An item sets the flag (the cancel command arriving while it runs) and then returns a result.
TEST(BatchRunner, FailureTurnsIntoCancellationOnlyByTheToolsRule) {
    struct Case {
        FailureCancelRule rule;
        bool flag_set;
        std::expected<int, std::string> result;
        Record expected;
    };
    using R = FailureCancelRule;
    // The cases come down to three points. A success stays a success under all three rules. A
    // failure stays a failure while the flag is not set. With the flag set, one rule demands the
    // exact text "cancelled", so "Cancelled" with a capital remains a failure, while another takes
    // whatever message there is.
    const std::vector<Case> cases{
        {R::never, true, std::unexpected("cancelled"), failed(0, "cancelled")},
        {R::cancelled_message_if_set, true, std::unexpected("cancelled"), cancelled(0)},
        {R::cancelled_message_if_set, false, std::unexpected("cancelled"), failed(0, "cancelled")},
        {R::cancelled_message_if_set, true, std::unexpected("gif frame 3 is corrupt"), failed(0, "gif frame 3 is corrupt")},
        {R::cancelled_message_if_set, true, std::unexpected("Cancelled"), failed(0, "Cancelled")},
        {R::any_message_if_set, true, std::unexpected("upscale step failed"), cancelled(0)},
        {R::any_message_if_set, false, std::unexpected("upscale step failed"), failed(0, "upscale step failed")},
        {R::never, true, 5, done(0, 5)},
        {R::cancelled_message_if_set, true, 5, done(0, 5)},
        {R::any_message_if_set, true, 5, done(0, 5)},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        auto items = inputs(1);
        auto flag = make_cancel_flag();
        Recorder rec;
        auto result = run_batch(items, 1, flag, c.rule,
                                [&](const std::string&) {
                                    // The flag is set from inside the item. Set before the run, it
                                    // would make the runner skip the item, and the rule for
                                    // failures would never be applied.
                                    if (c.flag_set) flag->store(true);
                                    return c.result;
                                },
                                rec);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, std::vector<Record>{c.expected});
        EXPECT_EQ(rec.events, std::vector<Record>{c.expected});
    }
}

TEST(BatchRunner, BatchWithoutCancelFlagRunsEveryItem) {
    auto items = inputs(3);
    // An empty flag counts as one that is never set. Even under the rule that turns whatever
    // failure into a cancellation, item 1 with the text "cancelled" therefore stays failed.
    auto result = run_batch(items, 2, CancelFlag{}, FailureCancelRule::any_message_if_set,
                            [](const std::string&, std::uint64_t i) -> std::expected<int, std::string> {
                                if (i == 1) return std::unexpected("cancelled");
                                return 1;
                            },
                            [](const Record&) {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<Record>{done(0, 1), failed(1, "cancelled"), done(2, 1)}));
}

// Item 1 throws while item 0 is still running on the other worker: the batch fails with the
// poisoned-slots text, and only after item 0 has finished (every worker joined).
TEST(BatchRunner, ThrowingItemEndsTheBatchAsPoisonedAfterJoiningTheWorkers) {
    auto items = inputs(20);
    Signal about_to_throw;
    std::atomic<bool> item0_finished{false};
    std::atomic<bool> timed_out{false};
    auto result = run_batch(items, 2, make_cancel_flag(), FailureCancelRule::never,
                            [&](const std::string&, std::uint64_t i) -> std::expected<int, std::string> {
                                if (i == 1) {
                                    // The signal comes before the throw, since nothing after the
                                    // throw would run and item 0 would wait until its timeout.
                                    about_to_throw.set();
                                    throw std::runtime_error("bug in a tool");
                                }
                                if (i == 0) {
                                    // Item 0 holds its worker until item 1 is about to throw, so
                                    // the two are sure to overlap. item0_finished can then be true
                                    // after the return only if the runner waited for this worker.
                                    if (!about_to_throw.wait()) timed_out = true;
                                    item0_finished = true;
                                }
                                return 1;
                            },
                            [](const Record&) {});
    ASSERT_FALSE(result.has_value());
    // The reply carries a fixed text; the message of the exception itself does not reach the
    // caller.
    EXPECT_EQ(result.error(), "batch slots poisoned");
    EXPECT_TRUE(item0_finished.load());
    EXPECT_FALSE(timed_out.load());
}

TEST(BatchRunner, AfterAFailureNoFurtherItemStarts) {
    auto items = inputs(10);
    std::vector<std::uint64_t> ran;
    auto result = run_batch(items, 1, make_cancel_flag(), FailureCancelRule::never,
                            [&](const std::string&, std::uint64_t i) -> std::expected<int, std::string> {
                                ran.push_back(i);
                                return 1;
                            },
                            [](const Record& r) {
                                // Here the emitter throws, not the item function. Item 3 has
                                // already run by then, so it appears in ran, while items 4 to 9
                                // are never started. An error while sending ends the batch just
                                // like an error in an item.
                                if (r.index == 3) throw std::bad_alloc();
                            });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "batch slots poisoned");
    EXPECT_EQ(ran, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

// The tool's own record: the EXIF tools add the batch size; items may be paths or requests.
struct CleanRequest {
    // The runner takes the text of a request from its member named input, which may be a path, as
    // here, or a string.
    std::filesystem::path input;
    bool keep_icc = true;
};
struct CleanRecord {
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    std::string input;
    std::optional<std::string> outcome;
    std::optional<std::string> error;
    bool cancelled = false;
    // Compares member by member, which the comparison of whole replies and event lists below
    // relies on.
    bool operator==(const CleanRecord&) const = default;
};

TEST(BatchRunner, ToolRecordsAreBuiltOnceAndSentAsBuilt) {
    const std::vector<CleanRequest> requests{{"/photos/a.jpg"}, {"/photos/b é.jpg", false}, {"rel/c.heic"}};
    const std::uint64_t total = requests.size();
    Recorder<CleanRecord> rec;
    auto result = run_batch(
        requests, 4, make_cancel_flag(), FailureCancelRule::never,
        [](const CleanRequest& r) -> std::expected<std::string, std::string> {
            if (!r.keep_icc) return std::unexpected("no profile");
            return r.input.filename().string();
        },
        rec,
        [total](BatchItem<std::string>&& b) {
            // The builder gets the finished item as an rvalue and moves its texts out. That fits a
            // single call per item: a second one would find them moved from, so the same record
            // has to serve for the reply and the event.
            return CleanRecord{b.index, total, std::move(b.input), std::move(b.outcome), std::move(b.error), b.cancelled};
        });
    ASSERT_TRUE(result.has_value());
    const std::vector<CleanRecord> expected{{0, 3, "/photos/a.jpg", "a.jpg", {}, false},
                                            {1, 3, "/photos/b é.jpg", {}, "no profile", false},
                                            {2, 3, "rel/c.heic", "c.heic", {}, false}};
    EXPECT_EQ(*result, expected);
    auto sent = rec.events;
    // Several workers may send in a different order, so a copy of the events is sorted by index
    // before it is compared with the reply.
    std::sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    EXPECT_EQ(sent, expected);
}

TEST(BatchRunner, InputTextOfPathsTextsAndRequests) {
    EXPECT_EQ(batch_input_text(std::string("a/b.png")), "a/b.png");
    EXPECT_EQ(batch_input_text(std::filesystem::path("/x/ü.webp")), "/x/ü.webp");
    EXPECT_EQ(batch_input_text(CleanRequest{"c d.jpg"}), "c d.jpg");
    struct TextRequest {
        std::string input;
    };
    // The text is passed on as it stands, without trimming.
    EXPECT_EQ(batch_input_text(TextRequest{" spaced "}), " spaced ");
}

// Items that write files, over a pretend file system: each reads its input's content (its own
// name when it has none), appends its tag and writes it to its output, or to "<output>-2" when the
// output exists and it may not replace it.
struct WriteRequest {
    std::string input;
    std::string output;
    bool overwrite = false;
    bool fails = false;
};
struct Written {
    std::string output;
    std::vector<std::string> marks;
    bool operator==(const Written&) const = default;
};
using WriteRecord = BatchItem<Written>;

class PretendFiles {
public:
    // Reading and writing take the lock separately, with a pause in between when it is free. Two
    // items working on one file at the same time would both read the old content, and the later
    // write would lose the other's tag. The final content thus shows whether the runner kept them
    // apart.
    std::expected<Written, std::string> run(const WriteRequest& r, std::uint64_t i) {
        std::string content;
        {
            std::lock_guard lock(mutex_);
            // A file not written yet reads as its own name. Item 0 in place on x writes "x+0", and
            // item 2 after it reads that and writes "x+0+2".
            content = files_.contains(r.input) ? files_[r.input] : r.input;
        }
        // Long enough for a second worker to take the next item meanwhile.
        std::this_thread::sleep_for(5ms);
        // A failing item leaves before the write, so what stood at its output stays there.
        if (r.fails) return std::unexpected("failed " + std::to_string(i));
        std::lock_guard lock(mutex_);
        const std::string at = r.overwrite || !files_.contains(r.output) ? r.output : r.output + "-2";
        files_[at] = content + "+" + std::to_string(i);
        return Written{at, {}};
    }
    std::string operator[](const std::string& path) {
        // Looking up a path that was never written adds an empty entry, and a later run would then
        // take that path as existing. The tests therefore look only after the batch has ended.
        std::lock_guard lock(mutex_);
        return files_[path];
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
};

// Tells the runner three things: the output a request aims at and whether it may replace it, known
// before the item runs; the path that was really written, which may be the "-2" name; and how to
// mark both outcomes when one replaced the other.
const BatchTargets<WriteRequest, Written> kWriteTargets{
    [](const WriteRequest& r) { return std::optional<BatchTarget>(BatchTarget{r.output, r.overwrite}); },
    [](const Written& w) { return std::filesystem::path(w.output); },
    [](Written& earlier, Written& later, const BatchReplacement& r) {
        earlier.marks.push_back("replaced by " + std::to_string(r.later_index) + " " + r.later_input);
        later.marks.push_back("replaced " + std::to_string(r.earlier_index) + " " + r.earlier_input);
    }};

// Five turns of one file in place among other items, on three workers: they run one at a time in
// list order, each on what the one before it wrote, while the other items run beside them.
TEST(BatchRunnerTargets, ItemsOfOneFileRunInListOrderEachOnWhatTheOneBeforeWrote) {
    const std::string x = "/nowhere-morvane/x.jpg";
    std::vector<WriteRequest> items;
    // Items 0, 2, 4, 6 and 8 read and write x; the odd ones have files of their own, so other work
    // is there for workers while an item of x runs.
    for (int i = 0; i < 10; ++i) {
        if (i % 2 == 0) items.push_back({x, x, true});
        else items.push_back({"/nowhere-morvane/o" + std::to_string(i), "/nowhere-morvane/out" + std::to_string(i)});
    }
    PretendFiles files;
    std::atomic<int> on_x{0}, most_on_x{0};
    Recorder<WriteRecord> rec;
    auto result = run_batch(
        items, 3, make_cancel_flag(), FailureCancelRule::never, kWriteTargets,
        [&](const WriteRequest& r, std::uint64_t i) {
            const bool mine = r.output == x;
            if (mine) most_on_x = std::max(most_on_x.load(), ++on_x);
            auto written = files.run(r, i);
            if (mine) --on_x;
            return written;
        },
        rec);
    ASSERT_TRUE(result.has_value());
    // The tags show both the order and that no write was lost. If items 2 and 4 had read the same
    // content, one of the two tags would be missing.
    EXPECT_EQ(files[x], x + "+0+2+4+6+8");
    EXPECT_EQ(most_on_x.load(), 1);
    ASSERT_EQ(result->size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ((*result)[i].index, i);
        ASSERT_TRUE((*result)[i].outcome) << i;
        EXPECT_EQ((*result)[i].outcome->output, items[i].output);
        EXPECT_TRUE((*result)[i].outcome->marks.empty()) << "building on the file is no replacement";
    }
    EXPECT_EQ(rec.events.size(), items.size());
}

// Item 1 is taken while item 0, of the same file, still runs: its worker does not wait for it but
// goes on to item 2, which must run while item 0 does; item 1 runs once item 0 has finished.
TEST(BatchRunnerTargets, AnItemLeftForTheOneBeforeItKeepsNoWorkerWaiting) {
    const std::vector<WriteRequest> items = {
        {"/nowhere-morvane/x", "/nowhere-morvane/x", true},
        {"/nowhere-morvane/x", "/nowhere-morvane/x", true},
        {"/nowhere-morvane/a", "/nowhere-morvane/b"},
    };
    Rendezvous zero_and_two(2);
    Signal one_taken;
    std::atomic<bool> timed_out{false}, zero_done{false}, one_after_zero{false};
    auto result = run_batch(
        items, 2, make_cancel_flag(), FailureCancelRule::never, kWriteTargets,
        [&](const WriteRequest& r, std::uint64_t i) -> std::expected<Written, std::string> {
            // Items 0 and 2 can pass only together. If the second worker stood waiting with item
            // 1, nobody would take item 2, and item 0 would run into the timeout.
            if (i == 0 && !zero_and_two.arrive_and_wait()) timed_out = true;
            if (i == 2 && !zero_and_two.arrive_and_wait()) timed_out = true;
            // Set as the last step of item 0, so item 1 reads true only if it started after the
            // meeting of 0 and 2 was over.
            if (i == 0) zero_done = true;
            if (i == 1) one_after_zero = zero_done.load();
            return Written{r.output, {}};
        },
        [](const WriteRecord&) {});
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(timed_out.load()) << "item 2 did not run beside item 0";
    EXPECT_TRUE(one_after_zero.load());
    EXPECT_EQ(result->size(), 3u);
}

// A later item that replaced an earlier one's output with a result of its own marks both records,
// and the earlier record is sent only then, so its event already says so; anything else marks none.
TEST(BatchRunnerTargets, AReplacedOutputIsMarkedOnBothRecordsBeforeEitherIsSent) {
    const std::string x = "/nowhere-morvane/x.png";
    struct Case {
        const char* name;
        std::vector<WriteRequest> items;
        // Sets the cancel flag as soon as an item has run. The second item aims at the same file
        // and cannot start before that, so it is cancelled without running and x keeps "a+0".
        bool cancel_after_first;
        std::vector<std::vector<std::string>> marks;  // per item with an outcome
        // Tells the cases apart: "b+1" means b replaced the file with its own content, "a+0+1"
        // means the second item built on the first, and "a+0" means x was left as item 0 wrote it.
        std::string content;                            // what x holds at the end
    };
    const std::vector<Case> cases = {
        {"later replaces",
         {{"a", x, true}, {"b", x, true}},
         false,
         {{"replaced by 1 b"}, {"replaced 0 a"}},
         "b+1"},
        {"three in a row",
         {{"a", x, true}, {"b", x, true}, {"c", x, true}},
         false,
         {{"replaced by 1 b"}, {"replaced 0 a", "replaced by 2 c"}, {"replaced 1 b"}},
         "c+2"},
        {"later fails", {{"a", x, true}, {"b", x, true, true}}, false, {{}, {}}, "a+0"},
        {"later cancelled", {{"a", x, true}, {"b", x, true}}, true, {{}, {}}, "a+0"},
        {"later in place builds on it", {{"a", x, true}, {x, x, true}}, false, {{}, {}}, "a+0+1"},
        {"later takes a free name", {{"a", x, false}, {"b", x, false}}, false, {{}, {}}, "a+0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PretendFiles files;
        auto flag = make_cancel_flag();
        Recorder<WriteRecord> rec;
        auto result = run_batch(
            c.items, 3, flag, FailureCancelRule::never, kWriteTargets,
            [&](const WriteRequest& r, std::uint64_t i) {
                auto written = files.run(r, i);
                if (c.cancel_after_first) flag->store(true);
                return written;
            },
            rec);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(files[x], c.content);
        ASSERT_EQ(result->size(), c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const WriteRecord& r = (*result)[i];
            // Failed and cancelled items have no outcome and so nothing to carry marks; their rows
            // in the table stay empty.
            if (!r.outcome) continue;
            EXPECT_EQ(r.outcome->marks, c.marks[i]) << i;
        }
        // The items of a case share one target, so even with three workers the events must come in
        // list order.
        std::vector<std::uint64_t> order(c.items.size());
        std::iota(order.begin(), order.end(), 0);
        EXPECT_EQ(rec.indexes(), order) << "each record goes out after the one before it on its file";
        // The events equal the final records, marks included, so a mark such as "replaced by 1 b"
        // was already there when the earlier record was sent.
        EXPECT_EQ(rec.events, *result);
    }
}

}  // namespace
}  // namespace morvane::imaging
