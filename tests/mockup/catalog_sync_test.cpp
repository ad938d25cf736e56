// The catalog synchronisation against the loopback HTTPS server: the daily limit, the conditional
// request, every fall-back, what an update writes, prunes and announces.
#include <gtest/gtest.h>

#include "app/tools/mockup_records.hpp"
#include "app/tools/mockup_sync.hpp"
#include "server_fixture.hpp"

namespace morvane::mockup {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::Reply;
using testing::ServerFixture;
using testing::set_age;
using testing::write_file;

constexpr std::string_view kManifestTarget = "/device-frames/manifest.json";

class CatalogSync : public ServerFixture {
protected:
    // One manager serves all synchronisations of a test, so a lock left held by one call would
    // show in the next.
    MockupManager manager;

    // Hands back the raw result, for tests that expect the command itself to fail; synced() is for
    // those where even a fall-back counts as success.
    std::expected<CatalogSyncResult, std::string> sync(bool force) { return sync_mockup_catalog(host(), manager, force); }

    CatalogSyncResult synced(bool force) {
        auto r = sync(force);
        EXPECT_TRUE(r.has_value()) << r.error();
        return r.value_or(CatalogSyncResult{});
    }

    /// A remote catalog: the test catalog under another version label.
    std::string remote(std::string_view version = "2026.02.02.0000") {
        // Works on a copy, and equal labels give equal text. Tests rely on that when they compare
        // the stored file with a second call of remote().
        auto j = catalog.json();
        j["manifestVersion"] = version;
        return j.dump();
    }

    // The tag goes out exactly as given, so callers include the quotes that belong to an entity
    // tag.
    static Reply ok_with_tag(std::string body, std::string tag) { return Reply(200, {{"ETag", std::move(tag)}}, std::move(body)); }

