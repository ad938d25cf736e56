// Events: the record of name and payload text, the name check the shell applies, and dropping a
// failed emit without disturbing the job.
#include <gtest/gtest.h>

#include "json/events.hpp"
#include "sample_records.hpp"

namespace morvane::json_samples {
namespace {

using json::EventRecord;

// The payload must be exactly what to_json writes for the record, with no wrapper around it.
TEST(Events, PayloadIsTheRecordsJsonText) {
    const CompressBatchItem item{1, "a.png", std::nullopt, "boom", false};
    auto event = json::build_event("morvane://compress-progress", item);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, (EventRecord{"morvane://compress-progress", json::to_json(item)}));
}

TEST(Events, NameCheck) {
    EXPECT_TRUE(json::is_valid_event_name("morvane://model-download-progress"));
    // One name with every accepted kind of character: both letter cases, a digit and the four
    // punctuation marks.
    EXPECT_TRUE(json::is_valid_event_name("a_B-9/:"));
    EXPECT_FALSE(json::is_valid_event_name("morvane://compress progress"));
    EXPECT_FALSE(json::is_valid_event_name("morvane://compress.progress"));
    // The two bytes of a UTF-8 accented letter are refused, so "letters" means ASCII letters only.
    EXPECT_FALSE(json::is_valid_event_name("morvane://caf\xC3\xA9"));
}

// The refused emit in the middle returns false and leaves no entry. The same item is accepted
// afterwards under a valid name, so the refusal has no lasting effect on the emitter.
TEST(Events, RecorderKeepsAcceptedEventsAndDropsOthers) {
    json::RecordingEmitter emitter;
    const CompressBatchItem first{0, "a", std::nullopt, std::nullopt, true};
    const CompressBatchItem second{1, "b", std::nullopt, "x", false};
    EXPECT_TRUE(json::emit_event(emitter, "morvane://compress-progress", first));
    EXPECT_FALSE(json::emit_event(emitter, "bad name", second));
    EXPECT_TRUE(json::emit_event(emitter, "morvane://compress-progress", second));
    // The payloads equal the elements of the final reply.
    const std::vector<CompressBatchItem> reply{first, second};
    const auto reply_text = json::to_json(reply);
    const auto payloads = emitter.payloads("morvane://compress-progress");
    ASSERT_EQ(payloads.size(), 2u);
    // Joining the payloads by hand works because to_json writes arrays without spaces and the
    // recorder keeps emit order.
    EXPECT_EQ("[" + payloads[0] + "," + payloads[1] + "]", reply_text);
    EXPECT_EQ(emitter.events().size(), 2u);
}

// Calls emit directly to see the refusal text, which emit_event reduces to false.
TEST(Events, EmitterRefusalNamesTheEvent) {
    json::RecordingEmitter emitter;
    auto r = emitter.emit(EventRecord{"morvane://x y", "{}"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "event name may hold only letters, digits, '-', '/', ':' and '_': morvane://x y");
}

}  // namespace
}  // namespace morvane::json_samples
