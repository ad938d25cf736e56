// The updater's plug-in commands against the loopback HTTPS test server, with releases signed at
// run time by Debian's minisign: the check's answers and failures, and the download's channel
// messages, caps, private file and handle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/app_config.hpp"
#include "platform/shell.hpp"
#include "platform/updater_plugin.hpp"
#include "support/fixtures.hpp"
#include "support/https_test_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "updater/deployment.hpp"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using morvane::testing::HttpsTestServer;
using morvane::testing::MinisignKey;
using morvane::testing::Reply;
using morvane::testing::TempDir;
using morvane::testing::TestCertificates;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Drives the updater's plug-in commands as a page would, by key with JSON arguments, and checks
// the answers, the channel messages and the files on disk. Each test publishes a manifest and
// often an archive on its own HTTPS server, then goes through call, which builds the plug-in on
// first use and waits for the reply. Settings and can_update_ must therefore be set before the
// first call, or the plug-in dropped afterwards. A download needs the handle that an earlier check
// returned. The signing key is shared by the whole suite.
struct ChannelMessage {
    uint64_t channel;
    nlohmann::json message;
    Clock::time_point at;
};

// Stands in for the shell's event sink. The lock lets the test thread read the list while a
// download on another thread is still sending.
class RecordingChannels final : public EventSink {
public:
    std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
    void send_to_channel(uint64_t channel, std::string message_json) override {
        std::lock_guard lock(mutex);
        // The time is taken on receipt, which is what the throttling test measures; a message that
        // is not valid JSON throws here.
        messages.push_back({channel, nlohmann::json::parse(message_json), Clock::now()});
    }
    // Returns a copy and leaves the list as it was, so a later call sees the earlier messages
    // again.
    std::vector<ChannelMessage> taken() {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::mutex mutex;
    std::vector<ChannelMessage> messages;
};

// The thread is the one that delivered the reply, which lets tests show that the work left the
// calling thread.
struct Answer {
    CommandResult result;
    std::thread::id thread;
    nlohmann::json value() const { return nlohmann::json::parse(result.text); }
};


// With the error code, a missing folder gives an empty list instead of an exception, so a test for
// "no file" also passes when the folder was never made.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    return names;
}

class UpdaterCommands : public ::testing::Test {
protected:
    // Runs once for the suite, so one key signs for all its tests. Without minisign key_ stays
    // null, and SetUp skips each test on that.
    static void SetUpTestSuite() {
        if (!morvane::testing::have_minisign()) return;
        keys_ = new TempDir();
        key_ = new MinisignKey(MinisignKey::make(keys_->path(), "release"));
    }
    static void TearDownTestSuite() {
        // Both pointers are still null when minisign is missing, and deleting null does nothing.
        delete key_;
        delete keys_;
        key_ = nullptr;
        keys_ = nullptr;
    }

    // Only fills in settings_; no plug-in exists yet, so a test body can still change the
    // endpoint, caps or limits.
    void SetUp() override {
        if (key_ == nullptr) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
        certs_ = TestCertificates::make(dir_.path());
        server_ = std::make_unique<HttpsTestServer>(certs_);
        settings_.endpoint = server_->url("/releases/latest.json");
        settings_.public_key = key_->public_base64();
        settings_.ca_file = certs_.ca_file;
        settings_.user_agent = "Morvane/1.0.5";
        settings_.current_version = "1.0.5";
        settings_.cache_dir = dir_ / "cache";
    }

    // The commands were made from the plug-in, so they go before it, and the server stays up until
    // the plug-in is gone. After a skipped SetUp these are all empty and nothing happens.
    void TearDown() override {
        commands_.clear();
        plugin_.reset();
        server_.reset();
    }

    // Hands over settings_ and can_update_ as they stand now. A test that changes them later has
    // to drop plugin_ and commands_ so that the next call comes back here.
    void start() {
        plugin_ = std::make_unique<UpdaterPlugin>(settings_);
        for (auto& [key, command] : updater_plugin_commands(*plugin_, channels_, can_update_)) commands_[key] = std::move(command);
    }

    SelfUpdateCheck can_update_;

