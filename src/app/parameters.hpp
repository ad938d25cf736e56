// A command's parameters as declared in its table row, taken one by one in that order; the first
// that fails stops the command with its text. Kinds: the application handle, the calling window,
// a managed state by type, and JSON arguments read by key through the argument layer. A command
// without JSON parameters never looks at its payload.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/app_state.hpp"
#include "app/command_message.hpp"
#include "json/arguments.hpp"

namespace morvane::app {

/// What parameters are taken from: the call's name, payload and window, and the application.
struct CallContext {
    std::string_view name;
    json::IpcPayload payload;
    AppState& app;
    const CallingWindow& window;

    json::ArgumentRequest argument(std::string_view key) const { return {name, key, payload}; }
};

/// "app": the application handle; never fails.
struct App {
    using value_type = ApplicationHandle;
    json::Result<value_type> take(const CallContext& call) const { return ApplicationHandle(call.app); }
};

/// "window": the calling window; refuses a call that came from no window's own web view.
struct Window {
    using value_type = CallingWindow;
    json::Result<value_type> take(const CallContext& call) const {
        if (call.window.label.empty()) return std::unexpected(std::string(not_a_window_message));
        return call.window;
    }
};

/// A managed state by type; the key appears only in the failure text.
template <class T>
struct State {
    std::string_view key;
    using value_type = std::reference_wrapper<T>;
    json::Result<value_type> take(const CallContext& call) const {
        T* state = call.app.find_state<T>();
        if (state == nullptr) return std::unexpected(state_not_managed_message(key, call.name));
        return std::ref(*state);
    }
};

/// A required JSON argument read by T's reader.
template <class T>
struct Arg {
    std::string_view key;
    using value_type = T;
    json::Result<value_type> take(const CallContext& call) const { return json::required_arg<T>(call.argument(key)); }
};

/// An optional JSON argument: absent and null give none.
template <class T>
struct OptionalArg {
    std::string_view key;
    using value_type = std::optional<T>;
    json::Result<value_type> take(const CallContext& call) const { return json::optional_arg<T>(call.argument(key)); }
};

/// A JSON argument read by a reader of its own (`json::path_list_arg`, `json::max_edge_arg`, a
/// tool's request reader).
template <class T>
struct ReadArg {
    std::string_view key;
    json::Result<T> (*reader)(const json::ArgumentRequest&);
    using value_type = T;
    json::Result<value_type> take(const CallContext& call) const { return reader(call.argument(key)); }
};

/// Takes the parameters in order; the first failure's text, or every value.
template <class... P>
json::Result<std::tuple<typename P::value_type...>> take_parameters(const CallContext& call, const P&... params) {
    std::tuple<std::optional<typename P::value_type>...> slots;
    std::string failure;
    auto take_one = [&](const auto& param, auto& slot) {
        auto value = param.take(call);
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        slot.emplace(std::move(*value));
        return true;
    };
    const bool all = [&]<size_t... I>(std::index_sequence<I...>) {
        return (take_one(params, std::get<I>(slots)) && ...);
    }(std::index_sequence_for<P...>{});
    if (!all) return std::unexpected(std::move(failure));
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return std::tuple<typename P::value_type...>(std::move(*std::get<I>(slots))...);
    }(std::index_sequence_for<P...>{});
}

}  // namespace morvane::app
