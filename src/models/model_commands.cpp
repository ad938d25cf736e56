// Listing, the models folder, cancel and deletion.
#include "models/model_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "json/writer.hpp"
#include "models/system_text.hpp"

namespace morvane::models {
namespace {

// Unlinks the file `path` (never a directory); a file that is not there is fine.
std::expected<void, std::string> remove_if_present(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected("failed to delete model file: " + system_text(errno));
}

}  // namespace

std::expected<std::vector<ModelEntry>, std::string> list_models(const AppHandle& app, const ModelManager& manager) {
    auto manifest = load_model_catalog(app.catalog);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    auto dir = resolve_models_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    std::vector<ModelEntry> entries;
    entries.reserve(manifest->models.size());
    for (const auto& spec : manifest->models) {
        auto entry = build_model_entry(spec, *dir, manager.is_downloading(spec.id));
        if (!entry) return std::unexpected(std::move(entry.error()));
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::expected<std::string, std::string> models_dir(const AppHandle& app) {
    auto dir = resolve_models_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return json::path_to_text(*dir);
}

std::expected<std::string, std::string> open_models_dir(const AppHandle& app) {
    auto dir = resolve_models_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected("cannot create models directory: " + system_text(ec));
    if (!app.spawn_detached) return std::unexpected(std::string("cannot open File Explorer: no program launcher"));
    // The program gets the path's own bytes; only the reply is made valid UTF-8.
    if (auto started = app.spawn_detached({"xdg-open", dir->string()}); !started)
        return std::unexpected("cannot open File Explorer: " + started.error());
    return json::path_to_text(*dir);
}

std::expected<bool, std::string> cancel_model_download(ModelManager& manager, std::string_view model_id) {
    return manager.cancel_download(model_id);
}

std::expected<ModelEntry, std::string> delete_model(const AppHandle& app, ModelManager& manager,
                                                    std::string_view model_id) {
    auto spec = find_model_spec(app.catalog, model_id);
    if (!spec) return std::unexpected(std::move(spec.error()));

    auto entry = manager.while_not_downloading<ModelEntry>(model_id, [&]() -> std::expected<ModelEntry, std::string> {
        auto dir = resolve_models_dir(app);
        if (!dir) return std::unexpected(std::move(dir.error()));
        auto model_path = model_file_path(*dir, spec->file_name);
        if (!model_path) return std::unexpected(std::move(model_path.error()));
        if (auto removed = remove_if_present(*model_path); !removed) return std::unexpected(std::move(removed.error()));
        if (auto removed = remove_if_present(partial_file_path(*dir, spec->file_name)); !removed)
            return std::unexpected(std::move(removed.error()));
        return build_model_entry(*spec, *dir, false);
    });
    if (!entry) return entry;

    // Sessions and cached results of every tool may come from the deleted file: all of them go,
    // whichever model it was, after the manager's lock is released.
    manager.release_model_users();
    return entry;
}

}  // namespace morvane::models
