// The resumable download against the scripted HTTPS server: resume and restart rules, retries
// and their waits, broken and misbehaving bodies, verification, cancellation, progress records.
#include <gtest/gtest.h>

#include <thread>

#include "download_fixture.hpp"

namespace morvane::models::testing {
namespace {

// Each test here scripts the server's replies, runs a download through the fixture, then compares
// four traces of it: the returned entry or error, the requests the server recorded, the progress
// events and the files left on disk. Replies are used up in script order, so a script reads as the
// sequence of attempts. The two helpers build the 206 answers for resumed attempts. Requests and
// events pile up for the life of a test, so tests that download in a loop measure from a baseline
// or clear the events. The cancel tests run the download on a second thread and stop it through
// the shared manager.
std::string content_range(uint64_t first, uint64_t size) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

// Header and body come from the same two arguments, so they agree. With 300000 bytes of content
// and first = 1000, the header reads "bytes 1000-299999/300000" (the end is inclusive) and the
// body holds the remaining 299000 bytes. The offset must not exceed the content's length, or
// substr throws.
Reply partial_reply(const std::string& content, uint64_t first) {
    Reply r{206, {{"Content-Range", content_range(first, content.size())}}, content.substr(first)};
    return r;
}

TEST_F(DownloadTest, InstallsAVerifiedModelAndReportsEveryPhase) {
    server_.script({Reply::ok(content_)});
    auto entry = download();
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_TRUE(entry->installed);
    EXPECT_FALSE(entry->downloading);
    EXPECT_EQ(entry->installed_bytes, std::optional<uint64_t>(content_.size()));
    EXPECT_EQ(entry->local_path, std::optional<std::string>(model_file().string()));
    EXPECT_EQ(read_file(model_file()), content_);
    EXPECT_FALSE(std::filesystem::exists(partial_file()));
    EXPECT_FALSE(manager_.is_downloading(kId));

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/models/test-model.onnx");
    // With no partial file on disk the request must ask for the whole file.
    EXPECT_FALSE(requests[0].range);
    EXPECT_EQ(requests[0].user_agent, "Morvane/1.0.5");

    const auto all = events();
    ASSERT_GE(all.size(), 3u);
    const uint64_t n = content_.size();
    EXPECT_EQ(all.front().progress, (ModelDownloadProgress{std::string(kId), 0, n, 0.0, "downloading", std::nullopt}));
    // Indexed from the end, because the number of "downloading" records before it depends on
    // timing.
    EXPECT_EQ(all[all.size() - 2].progress, (ModelDownloadProgress{std::string(kId), n, n, 100.0, "verifying", std::nullopt}));
    EXPECT_EQ(all.back().progress, (ModelDownloadProgress{std::string(kId), n, n, 100.0, "done", std::nullopt}));
    // The model counts as downloading until after "done".
    for (const auto& e : all) EXPECT_TRUE(e.registered) << e.progress.phase;
    expect_capped_percent();
}

// The 1000 bytes on disk are a true prefix of the content, so prefix plus the 206 body give the
// catalog's digest.
TEST_F(DownloadTest, ResumesThePartialFileWhenTheServerAnswers206) {
    write_file(partial_file(), content_.substr(0, 1000));
    // The catalog's size is off on purpose: the complete length comes from Content-Range.
    use_catalog(content_.size() + 5000, sha256_hex(content_));
    server_.script({partial_reply(content_, 1000)});
    auto entry = download();
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(server_.requests().at(0).range, std::optional<std::string>("bytes=1000-"));
    // The opening record already counts the bytes on disk: 1000 of 300000, not 0, and not out of
    // the catalog's 305000.
    const auto first = events_of(kPhaseDownloading).at(0);
    EXPECT_EQ(first.downloaded_bytes, 1000u);
    EXPECT_EQ(first.total_bytes, content_.size());
    EXPECT_EQ(read_file(model_file()), content_);
}

// The partial file is filled with 'x', so any of its bytes surviving, or the 200 body being
// appended to it, would break the digest and the final comparison.
TEST_F(DownloadTest, AWholeFileAnswerToARangeRequestIsWrittenFromTheStart) {
    write_file(partial_file(), std::string(1000, 'x'));
    server_.script({Reply::ok(content_)});
    auto entry = download();
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(server_.requests().at(0).range, std::optional<std::string>("bytes=1000-"));
    EXPECT_EQ(events_of(kPhaseDownloading).at(0).downloaded_bytes, 0u);
    EXPECT_EQ(read_file(model_file()), content_);
}

// Partial files of 300000 and 300010 bytes leave nothing to resume. Both hold only 'x', so taking
// one for a finished download would fail verification.
TEST_F(DownloadTest, APartialFileAsLongAsTheModelOrLongerStartsOver) {
    for (const size_t extra : {size_t{0}, size_t{10}}) {
        SCOPED_TRACE(extra);
        write_file(partial_file(), std::string(content_.size() + extra, 'x'));
        // The server keeps the first round's requests, so the second round has to look at the
        // request after them.
        const size_t before = server_.requests().size();
        server_.script({Reply::ok(content_)});
        auto entry = download();
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_FALSE(server_.requests().at(before).range);
        EXPECT_EQ(read_file(model_file()), content_);
    }
}

TEST_F(DownloadTest, A416ToARangeRequestRestartsWithoutUsingARetry) {
    write_file(partial_file(), content_.substr(0, 1000));
    // Two server errors after the restart still leave one retry: the 416 did not count.
    server_.script({Reply::status_only(416), Reply::status_only(503), Reply::status_only(503), Reply::ok(content_)});
    auto entry = download();
    ASSERT_TRUE(entry) << entry.error();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].range, std::optional<std::string>("bytes=1000-"));
    // The 416 discards the partial file, so the restart and both retries after it ask for the
    // whole file.
    for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(requests[i].range) << i;
    EXPECT_EQ(read_file(model_file()), content_);
}

