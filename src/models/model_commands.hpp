// The model commands as plain functions over records: listing, the models folder, cancelling a
// download and deleting a model. The command layer reads their arguments and writes their replies;
// download_model is in download.hpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "models/model_manager.hpp"
#include "models/models_dir.hpp"

namespace morvane::models {

/// Every catalog model with its state, in catalog order; `downloading` is asked of the manager
/// once per model. Failures: the catalog's, the models directory's, then the first entry's.
std::expected<std::vector<ModelEntry>, std::string> list_models(const AppHandle& app, const ModelManager& manager);

/// The models directory as text (lossy UTF-8); creates nothing.
std::expected<std::string, std::string> models_dir(const AppHandle& app);

/// Creates the models directory with its parents ("cannot create models directory: " + reason),
/// starts "xdg-open" with it as its one argument without waiting ("cannot open File Explorer: " +
/// reason), and answers the directory as text.
std::expected<std::string, std::string> open_models_dir(const AppHandle& app);

/// ModelManager::cancel_download: true when a download of the id was running.
std::expected<bool, std::string> cancel_model_download(ModelManager& manager, std::string_view model_id);

/// Deletes the model file and then its partial download, and answers the model's entry. Refused
/// while the model downloads ("Cannot delete model while it is downloading"); the manager's lock is
/// held from that check to the end of the file steps, so no download can begin in between. A
/// missing file is fine; any other failure stops at once with "failed to delete model file: " +
/// reason (a failure on the model file leaves the partial file alone). After the files, every
/// registered release runs (ModelManager::release_model_users), whichever model it was.
std::expected<ModelEntry, std::string> delete_model(const AppHandle& app, ModelManager& manager,
                                                    std::string_view model_id);

}  // namespace morvane::models
