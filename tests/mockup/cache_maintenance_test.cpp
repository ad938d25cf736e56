// Clearing the device-frame cache and opening its folder: what is removed and counted, what stays
// (folders, referenced pictures, downloads in progress), and the file manager's start.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/tools/mockup_maintenance.hpp"
#include "mockup_fixture.hpp"

namespace morvane::mockup {
namespace {

using namespace std::chrono_literals;
using testing::MockupFixture;
using testing::set_age;
using testing::write_file;

// Each test gets its own manager and works on files under assets(). Results are compared as three
// numbers: the bytes freed, the files removed, and the bytes of the files that stayed.
class CacheMaintenance : public MockupFixture {
protected:
    MockupManager manager;
    // A failed clear is recorded as a test failure and gives a zero result, so the caller's
    // comparison still runs without reading a value that is not there.
    CacheClearResult clear(bool unused_only) {
        auto r = mockup_clear_cache(host(), manager, unused_only);
        EXPECT_TRUE(r.has_value()) << r.error();
        return r.value_or(CacheClearResult{});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(assets() / name); }
};

TEST_F(CacheMaintenance, ClearingEverythingRemovesTheFilesAndKeepsFolders) {
    write_file(assets() / "a.webp", std::string(100, 'a'));
    write_file(assets() / "b.webp", std::string(200, 'b'));
    write_file(assets() / "c.bin", std::string(300, 'c'));
    write_file(assets() / "sub" / "inner.webp", std::string(50, 'd'));
    write_file(frames() / "manifest.json", "{}");
    // Filled first so that the size of 0 checked after the clear shows it emptied the cache in
    // memory too.
    manager.frame_cache.insert({{"", "phone/black", std::nullopt}, {"", "phone/mask", std::nullopt}}, nullptr);
    // 100 + 200 + 300 bytes in three files. The 50 bytes inside "sub" count neither as freed nor
    // as kept, and the manifest lies outside the assets folder.
    EXPECT_EQ(clear(false), (CacheClearResult{600, 3, 0}));
    EXPECT_TRUE(std::filesystem::exists(assets() / "sub" / "inner.webp"));
    EXPECT_TRUE(std::filesystem::exists(frames() / "manifest.json"));
    EXPECT_EQ(manager.frame_cache.size(), 0u);
    // Nothing there: nothing to do, no error.
    std::filesystem::remove_all(frames());
    // A clear must not create the missing folder on its way, which the next check confirms.
    EXPECT_EQ(clear(false), (CacheClearResult{0, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists(frames()));
}

TEST_F(CacheMaintenance, ClearingNeverWaitsForADownloadAndLeavesItsFiles) {
    put(catalog.black_frame);
    write_file(assets() / (catalog.black_frame.file + ".part"), "12345");
    write_file(assets() / "other.webp", "123");
    // The lock goes by the picture's own name, yet it also has to protect the ".part" file beside
    // it.
    auto lock = manager.asset_locks.lock_for(catalog.black_frame.file);
    ASSERT_TRUE(lock.has_value());
    // A download holds the file's lock on its own thread.
    std::promise<void> taken, finish;
    // The thread uses both promises by reference, so it has to be joined before they go out of
    // scope. Only EXPECT checks stand in between: an ASSERT would return early and destroy a
    // running std::thread, which ends the program.
    std::thread download([&, mutex = *lock] {
        std::lock_guard held(*mutex);
        taken.set_value();
        finish.get_future().wait();
    });
    // Without this wait the clear could run before the lock is taken and remove the ".part" file.
    taken.get_future().wait();
    // Runs while the other thread still holds the lock, so a clear that waited for it would hang
    // here. The 3 bytes of other.webp go; the picture and its 5-byte partial file count as kept.
    EXPECT_EQ(clear(false), (CacheClearResult{3, 1, catalog.black_frame.content.size() + 5}));
    EXPECT_EQ(clear(true), (CacheClearResult{0, 0, catalog.black_frame.content.size() + 5}));
    finish.set_value();
    download.join();
    // Once the download is over its leftover goes like any unreferenced file.
    EXPECT_EQ(clear(true), (CacheClearResult{5, 1, catalog.black_frame.content.size()}));
}

TEST_F(CacheMaintenance, UnusedOnlyKeepsWhatTheCurrentCatalogNames) {
    put(catalog.black_frame);
    // Age is no reason to remove a picture the catalog names, even after 400 days.
    set_age(assets() / catalog.black_frame.file, 400 * 24h);
    write_file(assets() / "fresh-unreferenced.webp", "1234");
    // Only a minute old and still removed: this clear has no age limit, unlike the pruning tested
    // below.
    set_age(assets() / "fresh-unreferenced.webp", 1min);
    // A name that differs from a reference only in letter case is not that reference.
    write_file(assets() / "B1_FRAME.webp", "12");
    // Devices the cached catalog lists but the snapshot does not: with no cached catalog they go.
    write_file(assets() / "cached-only.webp", "1");
    std::filesystem::create_directories(assets() / "folder");
    // 4 + 2 + 1 bytes in three files; the folder is not counted.
    EXPECT_EQ(clear(true), (CacheClearResult{7, 3, catalog.black_frame.content.size()}));
    EXPECT_TRUE(exists(catalog.black_frame.file));
    EXPECT_TRUE(exists("folder"));

    // The cached catalog decides when there is one; devices it hides from this version do not count.
    auto cached = catalog.json();
    // Hiding the first device takes away the reference to the black frame, so it is the one file
    // removed below.
    cached["devices"][0]["minAppVersion"] = "2.0";
    write_file(frames() / "manifest.json", cached.dump());
    put(catalog.silver_frame);
    EXPECT_EQ(clear(true), (CacheClearResult{catalog.black_frame.content.size(), 1, catalog.silver_frame.content.size()}));
    EXPECT_TRUE(exists(catalog.silver_frame.file));
}

TEST_F(CacheMaintenance, PruningByAgeCountsFromTheLastWrite) {
    write_file(assets() / "seven.webp", "1");
    set_age(assets() / "seven.webp", 7 * 24h);
    write_file(assets() / "six.webp", "22");
    set_age(assets() / "six.webp", 6 * 24h);
    write_file(assets() / "future.webp", "333");
    // A write time in the future gives a negative age, which must not be taken for a very large
    // one.
    std::filesystem::last_write_time(assets() / "future.webp", std::filesystem::file_time_type::clock::now() + 48h);
    // The byte FF never occurs in UTF-8. The file is old and unreferenced, yet a name that is not
    // valid text is left alone.
    write_file(assets() / "bad-\xFF.webp", "4444");
    set_age(assets() / "bad-\xFF.webp", 30 * 24h);
    put(catalog.white_thumb);
    set_age(assets() / catalog.white_thumb.file, 30 * 24h);
    std::filesystem::create_symlink(assets() / "six.webp", assets() / "link.webp");

    auto loaded = load_mockup_manifest(frames(), snapshot_text);
    ASSERT_TRUE(loaded.has_value());
    // 604,800 seconds are 7 x 24 x 3600. The seven-day file has passed that by the time this runs,
    // and its single byte is the whole result.
    const PruneCounts counts = prune_unreferenced_assets(frames(), loaded->manifest, std::chrono::seconds(604'800));
    EXPECT_EQ(counts.removed_files, 1u);
    EXPECT_EQ(counts.freed_bytes, 1u);
    EXPECT_FALSE(exists("seven.webp"));
    for (const char* kept : {"six.webp", "future.webp", "bad-\xFF.webp", "w1_thumb.webp"}) EXPECT_TRUE(exists(kept)) << kept;
    EXPECT_TRUE(std::filesystem::is_symlink(assets() / "link.webp"));
    // A missing folder prunes nothing.
    EXPECT_EQ(prune_unreferenced_assets(data / "none", loaded->manifest, std::chrono::seconds(0)).removed_files, 0u);
}

TEST_F(CacheMaintenance, OpeningTheFolderCreatesItAndStartsTheFileManager) {
    auto path = mockup_open_cache_dir(host());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, frames().string());
    EXPECT_TRUE(std::filesystem::is_directory(frames()));
    EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"xdg-open", frames().string()}}));

    MockupHost failing = host();
    // Only the starter is replaced. The folder exists by now, so the refusal can come from nothing
    // else.
    failing.spawn_detached = [](const std::vector<std::string>&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("No such file or directory (os error 2)"));
    };
    auto refused = mockup_open_cache_dir(failing);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "cannot open File Explorer: No such file or directory (os error 2)");

    // A regular file under the folder's name makes creating the directory fail.
    write_file(data / "blocked" / "device-frames", "a file in the way");
    MockupHost blocked = host();
    blocked.data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return data / "blocked"; };
    auto not_made = mockup_open_cache_dir(blocked);
    ASSERT_FALSE(not_made.has_value());
    // Only the fixed beginning is compared; what follows it is left open.
    EXPECT_TRUE(not_made.error().starts_with("cannot create device-frames directory: ")) << not_made.error();
}

}  // namespace
}  // namespace morvane::mockup