// Without a Range there is no partial file to drop, and a restart would only repeat the same
// request, so this 416 ends the download after one request. The reply has a one-byte body, so an
// error body written to disk would show up as a partial file.
TEST_F(DownloadTest, A416WithoutARangeFailsAndLeavesNoPartialFile) {
    server_.script({Reply{416, {}, "x"}});
    auto entry = download();
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "server returned HTTP 416");
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(partial_file()));
    expect_final(kPhaseError, entry.error());
}

TEST_F(DownloadTest, ThreeServerErrorsFailAfterWaitsOfOneAndTwoSeconds) {
    // The fixture shortens the backoff to 10 ms; the default step is put back because this test
    // measures the real waits.
    settings_.backoff_step = DownloadSettings{}.backoff_step;
    write_file(partial_file(), content_.substr(0, 1000));
    server_.script({Reply::status_only(503), Reply::status_only(503), Reply::status_only(503)});
    auto entry = download();
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "server returned HTTP 503");
    expect_final(kPhaseError, entry.error());
    // The partial file stays for the next download.
    EXPECT_EQ(read_file(partial_file()), content_.substr(0, 1000));

    const auto r = server_.requests();
    ASSERT_EQ(r.size(), 3u);
    // A 503 leaves the partial file as it was, so all three attempts resume from byte 1000.
    for (const auto& q : r) EXPECT_EQ(q.range, std::optional<std::string>("bytes=1000-"));
    const auto first_wait = r[1].at - r[0].at;
    const auto second_wait = r[2].at - r[1].at;
    // The lower bounds allow 50 ms of timing slack below one and two seconds. The upper bounds
    // keep the waits apart: a first wait of two seconds, or a second one of three, would fail.
    EXPECT_GE(first_wait, 950ms);
    EXPECT_LT(first_wait, 1900ms);
    EXPECT_GE(second_wait, 1950ms);
    EXPECT_LT(second_wait, 2900ms);
}

// break_after counts body bytes of its own reply, not positions in the file. The first reply
// delivers 100000 bytes, the second 50000 more, so the third request starts at 150000 and brings
// the last 150000. Two breaks still leave the third attempt to succeed.
TEST_F(DownloadTest, BrokenBodiesResumeFromWhatArrived) {
    Reply first = Reply::ok(content_);
    first.break_after = 100000;
    Reply second = partial_reply(content_, 100000);
    second.break_after = 50000;
    server_.script({first, second, partial_reply(content_, 150000)});
    auto entry = download();
    ASSERT_TRUE(entry) << entry.error();
    const auto r = server_.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_FALSE(r[0].range);
    EXPECT_EQ(r[1].range, std::optional<std::string>("bytes=100000-"));
    EXPECT_EQ(r[2].range, std::optional<std::string>("bytes=150000-"));
    EXPECT_EQ(read_file(model_file()), content_);
    // Each attempt opens with its own "downloading" record at the resumed position.
    const auto downloading = events_of(kPhaseDownloading);
    ASSERT_FALSE(downloading.empty());
    EXPECT_EQ(downloading.front().downloaded_bytes, 0u);
    // Gives the index of the first record at or after `from` with exactly this byte count, or the
    // list's size when there is none.
    auto at = [&](uint64_t bytes, size_t from) {
        for (size_t i = from; i < downloading.size(); ++i)
            if (downloading[i].downloaded_bytes == bytes) return i;
        return downloading.size();
    };
    // If no record stands at 100000, this is the list's size and the next search also ends there,
    // so the one check below covers both records and their order.
    const size_t second_start = at(100000, 0);
    EXPECT_LT(at(150000, second_start), downloading.size());
}