    // A failed ASSERT leaves this helper only; the calling test is marked as failed but continues.
    void store_meta(const ManifestMeta& meta) { ASSERT_TRUE(write_manifest_meta(frames(), meta).has_value()); }
};

TEST_F(CatalogSync, TheDailyLimitCountsFromTheLastAnsweredCheck) {
    struct Case {
        const char* name;
        int64_t checked_ago_ms;
        bool requests;
    };
    // A day is 24 * 60 * 60 * 1000 = 86,400,000 ms. An age of 86,399,999 still skips and
    // 86,400,000 asks. A check time in the future gives a negative age, which is below the limit
    // and skips as well.
    const std::vector<Case> cases = {
        {"a minute ago", 60'000, false},
        {"one millisecond short of a day", 86'399'999, false},
        {"exactly a day", 86'400'000, true},
        {"in the future", -5'000, false},
    };
    // Nothing is scripted: a request that is made is answered 404 and falls back.
    size_t expected_requests = 0;
    for (const Case& c : cases) {
        // The subtraction is done in signed numbers because the age may be negative: -5,000 gives
        // now + 5,000.
        store_meta(ManifestMeta{std::nullopt, static_cast<uint64_t>(static_cast<int64_t>(now) - c.checked_ago_ms),
                                std::nullopt, std::nullopt});
        const CatalogSyncResult r = synced(false);
        // The server keeps its list of requests across the passes, so the expected count
        // accumulates instead of starting again at 0.
        if (c.requests) ++expected_requests;
        EXPECT_EQ(server.requests().size(), expected_requests) << c.name;
        EXPECT_EQ(r.status, c.requests ? "offlineFallback" : "skippedTtl") << c.name;
        EXPECT_EQ(r.error, c.requests ? std::optional<std::string>("Device catalog server returned HTTP 404 Not Found")
                                      : std::nullopt)
            << c.name;
        // A refused refresh leaves the check time alone: the next call asks again.
        EXPECT_EQ(read_manifest_meta(frames()).last_checked_at_ms,
                  static_cast<uint64_t>(static_cast<int64_t>(now) - c.checked_ago_ms));
    }
    // The limit looks at the record only, with or without a cached catalog; force ignores it.
    store_meta(ManifestMeta{std::nullopt, now - 60'000, std::nullopt, std::nullopt});
    // The record is a minute old, which skipped in the first row above; with force the same age
    // leads to a request.
    EXPECT_EQ(synced(true).status, "offlineFallback");
    EXPECT_EQ(server.requests().size(), expected_requests + 1);
}

TEST_F(CatalogSync, ForceAlwaysAsksAndAnUpdateStoresTheCatalog) {
    store_meta(ManifestMeta{std::nullopt, now - 60'000, std::nullopt, std::nullopt});
    const std::string body = remote();
    server.script({ok_with_tag(body, "\"v2\"")});
    const CatalogSyncResult r = synced(true);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, kManifestTarget);
    EXPECT_EQ(server.requests()[0].user_agent, "Morvane/1.0.5");
    EXPECT_EQ(server.requests()[0].if_none_match, std::nullopt);  // no cached file
    EXPECT_EQ(r.status, "updated");
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.manifest_version, "2026.02.02.0000");
    EXPECT_EQ(r.catalog.source, "cached");
    // The body is stored byte for byte as received, not written anew from the parsed catalog.
    EXPECT_EQ(read_file(frames() / "manifest.json"), body);
    EXPECT_FALSE(std::filesystem::exists(frames() / "manifest.json.part"));
    // An update sets both times to the same moment and keeps the tag with its quotes, ready to be
    // sent back unchanged.
    EXPECT_EQ(read_manifest_meta(frames()), (ManifestMeta{"\"v2\"", now, now, "2026.02.02.0000"}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::to_json(events[0]),
              R"({"manifestVersion":"2026.02.02.0000","updatedAt":"2026-01-01T00:00:00Z","deviceCount":2})");
    // Position 0 means the text begins with this prefix, which pins the order of the members as
    // well as their values.
    EXPECT_EQ(json::to_json(r).find(R"({"status":"updated","manifestVersion":"2026.02.02.0000","error":null,"catalog":{"manifest":)"),
              0u);
}

TEST_F(CatalogSync, NotModifiedTouchesOnlyTheCheckTime) {
    write_file(frames() / "manifest.json", remote("cached-1"));
    // 90,000,000 ms is 25 hours, past the daily limit, so the call below asks without force. The
    // update time 11 is an arbitrary mark that must survive.
    const ManifestMeta before{"W/\"7\"", now - 90'000'000, 11, "cached-1"};
    store_meta(before);
    server.script({Reply(304, {}, "")});
    const CatalogSyncResult r = synced(false);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].if_none_match, std::optional<std::string>("W/\"7\""));
    EXPECT_EQ(r.status, "notModified");
    EXPECT_EQ(r.manifest_version, "cached-1");
    // The expected record is the old one with a single field changed, so a lost tag, version or
    // update time would fail the comparison.
    ManifestMeta after = before;
    after.last_checked_at_ms = now;
    EXPECT_EQ(read_manifest_meta(frames()), after);
    EXPECT_TRUE(events.empty());
}

TEST_F(CatalogSync, FallsBackWithTheReasonAndLeavesEverythingAsItWas) {
    // The filler alone is 4 * 1024 * 1024 = 4,194,304 bytes, and the JSON around it takes the body
    // over the limit. The text is also no catalog, yet the size is the error reported.
    const std::string big = std::string(R"({"schemaVersion":1,"x":")") + std::string(4 * 1024 * 1024, 'a') + "\"}";
    // Complete apart from the schema number, so the refusal can come from that number alone.
    auto schema2 = catalog.json();
    schema2["schemaVersion"] = 2;
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"server error", Reply::status_only(500), "Device catalog server returned HTTP 500 Internal Server Error"},
        {"not found", Reply::status_only(404), "Device catalog server returned HTTP 404 Not Found"},
        {"unknown status", Reply::status_only(599), "Device catalog server returned HTTP 599 <unknown status code>"},
        {"not a catalog", Reply::ok("{\"schemaVersion\":1}"),
         "Invalid remote device catalog JSON: missing field `manifestVersion` at line 1 column 19"},
        {"schema 2", Reply::ok(schema2.dump()), "Remote device catalog schema v2 requires a newer Morvane version"},
        {"oversized body", Reply::ok(big), "Failed reading device catalog response: the body is larger than 4194304 bytes"},
        {"redirect to http", Reply(302, {{"Location", "http://127.0.0.1:1/device-frames/manifest.json"}}, ""),
         "Network error while syncing device catalog: refusing a redirect to a non-HTTPS address"},
    };
    write_file(frames() / "manifest.json", remote("cached-1"));
    // The check is 25 hours old and a failure does not move it, so each pass is due again without
    // force. Were the time stored on failure, the second row would end as "skippedTtl".
    const ManifestMeta before{"t1", now - 90'000'000, 5, "cached-1"};
    store_meta(before);
    for (const Case& c : cases) {
        server.script({c.reply});
        const CatalogSyncResult r = synced(false);
        EXPECT_EQ(r.status, "offlineFallback") << c.name;
        EXPECT_EQ(r.error, std::optional(c.error)) << c.name;
        EXPECT_EQ(r.catalog.source, "cached") << c.name;
        EXPECT_EQ(r.manifest_version, "cached-1") << c.name;
        EXPECT_EQ(read_manifest_meta(frames()), before) << c.name;
        EXPECT_EQ(read_file(frames() / "manifest.json"), remote("cached-1")) << c.name;
    }
    EXPECT_TRUE(events.empty());

    // Without a cached copy the fall-back serves the snapshot.
    std::filesystem::remove(frames() / "manifest.json");
    server.script({Reply::status_only(500)});
    // Still due without force, since none of the failures above renewed the check time.
    const CatalogSyncResult r = synced(false);
    EXPECT_EQ(r.catalog.source, "snapshot");
    EXPECT_EQ(r.manifest_version, catalog.manifest_version);
}

TEST_F(CatalogSync, ABuildWithoutAServiceAsksNothing) {
    MockupHost h = host();
    h.service_base.clear();
    // Forced, so the daily limit cannot be the reason why no request is made. The outcome is a
    // successful result with status "offlineFallback", not an error of the command.
    auto r = sync_mockup_catalog(h, manager, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, "offlineFallback");
    EXPECT_EQ(r->error, std::optional<std::string>("this build has no device-frame host"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CatalogSync, TheTagIsSentOnlyWithACachedCopyAndALostTagIsForgotten) {
    // A stored tag whose catalog file was deleted: an unconditional request stores it again.
    store_meta(ManifestMeta{"\"old\"", std::nullopt, std::nullopt, std::nullopt});
    server.script({Reply::ok(remote("r1"))});
    EXPECT_EQ(synced(false).status, "updated");
    EXPECT_EQ(server.requests().at(0).if_none_match, std::nullopt);
    // The answer had no tag: the stored one is gone, so the next request is unconditional too.
    EXPECT_EQ(read_manifest_meta(frames()).etag, std::nullopt);
    // Force is needed from here on, because the update just made set the check time to now.
    server.script({ok_with_tag(remote("r2"), "\"t2\"")});
    EXPECT_EQ(synced(true).status, "updated");
    // A cached copy exists by now but no tag does, so the request stays unconditional: both are
    // needed for a conditional one.
    EXPECT_EQ(server.requests().at(1).if_none_match, std::nullopt);
    server.script({Reply(304, {}, "")});
    EXPECT_EQ(synced(true).status, "notModified");
    EXPECT_EQ(server.requests().at(2).if_none_match, std::optional<std::string>("\"t2\""));
    // A tag that is not visible ASCII is not kept.
    server.script({ok_with_tag(remote("r3"), "a b")});
    // An unusable tag does not spoil the update. The catalog is stored and the record simply ends
    // up without a tag, replacing "t2".
    EXPECT_EQ(synced(true).status, "updated");
    EXPECT_EQ(read_manifest_meta(frames()).etag, std::nullopt);
}

TEST_F(CatalogSync, KeepsNewerVersionDevicesOnDiskAndPrunesOnlyOldUnreferencedFiles) {
    auto j = catalog.json();
    j["manifestVersion"] = "r1";
    // With the application at 1.0.5, a minimum of 9.0 hides the tablet from the result while the
    // received catalog still names its files.
    j["devices"][1]["minAppVersion"] = "9.0";  // the tablet needs a later application
    put(catalog.silver_frame);
    // At 30 days this is older than the files that are pruned below, so its survival rests on the
    // stored catalog still referring to it.
    set_age(assets() / catalog.silver_frame.file, 30 * 24h);
    write_file(assets() / "gone-old.webp", "1234");
    // Eight days is old enough to be pruned and the one day given to "gone-young.webp" is not. A
    // leftover ".part" file follows the same rule.
    set_age(assets() / "gone-old.webp", 8 * 24h);
    write_file(assets() / "gone-young.webp", "12");
    set_age(assets() / "gone-young.webp", 24h);
    write_file(assets() / "gone.webp.part", "123");
    set_age(assets() / "gone.webp.part", 8 * 24h);
    std::filesystem::create_directories(assets() / "folder");
    // The age is set after the folder is created, as creating it sets a fresh time. Even at 30
    // days a folder is not pruned.
    set_age(assets() / "folder", 30 * 24h);

    server.script({Reply::ok(j.dump())});
    const CatalogSyncResult r = synced(true);
    EXPECT_EQ(r.status, "updated");
    ASSERT_EQ(r.catalog.manifest.devices.size(), 1u);
    EXPECT_EQ(r.catalog.manifest.devices[0].id, "phone");
    ASSERT_EQ(events.size(), 1u);
    // The announced count is that of the filtered catalog, 1, and not the 2 devices in the stored
    // file.
    EXPECT_EQ(events[0].device_count, 1u);
    // The file keeps the device that the result leaves out, so the filter is applied on reading
    // and not on storing.
    EXPECT_NE(read_file(frames() / "manifest.json").find("\"tablet\""), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(assets() / catalog.silver_frame.file));
    EXPECT_FALSE(std::filesystem::exists(assets() / "gone-old.webp"));
    EXPECT_FALSE(std::filesystem::exists(assets() / "gone.webp.part"));
    EXPECT_TRUE(std::filesystem::exists(assets() / "gone-young.webp"));
    EXPECT_TRUE(std::filesystem::exists(assets() / "folder"));
}

TEST_F(CatalogSync, AFailureToStoreIsTheCommandsError) {
    // "manifest.json" cannot be replaced: a folder holds its name.
    std::filesystem::create_directories(frames() / "manifest.json" / "x");
    server.script({Reply::ok(remote())});
    auto r = sync(true);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("cannot replace manifest.json: ")) << r.error();
    EXPECT_TRUE(std::filesystem::exists(frames() / "manifest.json.part"));
    // The record stays empty when the catalog cannot be stored. No check time or tag is kept for a
    // catalog that is not there, and the next unforced call would be due.
    EXPECT_EQ(read_manifest_meta(frames()), ManifestMeta{});
    // The lock was released: the next synchronisation runs.
    std::filesystem::remove_all(frames() / "manifest.json");
    // The ".part" file of the failed attempt is still in place, and the new update has to succeed
    // despite it.
    server.script({Reply::ok(remote())});
    EXPECT_EQ(synced(true).status, "updated");
}

}  // namespace
}  // namespace morvane::mockup
