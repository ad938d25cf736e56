// Device asset downloads and their preparation against the loopback HTTPS server: the name rule,
// the refusals made before any request, verification, one download per file at a time, abandoned
// and failed downloads, and the three pictures of a variant fetched side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/tools/mockup_preparation.hpp"
#include "mockup/asset_download.hpp"
#include "server_fixture.hpp"

namespace morvane::mockup {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::Reply;
using testing::ServerFixture;
using testing::sha256_hex;
using testing::TestAsset;
using testing::write_file;

TEST(AssetFileName, AcceptsOnlyOnePlainWebpComponent) {
    // Surrounding spaces are trimmed before the name joins the folder, so " x.webp " becomes
    // /assets/x.webp. A bare extension and names outside ASCII are accepted.
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"a_frame.webp", "/assets/a_frame.webp"}, {" x.webp ", "/assets/x.webp"}, {".webp", "/assets/.webp"},
        {"caf\xC3\xA9.webp", "/assets/caf\xC3\xA9.webp"}};
    for (const auto& [name, path] : accepted) {
        auto checked = check_asset_file_name("/assets", name);
        ASSERT_TRUE(checked.has_value()) << name;
        EXPECT_EQ(checked->string(), path);
    }
    // The extension is matched by exact case, and backslashes and drive prefixes are refused even
    // where the platform would take them as ordinary characters. The explicit length of 7 keeps
    // the embedded zero byte and what follows it in the string.
    for (const std::string& name : std::vector<std::string>{"x.WEBP", "x.png", "sub/x.webp", "..\\x.webp", "C:x.webp", "..", ".", "/x.webp",
                                   std::string("x\0.webp", 7), "", "   "}) {
        auto checked = check_asset_file_name("/assets", name);
        ASSERT_FALSE(checked.has_value()) << name;
        // The message quotes the name as it was given, before trimming, so the blank name still
        // shows its three spaces.
        EXPECT_EQ(checked.error(), "invalid device frame asset filename: " + name);
    }
}

// Extra slashes at the end of the base collapse to one. Unlike the stored file name, the name in
// the address keeps its spaces, as %20. The characters # and ? must be encoded or they would start
// a fragment or a query, and % becomes %25, so a literal %2F in a name cannot turn into a slash
// when the server decodes it once.
TEST(AssetUrl, OneSlashAndTheNamePercentEncoded) {
    EXPECT_EQ(asset_url("https://h/device-frames/assets///", "a_frame.webp"), "https://h/device-frames/assets/a_frame.webp");
    EXPECT_EQ(asset_url("https://h/a", " x#?.webp "), "https://h/a/%20x%23%3F.webp%20");
    EXPECT_EQ(asset_url("https://h/a", "..%2F\xC3\xA9~.webp"), "https://h/a/..%252F%C3%A9~.webp");
}

// Supplies one asset and the shortest way to download it. A test changes a copy of the reference,
// or the base address, to bring about a single refusal, and reads the server's request list to
// tell whether the network was used.
class AssetDownload : public ServerFixture {
protected:
    // Shared by the downloads of a test, including concurrent ones: the locks that let one
    // download per file run at a time live in here, so separate managers would not wait for each
    // other.
    MockupManager manager;
    TestAsset asset{"a1_frame.webp", testing::pattern_bytes(70000, 9)};

    // Digest and size come from the content itself, so an unchanged reference matches what the
    // server sends when it is given that content.
    AssetRef ref() const { return AssetRef{asset.file, sha256_hex(asset.content), asset.content.size()}; }
    std::string base() const { return catalog.base_url; }
    // A null stop flag means the download cannot be abandoned from the test. Where a flag is
    // passed, it must outlive the call.
    std::expected<DownloadedAsset, std::string> download(const AssetRef& r, const std::atomic<bool>* stop = nullptr) {
        return download_device_asset(manager, base(), assets(), r, host().network, stop);
    }
    std::expected<DownloadedAsset, std::string> download_from(std::string_view base_url, const AssetRef& r) {
        return download_device_asset(manager, base_url, assets(), r, host().network);
    }
};

