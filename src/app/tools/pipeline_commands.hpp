// The pipeline's two commands: the batch run over a list of inputs and its cancel.
#pragma once

#include <asio/awaitable.hpp>

#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

/// `request`: a PipelineRunRequest. No inputs: "[]" at once. Otherwise the models the enabled steps
/// need are looked up (a missing one answers its text before any event), then the batch runs with
/// "morvane://pipeline-progress" and answers one PipelineBatchItem per input.
asio::awaitable<CommandReply> pipeline_run_command(AsyncCall& call);
/// Sets the running batch's flag: true, or false when none runs.
CommandReply cancel_pipeline_command(const CallContext& call);

}  // namespace morvane::app