    // Turns a command with an asynchronous reply into a plain function call: the sink's callback
    // fulfils a promise, and this thread waits on its future. An unknown key throws from at().
    Answer call(const std::string& key, const nlohmann::json& args) {
        if (!plugin_) start();
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        ReplySink reply(key, [promise](CommandResult r) { promise->set_value({std::move(r), std::this_thread::get_id()}); });
        commands_.at(key)(args, Caller{"main", nullptr}, reply);
        // Lets go of this function's own copy of the sink, so that only copies kept by the command
        // can still hold the callback.
        reply = ReplySink(key, [](CommandResult) {});
        if (answer.wait_for(30s) != std::future_status::ready) ADD_FAILURE() << key << " gave no answer";
        return answer.get();
    }

    // Holds what the manifest claims next to the bytes and signature behind it, so a test can make
    // the two disagree.
    struct Release {
        std::string version;
        std::string bytes;
        std::string archive;     ///< the file name in the URL
        std::string signature;   ///< Base64 of the minisign signature file
    };

    // An archive signed for `signed_version` (the release it really is), served as `archive`.
    Release release(std::string version, size_t size, std::optional<std::string> signed_version = std::nullopt) {
        // The archive name follows the claimed version, while the signature below follows the
        // version really signed. With "1.0.6" and signed "1.0.4", the address says 1.0.6 and the
        // signature says 1.0.4.
        Release r{version, morvane::testing::noise_bytes(size, 0x9E3779B9u), "morvane-" + version + "-linux-x86_64.tar.gz", {}};
        const std::string really = signed_version.value_or(version);
        const std::string signed_name = "morvane-" + really + "-linux-x86_64.tar.gz";
        // The size is part of the name so that two releases of one version get separate files,
        // such as signed-1.0.6-2000 and signed-1.0.6-2001.
        const fs::path file = dir_ / ("signed-" + really + "-" + std::to_string(size));
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the signing tool reads them.
        std::ofstream(file, std::ios::binary).write(r.bytes.data(), static_cast<std::streamsize>(r.bytes.size()));
        // This text names version, platform and archive, and the check compares it with what the
        // manifest offers; the errors in CheckFailures quote it.
        r.signature = key_->sign(file, "morvane " + really + " linux-x86_64 " + signed_name);
        return r;
    }

    // A given `url` replaces only the address. The signature stays that of `r`, which is how a
    // renamed archive or a plain HTTP address is tried with a genuine signature.
    std::string manifest(const Release& r, std::optional<std::string> url = std::nullopt) {
        nlohmann::ordered_json j;
        j["version"] = r.version;
        j["notes"] = "- Faster exports\n- Fixes";
        j["pub_date"] = "2025-06-01T12:00:00Z";
        j["platforms"]["linux-x86_64"]["url"] = url.value_or(server_->url("/files/" + r.archive));
        j["platforms"]["linux-x86_64"]["signature"] = r.signature;
        return j.dump();
    }

    // Sets up both steps of an update: the check reads the first address, and the download follows
    // the archive address inside that manifest.
    void serve(const Release& r, Reply file_reply) {
        server_->route("/releases/latest.json", {Reply::ok(manifest(r))});
        server_->route("/files/" + r.archive, {std::move(file_reply)});
    }

    // A check that offers `r`: answers its update handle.
    uint32_t offered(const Release&) {
        auto answer = call("plugin:updater|check", {{"timeout", 20000}});
        EXPECT_TRUE(answer.result.ok) << answer.result.text;
        // Zero stands for "no handle", as the checks below expect real handles to be above 0; the
        // failure itself has already been recorded.
        return answer.result.ok ? answer.value()["rid"].get<uint32_t>() : 0;
    }

    std::vector<nlohmann::json> messages_of(uint64_t channel) {
        std::vector<nlohmann::json> out;
        for (auto& m : channels_.taken())
            if (m.channel == channel) out.push_back(m.message);
        return out;
    }

    static inline TempDir* keys_ = nullptr;
    static inline MinisignKey* key_ = nullptr;
    // Declared before the other per-test members, so it is destroyed after them and the folder
    // outlasts whatever uses files in it.
    TempDir dir_;
    TestCertificates certs_;
    std::unique_ptr<HttpsTestServer> server_;
    updater::UpdaterSettings settings_;
    RecordingChannels channels_;
    std::unique_ptr<UpdaterPlugin> plugin_;
    std::map<std::string, Shell::PluginCommand> commands_;
};

