// Dragged files: the uri-list and the order of the interface's drag events.
#include <gtest/gtest.h>

#include "platform/app_config.hpp"
#include "platform/file_drop.hpp"

namespace morvane::platform {
namespace {

// Covers the two halves of a file drop: turning uri-list text into local paths, and turning drag
// signals into the ordered events the page receives. The tracker holds an announced leave back
// until `settle()`, because only what follows shows whether the pointer really left. A drop or a
// new enter in between cancels it.
TEST(UriList, LocalPathsOnly) {
    // Comments, blank lines, web addresses and non-URIs are skipped, and both line endings are
    // accepted. Escapes decode to raw bytes, so `%C3%BC` becomes the two UTF-8 bytes of one
    // letter.
    EXPECT_EQ(paths_from_uri_list("# comment\r\nfile:///tmp/a%20b.png\r\nhttps://example.com/x.png\r\n"
                                  "file:///tmp/%C3%BC.jpg\nfile://localhost/tmp/c.gif\r\n\r\nnot a uri\n"),
              (std::vector<std::string>{"/tmp/a b.png", "/tmp/\xC3\xBC.jpg", "/tmp/c.gif"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
}

std::vector<std::string_view> names(const std::vector<DropEvent>& events) {
    std::vector<std::string_view> out;
    for (const auto& e : events) out.push_back(e.event);
    return out;
}

TEST(FileDropTracker, EnterOverLeave) {
    FileDropTracker tracker;
    std::vector<DropEvent> events;
    events.push_back(tracker.entered({"/a.png"}, 1, 2));
    events.push_back(tracker.moved(3, 4));
    // Announcing returns no event; the leave comes out of `settle()` on the next line.
    tracker.leave_announced();
    if (auto e = tracker.settle()) events.push_back(*e);
    EXPECT_EQ(names(events), (std::vector<std::string_view>{kEventDragEnter, kEventDragOver, kEventDragLeave}));
    EXPECT_EQ(events[0].payload_json, "{\"paths\":[\"/a.png\"]}");
    // Whole coordinates still print as floating point: 3 becomes `3.0`.
    EXPECT_EQ(events[1].payload_json, "{\"x\":3.0,\"y\":4.0}");
    EXPECT_EQ(events[2].payload_json, "null");
    EXPECT_FALSE(tracker.hovering());
}

TEST(FileDropTracker, TheLeaveGtkSendsBeforeADropIsSwallowed) {
    FileDropTracker tracker;
    tracker.entered({"/a.png", "/b.jpg"}, 0, 0);
    // GTK emits drag-leave just before drag-drop, so this order is the normal one for a real drop.
    tracker.leave_announced();
    DropEvent drop = tracker.dropped({"/a.png", "/b.jpg"});
    EXPECT_EQ(drop.event, kEventDragDrop);
    EXPECT_EQ(drop.payload_json, "{\"paths\":[\"/a.png\",\"/b.jpg\"]}");
    EXPECT_FALSE(tracker.settle());
}

TEST(FileDropTracker, ComingBackBeforeTheLeaveSettlesIsAMove) {
    FileDropTracker tracker;
    tracker.entered({"/a.png"}, 0, 0);
    tracker.leave_announced();
    // The tracker still counts as hovering, so a second enter is reported as a move and the
    // pending leave is dropped.
    EXPECT_EQ(tracker.entered({"/a.png"}, 5, 5).event, kEventDragOver);
    EXPECT_FALSE(tracker.settle());
    EXPECT_TRUE(tracker.hovering());
}

}  // namespace
}  // namespace morvane::platform