TEST_F(AssetDownload, StoresTheVerifiedFileOnceAndUsesItAfterwards) {
    server.route(asset_target(asset.file), {Reply::ok(asset.content)});
    AssetRef shouting = ref();
    // Two leading spaces plus one placeholder for each digit; the loop then fills the placeholders
    // from index 2 with the upper-case digest. The download must therefore accept a digest with
    // surrounding blanks and in either case.
    shouting.sha256 = "  " + std::string(shouting.sha256.size(), ' ');
    for (size_t i = 0; i < ref().sha256.size(); ++i) shouting.sha256[i + 2] = static_cast<char>(std::toupper(ref().sha256[i]));
    auto first = download(shouting);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_FALSE(first->cached);
    EXPECT_EQ(first->path, assets() / asset.file);
    EXPECT_EQ(read_file(first->path), asset.content);
    // The body is collected in a .part file beside the target, which must be gone once the
    // finished file is in place.
    EXPECT_FALSE(std::filesystem::exists(assets() / (asset.file + ".part")));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, asset_target(asset.file));
    EXPECT_EQ(server.requests()[0].user_agent, "Morvane/1.0.5");

    // The plain lower-case reference finds the file stored through the padded one, and the request
    // count stays at 1.
    auto second = download(ref());
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->cached);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AssetDownload, APresentFileOfTheRightLengthIsUsedAsItIs) {
    // The content is wrong but the length is right. Being used as cached shows that a file already
    // present is judged by its length, without computing the digest again.
    write_file(assets() / asset.file, std::string(asset.content.size(), 'x'));
    auto got = download(ref());
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->cached);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AssetDownload, RefusesBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::string base;
        AssetRef ref;
        std::string error;
    };
    const AssetRef good = ref();
    // Each row breaks one thing in an otherwise good call. A digest made of blanks counts as
    // missing, just like a size of 0. The bad name gives the name check's own message, without the
    // "Failed downloading" start of the others.
    const std::vector<Case> cases = {
        {"no host", "", good, "Failed downloading device asset a1_frame.webp: this build has no device-frame host"},
        {"plain http", "http://127.0.0.1:1/a", good,
         "Failed downloading device asset a1_frame.webp: the device-frame address is not HTTPS: http://127.0.0.1:1/a"},
        {"no digest", base(), AssetRef{good.file, " \t", good.size_bytes},
         "Failed downloading device asset a1_frame.webp: the catalog gives no SHA-256 digest or size for it, and "
         "unverified files are not used"},
        {"size 0", base(), AssetRef{good.file, good.sha256, 0},
         "Failed downloading device asset a1_frame.webp: the catalog gives no SHA-256 digest or size for it, and "
         "unverified files are not used"},
        {"bad name", base(), AssetRef{"..\\a.webp", good.sha256, good.size_bytes},
         "invalid device frame asset filename: ..\\a.webp"},
    };
    for (const Case& c : cases) {
        auto got = download_from(c.base, c.ref);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
    // Even the folder is not created, so the refusals must come before any preparation of the
    // disk.
    EXPECT_FALSE(std::filesystem::exists(assets()));
}

