// The batch slot under both rules: who holds it, which flags a new batch or a cancel sets, that an
// older guard never frees a newer batch's hold, moves, and the poisoned slot's answers.
#include "imaging/batch/batch_slot.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace morvane::imaging {
namespace {

constexpr BatchSlotTexts kTexts{"tool lock poisoned", "A tool batch is already running"};

TEST(BatchSlot, NewerBatchTakesOverAndTheOlderGuardLeavesItsHold) {
    BatchSlot slot(BatchSlotRule::NewerTakesOver, kTexts);
    EXPECT_FALSE(slot.running());
    EXPECT_EQ(slot.cancel(), false);

    auto first = slot.begin();
    ASSERT_TRUE(first) << first.error();
    const CancelFlag first_flag = first->flag();
    EXPECT_TRUE(slot.running());
    EXPECT_FALSE(cancel_requested(first_flag));

    auto second = slot.begin();
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(cancel_requested(first_flag)) << "the running batch is told to stop";
    EXPECT_FALSE(cancel_requested(second->flag()));
    EXPECT_NE(first_flag, second->flag());

    first = std::unexpected(std::string("ended"));  // the older guard ends: the newer keeps the slot
    EXPECT_TRUE(slot.running());
    EXPECT_EQ(slot.cancel(), true);
    EXPECT_TRUE(cancel_requested(second->flag()));
    EXPECT_TRUE(slot.running()) << "a cancelled batch holds the slot until its guard ends";

    const CancelFlag second_flag = second->flag();
    second->drop();
    EXPECT_FALSE(slot.running());
    EXPECT_EQ(slot.cancel(), false);
    EXPECT_TRUE(cancel_requested(second_flag)) << "the flag outlives the guard with its value";
}

TEST(BatchSlot, OneAtATimeRefusesASecondBatchUntilTheFirstEnds) {
    BatchSlot slot(BatchSlotRule::OneAtATime, kTexts);
    auto first = slot.begin();
    ASSERT_TRUE(first) << first.error();
    auto refused = slot.begin();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "A tool batch is already running");
    EXPECT_FALSE(cancel_requested(first->flag())) << "a refused batch stops nothing";

    first->drop();
    first->drop();  // a second end does nothing
    auto next = slot.begin();
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(cancel_requested(next->flag()));
}

TEST(BatchSlot, AMovedGuardEndsTheHoldOnce) {
    BatchSlot slot(BatchSlotRule::OneAtATime, kTexts);
    std::optional<BatchSlotGuard> kept;
    {
        auto begun = slot.begin();
        ASSERT_TRUE(begun);
        kept.emplace(std::move(*begun));
    }  // the moved-from guard ended here without freeing the slot
    EXPECT_TRUE(slot.running());

    BatchSlot second(BatchSlotRule::NewerTakesOver, kTexts);
    auto replacement = second.begin();
    ASSERT_TRUE(replacement);
    *kept = std::move(*replacement);  // assigning over a guard ends its own hold first
    EXPECT_FALSE(slot.running());
    EXPECT_TRUE(second.running());
    kept.reset();
    EXPECT_FALSE(second.running());
}

TEST(BatchSlot, APoisonedSlotAnswersItsTextAndIsLeftAlone) {
    for (const BatchSlotRule rule : {BatchSlotRule::NewerTakesOver, BatchSlotRule::OneAtATime}) {
        BatchSlot slot(rule, kTexts);
        auto held = slot.begin();
        ASSERT_TRUE(held);
        slot.poison_for_testing();
        EXPECT_FALSE(slot.running());
        auto begun = slot.begin();
        ASSERT_FALSE(begun);
        EXPECT_EQ(begun.error(), "tool lock poisoned");
        auto cancelled = slot.cancel();
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error(), "tool lock poisoned");
        held->drop();
        EXPECT_FALSE(cancel_requested(held->flag()));
        EXPECT_FALSE(slot.begin());
    }
}

}  // namespace
}  // namespace morvane::imaging