TEST_F(UpdaterCommands, CheckOffersOnlyANewerSignedRelease) {
    const Release newer = release("1.0.6", 100);
    server_->route("/releases/latest.json", {Reply::ok(manifest(newer))});
    auto answer = call("plugin:updater|check", {{"timeout", 20000}});
    ASSERT_TRUE(answer.result.ok) << answer.result.text;
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << "the check runs off the calling thread";
    const auto v = answer.value();
    EXPECT_GT(v["rid"].get<uint32_t>(), 0u);
    EXPECT_EQ(v["currentVersion"], "1.0.5");
    EXPECT_EQ(v["version"], "1.0.6");
    EXPECT_EQ(v["date"], "2025-06-01T12:00:00Z");
    EXPECT_EQ(v["body"], "- Faster exports\n- Fixes");
    // A single request shows that the check reads the manifest and does not touch the archive,
    // which has no route in this test.
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/releases/latest.json");
    EXPECT_EQ(requests[0].user_agent, "Morvane/1.0.5");

    // Absent notes and date are null.
    server_->route("/releases/latest.json",
                   {Reply::ok(R"({"version": "1.0.6", "platforms": {"linux-x86_64": {"url": ")" +
                              server_->url("/files/" + newer.archive) + R"(", "signature": ")" + newer.signature +
                              "\"}}}")});
    // Sent without a timeout, so this also shows that the argument is optional.
    auto bare = call("plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(bare.result.ok) << bare.result.text;
    EXPECT_TRUE(bare.value()["date"].is_null());
    EXPECT_TRUE(bare.value()["body"].is_null());
    // A second check of the same version gets a handle of its own rather than the earlier one.
    EXPECT_NE(bare.value()["rid"], v["rid"]);
}

TEST_F(UpdaterCommands, CheckAnswersNullWithoutAStrictlyNewerLinuxRelease) {
    // A pre-release ranks below its release, so 1.0.5-rc.1 is older than the running 1.0.5
    // although its text is longer.
    const Release same = release("1.0.5", 10), older = release("1.0.4", 10), pre = release("1.0.5-rc.1", 10);
    // The version is newer, so the missing Linux entry alone must lead to the null answer.
    const std::string windows_only =
        R"({"version": "1.0.6", "platforms": {"windows-x86_64": {"url": "https://h/a.msi", "signature": "x"}}})";
    // One reply for each check, in the same order as the labels in the loop below.
    server_->route("/releases/latest.json", {Reply::ok(manifest(same)), Reply::ok(manifest(older)),
                                             Reply::ok(manifest(pre)), Reply::ok(windows_only)});
    for (const char* what : {"the same version", "an older version", "a pre-release of the running one", "no linux entry"}) {
        auto answer = call("plugin:updater|check", {{"timeout", 20000}});
        ASSERT_TRUE(answer.result.ok) << what << ": " << answer.result.text;
        // Nothing to offer is a success with a JSON null, not an error.
        EXPECT_EQ(answer.result.text, "null") << what;
    }
}

