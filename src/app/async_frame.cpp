// The preparation steps and the clipboard post-step of the asynchronous frame.
#include "app/async_frame.hpp"

#include "json/writer.hpp"

namespace morvane::app {

// Carries out look-ups a command makes before its job, and the clipboard copy made after it. The
// model and folder look-ups enter their stage first, then ask the application's services or paths;
// a failure becomes the command's error text, except for the model cache folder, which merely
// comes back empty.
std::string cache_dir_failure_text(std::string_view reason) {
    std::string text = "cannot resolve app cache dir: ";
    text.append(reason);
    return text;
}

json::Result<std::filesystem::path> Preparation::model_file(std::string_view model_id) {
    enter(Stage::Models);
    const auto& lookup = call_->app().model_files.installed_model_path;
    // The host may leave the look-up unset, and calling an empty std::function would throw.
    if (!lookup) return std::unexpected(not_available_message(call_->name()));
    return lookup(app(), model_id);
}

json::Result<std::optional<std::filesystem::path>> Preparation::model_file_if(bool needed,
                                                                               std::string_view model_id) {
    // Returns before model_file, so a missing model cannot fail a command that needs none; the
    // empty inner optional tells this case from an error.
    if (!needed) return std::optional<std::filesystem::path>{};
    auto file = model_file(model_id);
    if (!file) return std::unexpected(std::move(file.error()));
    return std::optional<std::filesystem::path>(std::move(*file));
}

json::Result<std::filesystem::path> Preparation::app_cache_dir() {
    enter(Stage::Directories);
    auto dir = call_->app().paths().app_cache_dir();
    if (!dir) return std::unexpected(cache_dir_failure_text(dir.error()));
    return dir;
}

json::Result<std::filesystem::path> Preparation::scratch_folder(std::string_view folder) {
    auto dir = app_cache_dir();
    if (!dir) return dir;
    // Joins the path without creating the folder; an absolute folder would replace the cache
    // directory.
    return *dir / folder;
}

std::optional<std::filesystem::path> Preparation::model_cache_dir() {
    enter(Stage::ModelCache);
    const auto& lookup = call_->app().model_files.resolve_models_dir;
    if (!lookup) return std::nullopt;
    auto dir = lookup(app());
    if (!dir) return std::nullopt;
    return *dir / ".coreml-cache";
}

imaging::CancelFlag Preparation::register_cancel(imaging::BatchCancelManager& registry, std::string_view key) {
    auto token = registry.batch_cancel_begin(key);
    // Read before the next line moves the token into keep.
    imaging::CancelFlag flag = token.flag();
    keep(std::move(token));
    return flag;
}

json::Result<void> copy_job_file_to_clipboard(AsyncCall& call, const std::filesystem::path& file) {
    const std::string text = json::path_to_text(file);
    const auto& copy = call.app().shell.copy_file_to_clipboard;
    json::Result<void> copied = copy ? copy(text) : json::Result<void>(std::unexpected(not_available_message(call.name())));
    // The file goes even when the copy failed or no clipboard service is set, so callers must pass
    // a disposable file. A failed removal is ignored, and the copy's result stays the answer.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return copied;
}

}  // namespace morvane::app