TEST_F(AssetDownload, RefusedAnswersLeaveNoFile) {
    // Same length as the real content, so it passes the length checks and only the digest can
    // refuse it.
    const std::string wrong = testing::pattern_bytes(asset.content.size(), 77);
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
    };
    // The length is checked in both directions before the digest matters: 70005 bytes are too many
    // and 1000 too few for the catalog's 70000. A 304 counts as a failure like a 404, and the
    // redirect is refused for its scheme.
    const std::vector<Case> cases = {
        {"not found", Reply::status_only(404), "Failed downloading device asset a1_frame.webp (HTTP 404 Not Found)"},
        {"not modified", Reply(304, {}, ""), "Failed downloading device asset a1_frame.webp (HTTP 304 Not Modified)"},
        {"unknown status", Reply::status_only(299 + 300), "Failed downloading device asset a1_frame.webp (HTTP 599 <unknown status code>)"},
        {"other content", Reply::ok(wrong),
         "SHA-256 verification failed for a1_frame.webp (expected " + sha256_hex(asset.content) + ", got " +
             sha256_hex(wrong) + ")"},
        {"longer body", Reply::ok(asset.content + "extra"),
         "Failed downloading device asset a1_frame.webp: the server sent more than the catalog's 70000 bytes"},
        {"shorter body", Reply::ok(asset.content.substr(0, 1000)),
         "Failed downloading device asset a1_frame.webp: the server sent 1000 bytes, the catalog gives 70000"},
        {"redirect to http", Reply(302, {{"Location", "http://127.0.0.1:1/x.webp"}}, ""),
         "Failed downloading device asset a1_frame.webp: refusing a redirect to a non-HTTPS address"},
    };
    for (const Case& c : cases) {
        server.route(asset_target(asset.file), {c.reply});
        auto got = download(ref());
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(assets() / asset.file)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(assets() / (asset.file + ".part"))) << c.name;
    }
    // A body whose length matches the digest's file but not the catalog's: refused (it would never
    // count as present), then a later request starts again from scratch.
    AssetRef longer = ref();
    // The digest still matches, so the wrong size of 70001 is the sole reason for the refusal.
    longer.size_bytes += 1;
    server.route(asset_target(asset.file), {Reply::ok(asset.content), Reply::ok(asset.content)});
    auto refused = download(longer);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Failed downloading device asset a1_frame.webp: the server sent 70000 bytes, the catalog gives 70001");
    // The second reply in the route serves this call. It succeeds because the refused download
    // left nothing behind that could be taken for the file.
    EXPECT_TRUE(download(ref()).has_value());

    // 206 is a success like 200; the digest decides.
    std::filesystem::remove(assets() / asset.file);
    // The stored file had to be removed first, otherwise it would be used as cached and the 206
    // would never be requested.
    server.route(asset_target(asset.file), {Reply(206, {}, asset.content)});
    EXPECT_TRUE(download(ref()).has_value());
}

TEST_F(AssetDownload, AnInterruptedBodyDeletesItsTemporaryFile) {
    Reply broken = Reply::ok(asset.content);
    // The connection breaks after 30000 of the 70000 bytes. That is reported as an interruption,
    // unlike a complete answer that is merely too short.
    broken.break_after = 30000;
    server.route(asset_target(asset.file), {broken});
    auto got = download(ref());
    ASSERT_FALSE(got.has_value());
    // Only the fixed start is compared, because the rest describes the network error itself.
    EXPECT_TRUE(got.error().starts_with("Network interrupted while downloading a1_frame.webp: ")) << got.error();
    EXPECT_FALSE(std::filesystem::exists(assets() / (asset.file + ".part")));
    EXPECT_FALSE(std::filesystem::exists(assets() / asset.file));
}

TEST_F(AssetDownload, ANameWithSpacesIsStoredTrimmedAndAskedForAsGiven) {
    AssetRef spaced = ref();
    spaced.file = " " + asset.file + " ";
    Reply slow = Reply::ok(asset.content);
    slow.stall_after = 100;
    // The first request gets the reply that stalls after 100 bytes, the second the whole content.
    // The route uses the encoded spaces because the address is built from the name as given.
    server.route("/device-frames/assets/%20a1_frame.webp%20", {slow, Reply::ok(asset.content)});
    std::atomic<bool> stop{false};
    // The download needs its own thread, since this one has to raise the stop flag while the body
    // is stalled.
    auto abandoned = std::async(std::launch::async, [&] { return download(spaced, &stop); });
    ASSERT_TRUE(server.wait_for_requests(1));
    // The temporary file carries the name as given.
    const auto part = assets() / (spaced.file + ".part");
    // The request reaching the server does not mean the temporary file exists yet. Waiting up to
    // 200 times 10 ms, about 2 seconds, before stopping keeps the later check for that file from
    // depending on timing.
    for (int i = 0; i < 200 && !std::filesystem::exists(part); ++i) std::this_thread::sleep_for(10ms);
    stop = true;
    auto got = abandoned.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), kAbandonedText);
    // Abandoned: the temporary file is left as it stands and the file's lock is free again.
    EXPECT_TRUE(std::filesystem::exists(part));
    auto lock = manager.asset_locks.lock_for(spaced.file);
    ASSERT_TRUE(lock.has_value());
    // Taking the lock without waiting proves that the abandoned download released it. It must be
    // unlocked again before the next download, which needs the same lock.
    EXPECT_TRUE((*lock)->try_lock());
    (*lock)->unlock();

    // The leftover temporary file must not get in the way: the new download completes, stores the
    // file under its trimmed name and leaves no .part file.
    auto again = download(spaced);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->path, assets() / asset.file);
    EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(AssetDownload, ConcurrentRequestsForOneFileSendOneRequest) {
    Reply slow = Reply::ok(asset.content);
    // Slows the first transfer so that the second call is likely to arrive while it is still
    // running.
    slow.piece_delay = 20ms;
    server.route(asset_target(asset.file), {slow});
    auto a = std::async(std::launch::async, [&] { return download(ref()); });
    // Once the request has been seen, the first call is the one downloading, so the roles are
    // settled before the second starts. The second then waits for the file's lock, finds the
    // finished file and reports it as cached.
    ASSERT_TRUE(server.wait_for_requests(1));
    auto b = std::async(std::launch::async, [&] { return download(ref()); });
    auto first = a.get();
    auto second = b.get();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(first->cached);
    EXPECT_TRUE(second->cached);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AssetDownload, WhenTheFirstOfTwoFailsTheSecondDownloadsItself) {
    Reply slow_fail = Reply::status_only(500);
    slow_fail.piece_delay = 50ms;  // keeps the lock a little while
    // Two replies for two requests: the failure goes to the first call and the content to the
    // second.
    server.route(asset_target(asset.file), {slow_fail, Reply::ok(asset.content)});
    auto a = std::async(std::launch::async, [&] { return download(ref()); });
    ASSERT_TRUE(server.wait_for_requests(1));
    auto b = std::async(std::launch::async, [&] { return download(ref()); });
    auto first = a.get();
    auto second = b.get();
    EXPECT_FALSE(first.has_value());
    ASSERT_TRUE(second.has_value()) << second.error();
    // Waiting for another call does not mean sharing its result. After the failure the second call
    // finds no file, so it sends its own request and reports a fresh download.
    EXPECT_FALSE(second->cached);
    EXPECT_EQ(server.requests().size(), 2u);
}