TEST_F(UpdaterCommands, CheckFailures) {
    const Release newer = release("1.0.6", 10);
    // Validly signed, but as 1.0.4: it cannot pass as the newer release.
    const Release relabelled = release("1.0.6", 10, "1.0.4");
    // The expected error is the refusal of the address itself, so nothing needs to listen there.
    Reply to_http(302, {{"Location", "http://127.0.0.1:9/releases/latest.json"}}, "");
    // 1048577 spaces, one byte more than the cap of 1048576.
    Reply big = Reply::ok(std::string((size_t{1} << 20) + 1, ' '));
    Reply big_unstated = big;
    // Without a stated length the cap can only be noticed by counting bytes as they arrive.
    big_unstated.content_length = -1;
    struct Case {
        const char* name;
        Reply reply;
        std::string error_start;
    };
    // Only the start of each error is compared, which leaves room for details such as the parser's
    // own message. The relabelled and renamed cases carry genuine signatures, so they fail on the
    // signed text and not on the key: one has the wrong version, the other the wrong file name.
    const Case cases[] = {
        {"not found", Reply::status_only(404), "update check failed: the server answered 404 Not Found"},
        {"server error", Reply::status_only(503), "update check failed: the server answered 503 Service Unavailable"},
        {"not a manifest", Reply::ok("<html>"), "invalid release manifest: "},
        {"bad version", Reply::ok(R"({"version": "v1.0.6", "platforms": {}})"),
         "invalid release manifest: invalid version \"v1.0.6\""},
        {"an older archive offered as newer", Reply::ok(manifest(relabelled)),
         "the update's signature is for \"morvane 1.0.4 linux-x86_64 morvane-1.0.4-linux-x86_64.tar.gz\", not "
         "\"morvane 1.0.6 linux-x86_64 morvane-1.0.6-linux-x86_64.tar.gz\""},
        {"archive renamed", Reply::ok(manifest(newer, server_->url("/files/morvane-latest.tar.gz"))),
         "the update's signature is for \"morvane 1.0.6 linux-x86_64 morvane-1.0.6-linux-x86_64.tar.gz\""},
        {"plain HTTP download", Reply::ok(manifest(newer, "http://127.0.0.1/files/" + newer.archive)),
         "invalid release manifest: the download address is not HTTPS"},
        {"bad signature text", Reply::ok(R"({"version": "1.0.6", "platforms": {"linux-x86_64": {"url": "https://h/a.tar.gz", "signature": "@@"}}})"),
         "invalid update signature: not Base64"},
        {"redirect to HTTP", to_http, "update check failed: refusing a redirect to a non-HTTPS address"},
        {"manifest over 1 MiB", big, "update check failed: the release manifest is larger than 1 MiB"},
        {"manifest over 1 MiB without Content-Length", big_unstated,
         "update check failed: the release manifest is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        // Puts the next case's reply at the same address; the plug-in stays the same, so an
        // earlier failure must not affect a later check.
        server_->route("/releases/latest.json", {c.reply});
        auto answer = call("plugin:updater|check", {{"timeout", 20000}});
        ASSERT_FALSE(answer.result.ok) << c.name << ": " << answer.result.text;
        EXPECT_TRUE(answer.result.text.starts_with(c.error_start)) << c.name << ": " << answer.result.text;
    }
    // Exactly 1 MiB is within the cap.
    std::string padded = manifest(newer);
    // Trailing spaces are allowed after a JSON value, so the manifest stays valid while growing to
    // exactly 1048576 bytes.
    padded.resize(size_t{1} << 20, ' ');
    server_->route("/releases/latest.json", {Reply::ok(padded)});
    auto at_cap = call("plugin:updater|check", {{"timeout", 20000}});
    EXPECT_TRUE(at_cap.result.ok) << at_cap.result.text;
}

TEST_F(UpdaterCommands, CheckTimesOutAtTheGivenLimit) {
    Reply silent;
    silent.stall_head = true;
    server_->route("/releases/latest.json", {silent});
    const auto start = Clock::now();
    auto answer = call("plugin:updater|check", {{"timeout", 300}});
    ASSERT_FALSE(answer.result.ok);
    EXPECT_TRUE(answer.result.text.starts_with("update check failed: ")) << answer.result.text;
    EXPECT_NE(answer.result.text.find("timed out"), std::string::npos) << answer.result.text;
    // Far above the 300 ms limit to allow for a slow machine, yet below the 30 s for which call
    // waits.
    EXPECT_LT(Clock::now() - start, 15s) << "the limit ended the request";

    // The settings' limit holds when the page asks for more.
    settings_.check_limit = 300ms;
    // The running plug-in was built with the old limit. With both dropped, the next call builds
    // one with 300 ms, and the smaller of 300 and the requested 600000 must win.
    plugin_.reset();
    commands_.clear();
    server_->route("/releases/latest.json", {silent});
    auto capped = call("plugin:updater|check", {{"timeout", 600000}});
    ASSERT_FALSE(capped.result.ok);
    EXPECT_NE(capped.result.text.find("timed out"), std::string::npos) << capped.result.text;
}

TEST_F(UpdaterCommands, ABuildWithoutEndpointSaysSo) {
    // Cleared before the first call, since that is when the plug-in receives its settings.
    settings_.endpoint.clear();
    settings_.public_key.clear();
    auto answer = call("plugin:updater|check", {{"timeout", 20000}});
    ASSERT_FALSE(answer.result.ok);
    EXPECT_EQ(answer.result.text, "this build has no update endpoint");
    // The refusal comes before any network traffic.
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UpdaterCommands, DownloadStreamsIntoAPrivateFileWithThrottledProgress) {
    // 1048699 bytes: 64 full pieces of 16 KiB and a last one of 123 bytes.
    const Release r = release("1.0.6", (size_t{1} << 20) + 123);
    Reply file = Reply::ok(r.bytes);
    file.piece_delay = 4ms;  // 65 pieces of 16 KiB over about a quarter of a second
    serve(r, file);
    const uint32_t rid = offered(r);
    auto answer = call("plugin:updater|download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(answer.result.ok) << answer.result.text;
    EXPECT_NE(answer.thread, std::this_thread::get_id());
    const uint32_t bytes_rid = answer.value().get<uint32_t>();
    // The downloaded bytes have a handle separate from the update's, and each is closed on its own
    // below.
    EXPECT_NE(bytes_rid, rid);

    const auto all = channels_.taken();
    // The least possible is Started, one Progress and Finished. The checks on the first and last
    // entries rely on this.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front().message, (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", r.bytes.size()}}}}));
    EXPECT_EQ(all.back().message, (nlohmann::json{{"event", "Finished"}}));
    uint64_t sum = 0;
    std::vector<Clock::time_point> progress_times;
    // Skips the first and last messages, so everything in between must be Progress.
    for (size_t i = 1; i + 1 < all.size(); ++i) {
        EXPECT_EQ(all[i].channel, 7u);
        ASSERT_EQ(all[i].message["event"], "Progress") << all[i].message.dump();
        // Each chunkLength counts the bytes since the previous message, not the total so far, so
        // the sum must equal the archive's size.
        sum += all[i].message["data"]["chunkLength"].get<uint64_t>();
        progress_times.push_back(all[i].at);
    }
    EXPECT_EQ(sum, r.bytes.size());
    EXPECT_GE(progress_times.size(), 2u) << "progress is reported during the download";
    // At most one per 50 ms; only the remainder may follow sooner, right before the end.
    for (size_t i = 1; i + 1 < progress_times.size(); ++i)
        EXPECT_GE(progress_times[i] - progress_times[i - 1], 45ms) << i;

    const fs::path updates = settings_.cache_dir / "updates";
    struct stat st {};
    ASSERT_EQ(::stat(updates.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0700 and not
    // merely include it.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    auto bytes = plugin_->updater().downloaded(bytes_rid);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->path().parent_path(), updates);
    ASSERT_EQ(::stat(bytes->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(morvane::testing::file_text(bytes->path()), r.bytes);
    EXPECT_EQ(bytes->size(), r.bytes.size());
    EXPECT_TRUE(plugin_->updater().verify_downloaded(*bytes));

    // Closing the bytes handle deletes the file (once nothing else reads it); a second close fails.
    const fs::path path = bytes->path();
    // Our own reference has to go first; while it is held, closing the handle would not remove the
    // file.
    bytes.reset();
    EXPECT_TRUE(call("plugin:resources|close", {{"rid", bytes_rid}}).result.ok);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(call("plugin:resources|close", {{"rid", bytes_rid}}).result.ok);
    // Closing the bytes left the update handle valid, so this first close of it still succeeds.
    EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}}).result.ok);
    EXPECT_FALSE(call("plugin:updater|download", {{"rid", rid}}).result.ok) << "the update handle is gone";
}

TEST_F(UpdaterCommands, DownloadWithoutContentLength) {
    const Release r = release("1.0.6", 300000);
    Reply file = Reply::ok(r.bytes);
    // Leaves the length unstated, so Started carries an empty data object instead of a
    // contentLength.
    file.content_length = -1;
    serve(r, file);
    const uint32_t rid = offered(r);
    auto answer = call("plugin:updater|download", {{"rid", rid}, {"onEvent", "__CHANNEL__:3"}});
    ASSERT_TRUE(answer.result.ok) << answer.result.text;
    const auto messages = messages_of(3);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), (nlohmann::json{{"event", "Started"}, {"data", nlohmann::json::object()}}));
    uint64_t sum = 0;
    for (const auto& m : messages)
        if (m["event"] == "Progress") sum += m["data"]["chunkLength"].get<uint64_t>();
    // Progress alone must account for all 300000 bytes when no total was announced.
    EXPECT_EQ(sum, r.bytes.size());
    EXPECT_EQ(messages.back()["event"], "Finished");
}

// A copy that cannot replace itself (a system package, a build folder) says so before any byte is fetched.
TEST_F(UpdaterCommands, ACopyThatCannotUpdateItselfDownloadsNothing) {
    // Set before the first call, because start passes it on when it builds the commands.
    can_update_ = [] { return std::expected<void, std::string>(std::unexpected(std::string("this copy of Morvane cannot update itself: not an installed tree"))); };
    const Release r = release("1.0.6", 4000);
    serve(r, Reply::ok(r.bytes));
    // The check still offers the release; only the download is refused.
    const uint32_t rid = offered(r);
    // Counted after the check, so that any further request could only come from the download.
    const size_t before = server_->requests().size();
    auto answer = call("plugin:updater|download", {{"rid", rid}, {"onEvent", "__CHANNEL__:4"}});
    ASSERT_FALSE(answer.result.ok);
    EXPECT_EQ(answer.result.text, "this copy of Morvane cannot update itself: not an installed tree");
    EXPECT_EQ(server_->requests().size(), before);
    // Not even Started is sent, so the refusal comes before the channel is used.
    EXPECT_TRUE(messages_of(4).empty());
    EXPECT_TRUE(files_in(settings_.cache_dir / "updates").empty());
}

TEST_F(UpdaterCommands, DownloadFailuresLeaveNoFile) {
    settings_.download_cap = 2000;
    // The two sizes sit on either side of the limit: 2000 is allowed, 2001 is one byte too many.
    const Release small = release("1.0.6", 2000), large = release("1.0.6", 2001);
    Reply unstated = Reply::ok(large.bytes);
    unstated.content_length = -1;
    Reply broken = Reply::ok(small.bytes);
    // Cuts the connection after 1000 of the 2000 bytes, when part of the archive has already been
    // sent.
    broken.break_after = 1000;
    struct Case {
        const char* name;
        const Release* release;
        Reply file;
        std::string error;
    };
    // The "other bytes" case sends 1999 bytes plus "x", exactly the 2000 bytes of the signed
    // archive, so neither cap nor length can reject it and the signature has to.
    const Case cases[] = {
        {"over the cap, stated", &large, Reply::ok(large.bytes), "update download failed: the update is larger than 2000 bytes"},
        {"over the cap, unstated", &large, unstated, "update download failed: the update is larger than 2000 bytes"},
        {"other bytes", &small, Reply::ok(morvane::testing::noise_bytes(1999, 0x9E3779B9u) + "x"), "the update file does not match its signature"},
        {"not found", &small, Reply::status_only(404), "update download failed: the server answered 404 Not Found"},
        {"connection dropped", &small, broken, "update download failed: "},
    };
    for (const Case& c : cases) {
        serve(*c.release, c.file);
        const uint32_t rid = offered(*c.release);
        auto answer = call("plugin:updater|download", {{"rid", rid}, {"onEvent", "__CHANNEL__:1"}});
        ASSERT_FALSE(answer.result.ok) << c.name;
        EXPECT_TRUE(answer.result.text.starts_with(c.error)) << c.name << ": " << answer.result.text;
        // Checked after each case, so a partial file left by one failure is not blamed on the
        // next.
        EXPECT_TRUE(files_in(settings_.cache_dir / "updates").empty()) << c.name;
    }
    // Exactly at the cap is fine.
    serve(small, Reply::ok(small.bytes));
    // No onEvent here: a download also works without a channel for its progress.
    auto at_cap = call("plugin:updater|download", {{"rid", offered(small)}});
    EXPECT_TRUE(at_cap.result.ok) << at_cap.result.text;
}

TEST_F(UpdaterCommands, VerifyAgainSeesAChangedFile) {
    const Release r = release("1.0.6", 5000);
    serve(r, Reply::ok(r.bytes));
    auto answer = call("plugin:updater|download", {{"rid", offered(r)}});
    ASSERT_TRUE(answer.result.ok) << answer.result.text;
    auto bytes = plugin_->updater().downloaded(answer.value().get<uint32_t>());
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(plugin_->updater().verify_downloaded(*bytes));
    // Flipping the lowest bit always gives a different byte, whatever the archive holds at offset
    // 10.
    const char x = static_cast<char>(r.bytes[10] ^ 1);
    // Overwrites one byte in place through the handle's own descriptor, so the size stays 5000 and
    // only the content can give the change away.
    ASSERT_EQ(::pwrite(bytes->fd(), &x, 1, 10), 1);
    // The same handle passed a moment ago, so this shows that the file is read again and no
    // earlier result is reused.
    auto again = plugin_->updater().verify_downloaded(*bytes);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "the update file does not match its signature");
}