TEST_F(DownloadTest, AThirdBreakFailsAndKeepsThePartialFileForNextTime) {
    Reply first = Reply::ok(content_);
    first.break_after = 100000;
    Reply second = partial_reply(content_, 100000);
    second.break_after = 50000;
    Reply third = partial_reply(content_, 150000);
    third.break_after = 50000;
    server_.script({first, second, third});
    auto entry = download();
    ASSERT_FALSE(entry);
    EXPECT_TRUE(entry.error().starts_with("download stream interrupted: ")) << entry.error();
    expect_final(kPhaseError, entry.error());
    // The three attempts brought 100000, 50000 and 50000 bytes, and all 200000 stay on disk in
    // order.
    EXPECT_EQ(read_file(partial_file()), content_.substr(0, 200000));
    EXPECT_FALSE(std::filesystem::exists(model_file()));

    // A later download gets attempts of its own and needs only the last 100000 bytes; the digest
    // then covers pieces from four replies.
    server_.script({partial_reply(content_, 200000)});
    auto again = download();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(server_.requests().back().range, std::optional<std::string>("bytes=200000-"));
    EXPECT_EQ(read_file(model_file()), content_);
}

// The server sends 50000 bytes and then goes quiet with the connection open, so only the client's
// own time limit can end the attempt.
TEST_F(DownloadTest, ADeadConnectionCountsAsABrokenBody) {
    // Nothing arrives for longer than the low-speed limit: the attempt fails and the next resumes.
    settings_.low_speed_time = 1s;
    Reply first = Reply::ok(content_);
    first.stall_after = 50000;
    server_.script({first, partial_reply(content_, 50000)});
    auto entry = download();
    ASSERT_TRUE(entry) << entry.error();
    const auto r = server_.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].range, std::optional<std::string>("bytes=50000-"));
    EXPECT_EQ(read_file(model_file()), content_);
}

TEST_F(DownloadTest, NotFoundFailsAtOnceAndDeletesThePartialFile) {
    write_file(partial_file(), content_.substr(0, 1000));
    server_.script({Reply::status_only(404)});
    auto entry = download();
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "server returned HTTP 404");
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(partial_file()));
    // A "downloading" record belongs to an accepted body, so an error status yields only the final
    // "error" record.
    EXPECT_TRUE(events_of(kPhaseDownloading).empty());
    expect_final(kPhaseError, entry.error());
}

TEST_F(DownloadTest, ADigestMismatchLeavesTheInstalledModelUntouched) {
    write_file(model_file(), "the model installed before");
    std::string wrong = content_;
    // One flipped bit keeps the length the same, so no size check can catch it and the digest has
    // to.
    wrong[12345] ^= 1;
    server_.script({Reply::ok(wrong)});
    auto entry = download();
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(),
              "SHA-256 verification failed (expected " + sha256_hex(content_) + ", got " + sha256_hex(wrong) + ")");
    const auto all = events();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].progress.phase, kPhaseVerifying);
    expect_final(kPhaseError, entry.error());
    // The old model may be replaced only after the new file's digest matches, so a failed download
    // leaves it in place.
    EXPECT_EQ(read_file(model_file()), "the model installed before");
    EXPECT_FALSE(std::filesystem::exists(partial_file()));
}

TEST_F(DownloadTest, ARangeAnswerThatStartsElsewhereIsNotAppended) {
    write_file(partial_file(), content_.substr(0, 1000));
    // Asked for byte 1000 on, the server sends the whole file as a 206: appending would corrupt it.
    Reply misplaced{206, {{"Content-Range", content_range(0, content_.size())}}, content_};
    server_.script({misplaced, Reply::ok(content_)});
    auto entry = download();
    ASSERT_TRUE(entry) << entry.error();
    const auto r = server_.requests();
    ASSERT_EQ(r.size(), 2u);
    // The misplaced answer also costs the partial file: the second attempt starts from nothing
    // instead of asking for byte 1000 again.
    EXPECT_FALSE(r[1].range);
    EXPECT_EQ(read_file(model_file()), content_);
}