// --- Preparation of a variant and of a request's devices ---------------------------------------------

class Preparation : public ServerFixture {
protected:
    // Kept across the calls of one test, so a repeated preparation runs with the same locks as the
    // first.
    MockupManager manager;

    void route(const TestAsset& a) { server.route(asset_target(a.file), {Reply::ok(a.content)}); }
    // Prepares one variant against the test host. With thumb_only set, just the thumbnail may be
    // fetched; the frame and mask are reported if they happen to be present.
    std::expected<EnsureDeviceAssetsResult, std::string> ensure(const std::string& device, const std::string& variant,
                                                                bool thumb_only) {
        return ensure_variant_assets(host(), manager, device, variant, thumb_only);
    }
    std::string path_of(const TestAsset& a) const { return (assets() / a.file).string(); }
};

TEST_F(Preparation, ThumbnailOnlyReportsTheOtherPicturesWithoutFetchingThem) {
    // The frame is on disk, the thumbnail can be fetched and the mask is neither, which gives each
    // picture a different outcome in one result.
    put(catalog.black_frame);
    route(catalog.black_thumb);
    auto r = ensure("phone", "black", true);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->device_id, "phone");
    EXPECT_EQ(r->variant_id, "black");
    EXPECT_EQ(r->frame_path, std::optional(path_of(catalog.black_frame)));
    // A missing mask is reported as absent, not as an error, because it was not asked for.
    EXPECT_EQ(r->mask_path, std::nullopt);
    EXPECT_EQ(r->thumb_path, std::optional(path_of(catalog.black_thumb)));
    // The flag covers the pictures that were asked for: the thumbnail had to be fetched, so the
    // frame already on disk does not make the result cached.
    EXPECT_FALSE(r->cached);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, asset_target(catalog.black_thumb.file));

    // The thumbnail present: cached, even with the mask still missing.
    auto again = ensure("phone", "black", true);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->cached);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Preparation, AllThreePicturesOnlyTheMissingOneFetched) {
    put(catalog.white_frame);
    put(catalog.white_thumb);
    route(catalog.phone_mask);
    auto r = ensure("phone", "white", false);
    ASSERT_TRUE(r.has_value()) << r.error();
    // One fetched picture out of three is enough to make the whole result uncached; the second
    // call finds all three and reports the opposite.
    EXPECT_FALSE(r->cached);
    EXPECT_EQ(r->frame_path, std::optional(path_of(catalog.white_frame)));
    EXPECT_EQ(r->mask_path, std::optional(path_of(catalog.phone_mask)));
    EXPECT_EQ(r->thumb_path, std::optional(path_of(catalog.white_thumb)));
    EXPECT_EQ(server.requests().size(), 1u);

    auto again = ensure("phone", "white", false);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->cached);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Preparation, UnknownDevicesAndVariantsAreReportedBeforeAnythingHappens) {
    auto device = ensure("watch", "black", false);
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error(), "Unknown device id: watch");
    // Ids are compared by exact case, so "Black" does not find the variant "black".
    auto variant = ensure("phone", "Black", false);
    ASSERT_FALSE(variant.has_value());
    EXPECT_EQ(variant.error(), "Unknown variant 'Black' for device 'phone'");
    EXPECT_TRUE(server.requests().empty());
    // The lookup in the catalog comes before any folder is created, so a mistyped id leaves the
    // disk untouched.
    EXPECT_FALSE(std::filesystem::exists(frames()));
}