// The install checks the archive as it opened it: a copy with the download's bytes passes, another
// file of the same size does not.
TEST_F(UpdaterCommands, VerifyAgainReadsTheFileTheInstallOpened) {
    const Release r = release("1.0.6", 5000);
    serve(r, Reply::ok(r.bytes));
    auto answer = call("plugin:updater|download", {{"rid", offered(r)}});
    ASSERT_TRUE(answer.result.ok) << answer.result.text;
    auto bytes = plugin_->updater().downloaded(answer.value().get<uint32_t>());
    ASSERT_TRUE(bytes);
    const fs::path same = dir_ / "same.tar.gz", other = dir_ / "other.tar.gz", short_file = dir_ / "short.tar.gz";
    // The stream is a temporary, so each file is complete and closed when put returns.
    const auto put = [](const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    };
    put(same, r.bytes);
    std::string changed = r.bytes;
    // Changes one bit and keeps the length, so this copy gets past a size check and fails on the
    // signature.
    changed[100] = static_cast<char>(changed[100] ^ 1);
    put(other, changed);
    // One byte short, 4999 instead of 5000. It gets a different error from the changed copy, since
    // a size mismatch is reported as a change after the download.
    put(short_file, r.bytes.substr(0, r.bytes.size() - 1));
    EXPECT_TRUE(plugin_->updater().verify_downloaded(*bytes, same));
    auto wrong = plugin_->updater().verify_downloaded(*bytes, other);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "the update file does not match its signature");
    auto cut = plugin_->updater().verify_downloaded(*bytes, short_file);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "the update file changed after its download");
}

