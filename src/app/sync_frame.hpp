// The frame of a synchronous command: on the thread that delivered the call, take the parameters
// in order, call the operation with them, and turn its outcome into the reply. Short work only:
// a manager's lock for a moment, a few files, a child program started and not waited for. A
// command that can wait on a tool's lock is marked in its row and runs this frame on the
// blocking pool instead.
#pragma once

#include <tuple>
#include <utility>

#include "app/parameters.hpp"
#include "app/reply_values.hpp"

namespace morvane::app {

template <class Op, class... P>
CommandReply run_sync(const CallContext& call, Op&& op, const P&... params) {
    auto taken = take_parameters(call, params...);
    if (!taken) return CommandReply::failure(std::move(taken.error()));
    if constexpr (std::is_void_v<decltype(std::apply(op, std::move(*taken)))>) {
        std::apply(op, std::move(*taken));
        return CommandReply::null();
    } else {
        return reply_from(std::apply(op, std::move(*taken)));
    }
}

}  // namespace morvane::app
