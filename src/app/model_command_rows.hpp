// The model commands (listing, the models folder, download, cancel, deletion) and the model-file
// look-ups that every host installs for the asynchronous commands of the AI tools.
#pragma once

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/async_frame.hpp"
#include "app/command_reply.hpp"
#include "app/parameters.hpp"
#include "models/models_dir.hpp"

namespace morvane::app {

/// Fills the look-ups of `state.model_files` from the model catalog and the models folder under
/// the application data directory. Both hosts (the window and morvane-invoke) call it before the
/// first command; the test overrides of ModelFiles are left as they are.
void install_model_files(AppState& state);

/// What the model subsystem needs of the running application: its data directory, the host's
/// program launcher, and the catalog (the built-in one unless a test host gave its own).
models::AppHandle model_app_handle(const ApplicationHandle& app);

/// Every catalog model with its install state, in catalog order: list of ModelEntry.
CommandReply list_models_command(const CallContext& call);
/// The models folder as text; creates nothing.
CommandReply models_dir_command(const CallContext& call);
/// Creates the models folder and opens it in the file manager; answers its path. A host without a
/// program launcher answers "command `open_models_dir` is not available yet" and creates nothing.
CommandReply open_models_dir_command(const CallContext& call);
/// `modelId`: downloads, verifies and installs the model on the blocking pool, sending
/// "morvane://model-download-progress"; answers its ModelEntry.
asio::awaitable<CommandReply> download_model_command(AsyncCall& call);
/// `modelId`: sets the cancel flag of that model's running download; true when one was running.
CommandReply cancel_model_download_command(const CallContext& call);
/// `modelId`: deletes the model file and its partial download, then drops every model session and
/// cached result of the tools; answers the model's ModelEntry. Dropping a session waits for a use
/// in progress, so its row runs it on the blocking pool.
CommandReply delete_model_command(const CallContext& call);

}  // namespace morvane::app