TEST_F(Preparation, ASiblingFailureStopsTheOtherDownloads) {
    Reply stalled_mask = Reply::ok(catalog.silver_mask.content);
    // Both siblings send part of their body and then hang, so they cannot finish by themselves
    // while the frame fails.
    stalled_mask.stall_after = 1000;
    Reply stalled_thumb = Reply::ok(catalog.silver_thumb.content);
    stalled_thumb.stall_after = 100;
    server.route(asset_target(catalog.silver_mask.file), {stalled_mask});
    server.route(asset_target(catalog.silver_thumb.file), {stalled_thumb});
    server.route(asset_target(catalog.silver_frame.file), {Reply::status_only(404)});
    // A steady clock is used because a change of the system time would distort the measured wait.
    const auto started = std::chrono::steady_clock::now();
    auto r = ensure("tablet", "silver", false);
    ASSERT_FALSE(r.has_value());
    // The caller must see the failure that started it all, not the abandoned text of the siblings
    // stopped because of it.
    EXPECT_EQ(r.error(), "Failed downloading device asset s1_frame.webp (HTTP 404 Not Found)");
    // The stalled siblings were stopped, not waited out (their limit is 30 s).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(std::filesystem::exists(assets() / catalog.silver_mask.file));
    EXPECT_FALSE(std::filesystem::exists(assets() / catalog.silver_thumb.file));
}

TEST_F(Preparation, ARequestsDevicesArePreparedOncePerVariant) {
    using Selections = std::vector<std::optional<VariantSelection>>;
    // Drawn shells only: an empty map without looking at the folder or the catalog.
    MockupHost no_folder = host();
    // Both the folder and the catalog are made unusable, so success here shows that neither was
    // consulted when no selection names a device.
    no_folder.data_dir = []() -> std::expected<std::filesystem::path, std::string> { return std::unexpected(std::string("x")); };
    no_folder.snapshot = "not a catalog";
    const Selections shells{std::nullopt, std::nullopt};
    auto none = ensure_device_assets(no_folder, manager, shells);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    for (const TestAsset* a : {&catalog.black_frame, &catalog.phone_mask, &catalog.black_thumb}) route(*a);
    // Three equal selections and one drawn shell must give a single map entry and 3 requests, one
    // for each picture, not 9.
    const Selections same{VariantSelection{"phone", "black"}, std::nullopt, VariantSelection{"phone", "black"},
                          VariantSelection{"phone", "black"}};
    auto map = ensure_device_assets(host(), manager, same);
    ASSERT_TRUE(map.has_value()) << map.error();
    ASSERT_EQ(map->size(), 1u);
    // The map is keyed by device id and variant id together, so two variants of one device would
    // get separate entries.
    const PreparedRasterDevice& d = map->at({"phone", "black"});
    EXPECT_EQ(d.frame_path, assets() / catalog.black_frame.file);
    EXPECT_EQ(d.mask_path, assets() / catalog.phone_mask.file);
    EXPECT_EQ(d.variant.id, "black");
    EXPECT_EQ(server.requests().size(), 3u);

    // One unknown variant fails the whole call, even though the other selection is known and its
    // files are already on disk; the caller gets the error instead of a partial map.
    const Selections unknown{VariantSelection{"phone", "black"}, VariantSelection{"phone", "red"}};
    auto failed = ensure_device_assets(host(), manager, unknown);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Unknown variant 'red' for device 'phone'");
}

}  // namespace
}  // namespace morvane::mockup
