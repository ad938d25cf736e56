// The ends of a batch's items that write one file, as a tool that walks its items one after another
// hands them over: which record goes out when, and which records say that a later output replaced
// an earlier one.
#include "imaging/batch/batch_order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::imaging {
namespace {

struct Write {
    std::string input, output;
    bool fails = false;
    bool overwrite = true;
};

struct Wrote {
    std::string output;
    std::vector<std::string> marks;
};

// Every item replaces what is at its output.
const BatchTargets<Write, Wrote> kTargets = output_batch_targets<Write, Wrote>(
    [](Wrote& earlier, Wrote& later, const BatchReplacement& r) {
        earlier.marks.push_back("replaced by " + std::to_string(r.later_index) + " " + r.later_input);
        later.marks.push_back("replaced " + std::to_string(r.earlier_index) + " " + r.earlier_input);
    });

// The output a failed or cancelled item left standing is still the one the next writer replaces:
// its record waits past the failure and is marked by the item that did replace it.
TEST(BatchEnds, AnOutputLeftStandingByAFailedItemIsMarkedByTheOneThatReplacesIt) {
    const std::string x = "/nowhere-morvane/x.png";
    struct Case {
        const char* name;
        std::vector<Write> items;
        std::vector<std::uint64_t> sent;              // the order the records go out in
        std::vector<std::vector<std::string>> marks;  // per item; failed ones have none
    };
    const std::vector<Case> cases = {
        {"a failure between two writers",
         {{"a", x}, {"b", x, true}, {"c", x}},
         {1, 0, 2},
         {{"replaced by 2 c"}, {}, {"replaced 0 a"}}},
        {"two failures between",
         {{"a", x}, {"b", x, true}, {"c", x, true}, {"d", x}},
         {1, 2, 0, 3},
         {{"replaced by 3 d"}, {}, {}, {"replaced 0 a"}}},
        {"a failure as the last item", {{"a", x}, {"b", x, true}}, {0, 1}, {{}, {}}},
        {"a failure, then an item in place builds on what stands",
         {{"a", x}, {"b", x, true}, {x, x}},
         {0, 1, 2},
         {{}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchEnds<Write, Wrote> ends(c.items, kTargets);
        std::vector<BatchItem<Wrote>> sent;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            BatchItem<Wrote> item;
            item.index = i;
            item.input = c.items[i].input;
            if (c.items[i].fails) item.error = "failed";
            else item.outcome = Wrote{c.items[i].output, {}};
            ends.end(std::move(item), [&](BatchItem<Wrote>&& record) { sent.push_back(std::move(record)); });
        }
        ASSERT_EQ(sent.size(), c.items.size());
        std::vector<std::uint64_t> order;
        for (const BatchItem<Wrote>& record : sent) {
            order.push_back(record.index);
            EXPECT_EQ(record.outcome ? record.outcome->marks : std::vector<std::string>{}, c.marks[record.index])
                << record.index;
        }
        EXPECT_EQ(order, c.sent);
    }
}

}  // namespace
}  // namespace morvane::imaging
