// Stand-ins for the managed states of tools that are not built in yet: empty classes with the
// manager's name, so the application state and the command table have their final shape. Each
// tool replaces its class here by its own manager (in the tool's folder) when it lands.
#pragma once

namespace morvane::app {

/// A managed state is one object per process: never copied.
struct PlaceholderState {
    PlaceholderState() = default;
    PlaceholderState(const PlaceholderState&) = delete;
    PlaceholderState& operator=(const PlaceholderState&) = delete;
};

// Replace with the eraser tool's manager.
class EraserManager : PlaceholderState {};

}  // namespace morvane::app
