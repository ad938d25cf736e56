// The commands of subject detection: one image, a list (a newer list cancels the older), the
// batch cancel; and the model look-up that these and the resize commands make before their job.
#pragma once

#include <filesystem>
#include <optional>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"

namespace morvane::app {

/// The installed background-removal model file subject detection uses, or none when it is not
/// downloaded or the models folder cannot be resolved; never an error.
std::optional<std::filesystem::path> resolve_subject_model(const ApplicationHandle& app);

/// `path`, `engine` (absent or null: "auto"): the image's SubjectDetection, or the detection's
/// text (a missing model gives "MODEL_REQUIRED:remove-bg-birefnet-lite-fp16").
asio::awaitable<CommandReply> detect_subject_bounds_command(AsyncCall& call);
/// `paths`, `engine`: one SubjectDetectBatchItem per path, each also sent as
/// "morvane://subject-detect-progress"; a detection batch still running is cancelled.
asio::awaitable<CommandReply> detect_subjects_batch_command(AsyncCall& call);
/// Sets the running detection batch's flag: true, or false when none runs.
CommandReply cancel_detect_subjects_command(const CallContext& call);

}  // namespace morvane::app
