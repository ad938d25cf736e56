// retry_file_op with an injected rename and sleeper: which errors are retried, the waits between
// attempts, and what is returned; then the real rename once.
#include "imaging/output/file_retry.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plays back one error per attempt (the last one repeats) and records the waits.
struct Script {
    // The list must hold at least one entry, because rename() uses size() - 1 as its last index.
    // The functions handed out by rename() and sleep() capture this object, so it has to outlive
    // them.
    explicit Script(std::vector<std::error_code> r) : results(std::move(r)) {}
    std::vector<std::error_code> results;
    int attempts = 0;
    std::vector<std::chrono::milliseconds> waits;

    RenameFunction rename() {
        return [this](const fs::path&, const fs::path&) {
            // With {denied, denied, missing} the third attempt reads index 2, and further attempts
            // would stay there. A single entry answers every attempt.
            const size_t i = std::min(size_t(attempts), results.size() - 1);
            ++attempts;
            return results[i];
        };
    }
    SleepFunction sleep() {
        // Notes the requested wait and returns at once, so the 750 ms cases take no real time.
        return [this](std::chrono::milliseconds d) { waits.push_back(d); };
    }
    std::chrono::milliseconds waited() const {
        std::chrono::milliseconds total{0};
        for (auto w : waits) total += w;
        return total;
    }
};

std::error_code err(std::errc e) { return std::make_error_code(e); }

TEST(RetryFileOp, Table) {
    // A default error_code has value 0, which stands for success.
    const std::error_code ok{};
    const auto denied = err(std::errc::permission_denied);
    const auto not_permitted = err(std::errc::operation_not_permitted);
    const auto missing = err(std::errc::no_such_file_or_directory);
    struct Case {
        const char* name;
        std::vector<std::error_code> results;
        int attempts;
        std::chrono::milliseconds waited;
        const char* error;  // nullptr: success
    };
    const Case cases[] = {
        {"first try", {ok}, 1, 0ms, nullptr},
        {"denied three times, then done", {denied, denied, denied, ok}, 4, 120ms, nullptr},
        {"EPERM is a lack of permission too", {not_permitted, ok}, 2, 20ms, nullptr},
        {"missing source fails at once", {missing}, 1, 0ms, "No such file or directory"},
        {"another error during the retries ends them", {denied, denied, missing}, 3, 60ms, "No such file or directory"},
        {"denied every time: eight attempts, 750 ms", {denied}, 8, 750ms, "Permission denied"},
        {"success on the last retry", {denied, denied, denied, denied, denied, denied, denied, ok}, 8, 750ms, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh script per case, since attempts and waits add up over its lifetime.
        Script s(c.results);
        // The paths need not exist: the injected rename ignores them.
        const auto r = retry_file_op("from", "to", s.rename(), s.sleep());
        EXPECT_EQ(s.attempts, c.attempts) << c.name;
        EXPECT_EQ(s.waited(), c.waited) << c.name;
        if (c.error == nullptr) {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        } else {
            // Stops the test if the call succeeded, because there would be no error text to
            // compare.
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
}

TEST(RetryFileOp, WaitsInOrder) {
    Script s({err(std::errc::permission_denied)});
    (void)retry_file_op("a", "b", s.rename(), s.sleep());
    // Eight attempts have seven gaps, and no wait follows the last failure. The table checks sums
    // alone, so this is where the order is fixed. Changing one wait means updating the totals
    // there: 20 + 40 + 60 = 120 after three denials, 750 for all seven.
    EXPECT_EQ(s.waits, (std::vector<std::chrono::milliseconds>{20ms, 40ms, 60ms, 80ms, 120ms, 180ms, 250ms}));
}

TEST(RetryFileOp, RealRenameReplacesTheTarget) {
    testing::TempDir dir;
    testing::write_file(dir / "new", {1, 2});
    testing::write_file(dir / "old", {9});
    // Without injected functions the defaults are used, so this touches the real file system. The
    // existing target is replaced, not reported as an error.
    ASSERT_TRUE(retry_file_op(dir / "new", dir / "old"));
    EXPECT_EQ(testing::read_file(dir / "old"), (testing::Bytes{1, 2}));
    EXPECT_FALSE(fs::exists(dir / "new"));

    // The first rename moved "new" away, so the source is now missing.
    const auto missing = retry_file_op(dir / "new", dir / "old");  // fails at once: no waiting
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace morvane::imaging
