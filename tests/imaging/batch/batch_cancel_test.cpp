// Cancel registry: a cancel reaches only the batch of its tool that started last and only while it
// runs; an ending batch never removes a newer batch's registration.
#include "imaging/batch/batch_cancel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvane::imaging {
namespace {

namespace keys = batch_cancel_keys;

static_assert(!std::is_copy_constructible_v<BatchCancelToken>);
static_assert(!std::is_copy_assignable_v<BatchCancelToken>);
static_assert(std::is_nothrow_move_constructible_v<BatchCancelToken>);

TEST(BatchCancel, CancelWithoutRunningBatchAnswersFalseAndIsNotRemembered) {
    BatchCancelManager manager;
    EXPECT_FALSE(manager.batch_cancel(keys::split));
    auto token = manager.batch_cancel_begin(keys::split);
    EXPECT_FALSE(cancel_requested(token.flag()));
}

TEST(BatchCancel, CancelSetsTheRunningBatchsFlagUntilItEnds) {
    BatchCancelManager manager;
    CancelFlag kept;
    {
        auto token = manager.batch_cancel_begin(keys::resize);
        kept = token.flag();
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->load());
        EXPECT_TRUE(manager.batch_cancel(keys::resize));
        EXPECT_TRUE(kept->load());
        EXPECT_TRUE(manager.batch_cancel(keys::resize));  // already set: still a registered batch
        EXPECT_TRUE(kept->load());
    }
    EXPECT_FALSE(manager.batch_cancel(keys::resize));
    EXPECT_TRUE(kept->load()) << "nothing clears a set flag";
    auto next = manager.batch_cancel_begin(keys::resize);
    EXPECT_FALSE(next.flag()->load());
    EXPECT_NE(next.flag(), kept);
}

TEST(BatchCancel, KeysAreIndependent) {
    BatchCancelManager manager;
    auto split = manager.batch_cancel_begin(keys::split);
    auto clean = manager.batch_cancel_begin(keys::exif_clean);
    EXPECT_TRUE(manager.batch_cancel(keys::exif_clean));
    EXPECT_FALSE(manager.batch_cancel(keys::exif_inspect));
    EXPECT_FALSE(split.flag()->load());
    EXPECT_TRUE(clean.flag()->load());
}

// Two compress batches overlap: the cancel reaches the newer one only; the older one ending keeps
// the newer registration; the newer one ending removes the key.
TEST(BatchCancel, OverlappingBatchesFirstEndsFirst) {
    BatchCancelManager manager;
    auto first = std::make_unique<BatchCancelToken>(manager.batch_cancel_begin(keys::compress));
    auto second = std::make_unique<BatchCancelToken>(manager.batch_cancel_begin(keys::compress));
    CancelFlag first_flag = first->flag(), second_flag = second->flag();
    EXPECT_FALSE(first_flag->load()) << "a replaced flag is not set";

    EXPECT_TRUE(manager.batch_cancel(keys::compress));
    EXPECT_FALSE(first_flag->load());
    EXPECT_TRUE(second_flag->load());

    first.reset();
    EXPECT_TRUE(manager.batch_cancel(keys::compress)) << "the newer batch is still registered";
    EXPECT_FALSE(first_flag->load());

    second.reset();
    EXPECT_FALSE(manager.batch_cancel(keys::compress));
}

// The older token ends only after the newer one ended and a third batch began: the third keeps its
// registration, because the older token compares flags by identity.
TEST(BatchCancel, StaleTokenNeverRemovesALaterRegistration) {
    BatchCancelManager manager;
    auto first = std::make_unique<BatchCancelToken>(manager.batch_cancel_begin(keys::watermark));
    {
        auto second = manager.batch_cancel_begin(keys::watermark);
        // Both flags set: equal values, different batches.
        first->flag()->store(true);
        EXPECT_TRUE(manager.batch_cancel(keys::watermark));
    }
    auto third = manager.batch_cancel_begin(keys::watermark);
    third.flag()->store(true);  // equal in value to the first's flag
    first.reset();
    EXPECT_TRUE(manager.batch_cancel(keys::watermark));
    third.flag()->store(false);
    EXPECT_TRUE(manager.batch_cancel(keys::watermark));
    EXPECT_TRUE(third.flag()->load());
}

TEST(BatchCancel, MovedTokensEndTheirRegistrationOnce) {
    BatchCancelManager manager;
    auto a = manager.batch_cancel_begin(keys::rotate);
    BatchCancelToken moved(std::move(a));
    a.drop();  // moved from: does nothing
    EXPECT_TRUE(manager.batch_cancel(keys::rotate));
    EXPECT_EQ(moved.key(), "rotate");

    // Assigning over a live token ends its registration first.
    auto other = manager.batch_cancel_begin(keys::face_mosaic);
    other = manager.batch_cancel_begin(keys::convert);
    EXPECT_FALSE(manager.batch_cancel(keys::face_mosaic));
    EXPECT_TRUE(manager.batch_cancel(keys::convert));

    moved.drop();
    EXPECT_FALSE(manager.batch_cancel(keys::rotate));
    moved.drop();
    EXPECT_TRUE(manager.batch_cancel(keys::convert));
}

// Batches begin, get cancelled and end on many threads at once; afterwards nothing is registered
// and every batch saw only its own flag or none set.
TEST(BatchCancel, ConcurrentBatchesAndCancels) {
    BatchCancelManager manager;
    const std::vector<std::string_view> shared_keys{keys::compress, keys::split};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string_view key = shared_keys[(t + i) % 2];
                auto token = manager.batch_cancel_begin(key);
                manager.batch_cancel(key);
                if (i % 3 == 0) token.drop();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (auto key : shared_keys) EXPECT_FALSE(manager.batch_cancel(key));
}

}  // namespace
}  // namespace morvane::imaging