TEST_F(DownloadTest, WithoutAStatedLengthTheCatalogSizeIsTheTotal) {
    Reply reply = Reply::ok(content_);
    // Here -1 makes the server leave the length unstated, so the total can only come from the
    // catalog.
    reply.content_length = -1;
    // The delay stretches the body over enough time for at least two progress records.
    reply.piece_delay = 10ms;
    server_.script({reply});
    auto entry = download();
    ASSERT_TRUE(entry) << entry.error();
    const auto downloading = events_of(kPhaseDownloading);
    ASSERT_GE(downloading.size(), 2u);
    for (const auto& p : downloading) EXPECT_EQ(p.total_bytes, content_.size());
    expect_capped_percent();
    const auto verifying = events_of(kPhaseVerifying).at(0);
    EXPECT_EQ(verifying.total_bytes, content_.size());
    EXPECT_EQ(verifying.downloaded_bytes, content_.size());
}

TEST_F(DownloadTest, ABodyBeyondTheCatalogSizeStopsAtOnceAndLeavesNothing) {
    // Far more than the model: a download that read it all before the digest check would show it
    // in the bytes the server got out, and in a "verifying" record.
    const std::string oversized = content_ + pattern_bytes(32 << 20);
    struct Case {
        const char* what;
        size_t partial;  ///< bytes of the model already in the partial file
        Reply reply;
    };
    Reply unstated = Reply::ok(oversized);
    unstated.content_length = -1;
    const Case cases[] = {
        {"stated length", 0, Reply::ok(oversized)},
        {"no stated length", 0, unstated},
        {"resumed", 1000, partial_reply(oversized, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Clearing the events limits the checks below to this case. The inner block must
            // release the mutex before the download starts, because record() locks the same one.
            std::lock_guard lock(events_mutex_);
            events_.clear();
        }
        if (c.partial > 0) write_file(partial_file(), content_.substr(0, c.partial));
        const size_t requests_before = server_.requests().size();
        // The server's byte count runs across the cases, so each is judged by the difference.
        const uint64_t sent_before = server_.body_bytes_sent();
        server_.script({c.reply});
        auto entry = download();
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error(), "server sent more than the model's size");
        // No retry: a second request would have found the script empty and been counted.
        EXPECT_EQ(server_.requests().size(), requests_before + 1);
        // The server can push out more than the client reads, because sockets buffer data, so the
        // bound is loose: under half of 33854432 bytes, where the model has 300000.
        EXPECT_LT(server_.body_bytes_sent() - sent_before, oversized.size() / 2);
        EXPECT_FALSE(std::filesystem::exists(partial_file()));
        EXPECT_FALSE(std::filesystem::exists(model_file()));
        EXPECT_TRUE(events_of(kPhaseVerifying).empty());
        for (const auto& p : events_of(kPhaseDownloading)) EXPECT_LE(p.downloaded_bytes, content_.size());
        expect_final(kPhaseError, entry.error());
    }
}

TEST_F(DownloadTest, ProgressRecordsComeAtMostEvery60Milliseconds) {
    Reply reply = Reply::ok(content_);
    // Pieces leave far more often than every 60 ms, so the spacing seen below comes from the
    // download's own limit.
    reply.piece_delay = 5ms;
    server_.script({reply});
    auto entry = download();
    ASSERT_TRUE(entry) << entry.error();
    std::vector<TimedEvent> downloading;
    for (const auto& e : events())
        if (e.progress.phase == kPhaseDownloading) downloading.push_back(e);
    ASSERT_GE(downloading.size(), 2u);
    for (size_t i = 1; i < downloading.size(); ++i) {
        // The times are taken in the recorder, so 1 ms of slack is allowed below the 60.
        EXPECT_GE(downloading[i].at - downloading[i - 1].at, 59ms) << i;
        EXPECT_GT(downloading[i].progress.downloaded_bytes, downloading[i - 1].progress.downloaded_bytes);
        // The percentage is unrounded: 75000 of 300000 bytes must give 25.0.
        EXPECT_NEAR(downloading[i].progress.percent,
                    100.0 * static_cast<double>(downloading[i].progress.downloaded_bytes) / content_.size(), 1e-9);
    }
    expect_capped_percent();
}

