// uri-list parsing and the drag state.
#include "platform/file_drop.hpp"

#include <glib.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/app_config.hpp"

namespace morvane::platform {

// Turns a dropped uri-list into local paths and a drag's steps into events for the page.
// FileDropTracker returns the event to send and keeps one state: idle, hovering, or hovering with
// a leave held back. leave_announced holds the leave, and a later settle sends it unless motion or
// a drop has changed the state in between.
std::vector<std::string> paths_from_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(at, end - at));
        // For a last line without a line feed, end is the text size, so this steps past it and
        // ends the loop.
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(line.c_str(), nullptr, nullptr), g_free);
        if (path) paths.emplace_back(path.get());
    }
    return paths;
}

std::string paths_payload(const std::vector<std::string>& paths) {
    nlohmann::json j = nlohmann::json::object();
    j["paths"] = paths;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

static std::string position_payload(double x, double y) {
    nlohmann::json j = nlohmann::json::object();
    j["x"] = x;
    j["y"] = y;
    return j.dump();
}

DropEvent FileDropTracker::entered(const std::vector<std::string>& paths, double x, double y) {
    // The page never heard of the leave, so it gets "over" instead of a second "enter", without
    // the paths.
    if (state_ == State::LeavePending) {
        state_ = State::Hovering;
        return {kEventDragOver, position_payload(x, y)};
    }
    state_ = State::Hovering;
    return {kEventDragEnter, paths_payload(paths)};
}

DropEvent FileDropTracker::moved(double x, double y) {
    if (state_ == State::LeavePending) state_ = State::Hovering;
    return {kEventDragOver, position_payload(x, y)};
}

void FileDropTracker::leave_announced() {
    // A leave with no drag in progress, or a repeated one, changes nothing.
    if (state_ == State::Hovering) state_ = State::LeavePending;
}

std::optional<DropEvent> FileDropTracker::settle() {
    // A call that comes after the leave was taken back finds another state and sends nothing.
    if (state_ != State::LeavePending) return std::nullopt;
    state_ = State::Idle;
    return DropEvent{kEventDragLeave, "null"};
}

DropEvent FileDropTracker::dropped(const std::vector<std::string>& paths) {
    state_ = State::Idle;
    return {kEventDragDrop, paths_payload(paths)};
}

}  // namespace morvane::platform
