// Files dragged onto the window, turned into the interface's drag events. GTK announces a leave just
// before every drop, so a leave is held until the main loop is idle and dropped when a drop follows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform {

/// Local paths of a text/uri-list: comment lines skipped, CR LF or LF line ends, non-file URIs left
/// out, percent-escapes decoded.
std::vector<std::string> paths_from_uri_list(std::string_view text);

struct DropEvent {
    std::string_view event;
    std::string payload_json;
};

class FileDropTracker {
public:
    /// The drag's paths are known (first motion of a file drag): "enter", or "over" when the drag
    /// came back before a held leave went out.
    DropEvent entered(const std::vector<std::string>& paths, double x, double y);
    /// Motion of a known drag: "over" with the position.
    DropEvent moved(double x, double y);
    bool hovering() const { return state_ != State::Idle; }
    /// Holds the leave; the caller schedules `settle` on idle.
    void leave_announced();
    /// The held leave, unless a drop or a new motion took it back.
    std::optional<DropEvent> settle();
    /// The dropped paths: "drop" (the held leave is cancelled).
    DropEvent dropped(const std::vector<std::string>& paths);

private:
    enum class State { Idle, Hovering, LeavePending };
    State state_ = State::Idle;
};

/// {"paths": [...]} with each path as lossy UTF-8.
std::string paths_payload(const std::vector<std::string>& paths);

}  // namespace morvane::platform