TEST_F(UpdaterCommands, RefusesTheUpdatesFolderOfALink) {
    fs::create_directories(settings_.cache_dir);
    fs::create_directories(dir_ / "elsewhere");
    // The link's target exists and is a real folder, so a download that followed the link would
    // succeed and leave its file there.
    fs::create_directory_symlink(dir_ / "elsewhere", settings_.cache_dir / "updates");
    const Release r = release("1.0.6", 100);
    serve(r, Reply::ok(r.bytes));
    auto answer = call("plugin:updater|download", {{"rid", offered(r)}});
    ASSERT_FALSE(answer.result.ok);
    // Release and signature are valid, so the error must come from opening the folder.
    EXPECT_TRUE(answer.result.text.starts_with("update download failed: cannot open ")) << answer.result.text;
    EXPECT_TRUE(files_in(dir_ / "elsewhere").empty());
}

TEST(DesktopUpdaterSettings, ComeFromThePackageInformationAndTheDeployment) {
    // Made-up paths are enough, as the settings only carry them and this test downloads nothing.
    AppDirs dirs{"/data/app", "/cache/app"};
    const auto settings = desktop_updater_settings(dirs);
    EXPECT_EQ(settings.current_version, kPackageInfo.version);
    EXPECT_EQ(settings.current_version, "1.0.5");
    EXPECT_EQ(settings.user_agent, "Morvane/1.0.5");
    EXPECT_EQ(settings.cache_dir, fs::path("/cache/app"));
    EXPECT_EQ(settings.check_limit, 20s);
    // The caps are 1 MiB for the manifest and 1 GiB for the archive.
    EXPECT_EQ(settings.manifest_cap, uint64_t{1} << 20);
    EXPECT_EQ(settings.download_cap, uint64_t{1} << 30);
    // With a built-in endpoint the check below would go out to that server, so the test stops
    // here; the comparisons above have already been made.
    if (!updater::built_in_deployment().endpoint.empty()) GTEST_SKIP() << "this build has an updater deployment file";
    updater::Updater plain(settings);
    auto answer = plain.check(std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "this build has no update endpoint");
}

}  // namespace
}  // namespace morvane::platform