// Cancelling: the download must stop wherever it is and say "Download cancelled".
class DownloadCancelTest : public DownloadTest {
protected:
    // Expects a download that is still running on another thread. The future is taken by reference
    // and emptied by get(), so the caller cannot read it again. A failed ASSERT here leaves only
    // this helper, and the calling test goes on.
    void cancel_and_expect_cancelled(std::future<std::expected<ModelEntry, std::string>>& running) {
        auto cancelled = manager_.cancel_download(kId);
        ASSERT_TRUE(cancelled);
        EXPECT_TRUE(*cancelled);
        EXPECT_TRUE(*manager_.cancel_download(kId));  // still registered until it has stopped
        // The bounded wait turns a download that ignores the cancel into a failure with a message,
        // where get() alone would block.
        ASSERT_EQ(running.wait_for(5s), std::future_status::ready) << "the download did not stop";
        auto entry = running.get();
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error(), "Download cancelled");
        expect_final(kPhaseCancelled, std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(partial_file()));
        EXPECT_FALSE(manager_.is_downloading(kId));
        // Once the download has ended, the model is no longer registered and a cancel reports
        // false.
        EXPECT_FALSE(*manager_.cancel_download(kId));
    }
};

TEST_F(DownloadCancelTest, DuringASlowBody) {
    Reply reply = Reply::ok(content_);
    reply.piece_delay = 20ms;
    server_.script({reply});
    auto running = download_async();
    // The result is kept and checked only after the cancel, so the download is stopped whether or
    // not the bytes went out.
    const bool sending = wait_for_body_bytes(50000);
    cancel_and_expect_cancelled(running);
    EXPECT_TRUE(sending);
}

// No more data arrives after 50000 bytes, so the cancel must be noticed without waiting for the
// next piece of body.
TEST_F(DownloadCancelTest, DuringAStalledBody) {
    Reply reply = Reply::ok(content_);
    reply.stall_after = 50000;
    server_.script({reply});
    auto running = download_async();
    const bool sending = wait_for_body_bytes(50000);
    // Gives the client time to take in what was sent and settle into the stall before the cancel.
    std::this_thread::sleep_for(100ms);
    cancel_and_expect_cancelled(running);
    EXPECT_TRUE(sending);
}

TEST_F(DownloadCancelTest, WhileWaitingForAResponse) {
    Reply reply;
    reply.stall_head = true;
    server_.script({reply});
    auto running = download_async();
    const bool asked = server_.wait_for_requests(1);
    std::this_thread::sleep_for(100ms);
    cancel_and_expect_cancelled(running);
    EXPECT_TRUE(asked);
    // No response head came, so the only report is the final "cancelled" one.
    EXPECT_TRUE(events_of(kPhaseDownloading).empty());
}

TEST_F(DownloadCancelTest, DuringTheWaitBeforeARetry) {
    // With the fixture's 10 ms step the retry would go out during the 100 ms sleep below; the
    // default step of about a second keeps the cancel inside the wait.
    settings_.backoff_step = DownloadSettings{}.backoff_step;
    server_.script({Reply::status_only(503)});
    auto running = download_async();
    const bool asked = server_.wait_for_requests(1);
    std::this_thread::sleep_for(100ms);
    cancel_and_expect_cancelled(running);
    EXPECT_TRUE(asked);
    // Still a single request: the cancel ended the wait and no retry followed.
    EXPECT_EQ(server_.requests().size(), 1u);
}

// The stalled response head holds the first download open, so the second call meets a model that
// is still registered.
TEST_F(DownloadTest, ASecondDownloadOfTheSameModelIsRefused) {
    Reply reply;
    reply.stall_head = true;
    server_.script({reply});
    auto running = download_async();
    EXPECT_TRUE(server_.wait_for_requests(1));
    auto second = download();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Model test-model is already downloading");
    // The refused call must not remove the first download's registration on its way out.
    EXPECT_TRUE(manager_.is_downloading(kId));
    // The first download has to be stopped here, because the future from std::async blocks in its
    // destructor until its task ends.
    EXPECT_TRUE(*manager_.cancel_download(kId));
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get().error(), "Download cancelled");
}

}  // namespace
}  // namespace morvane::models::testing
