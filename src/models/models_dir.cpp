// The models directory, file paths from catalog names, the install test and model entries.
#include "models/models_dir.hpp"

#include <sys/stat.h>

#include "json/writer.hpp"

namespace morvane::models {

// The resolver is asked again on each call and nothing is cached. A data directory of /home/u/app
// gives /home/u/app/models, whether or not that directory exists.
std::expected<std::filesystem::path, std::string> resolve_models_dir(const AppHandle& app) {
    if (!app.data_dir) return std::unexpected(std::string("cannot resolve app data directory: no resolver"));
    auto base = app.data_dir();
    if (!base) return std::unexpected("cannot resolve app data directory: " + base.error());
    return *base / "models";
}

std::expected<std::filesystem::path, std::string> model_file_path(const std::filesystem::path& models_dir,
                                                                  std::string_view file_name) {
    // Refusing every separator (not only inner ones) keeps "name/" and "./name" out as well: the
    // catalog can never point a download or a deletion anywhere but one file of the directory.
    const bool plain = !file_name.empty() && file_name != "." && file_name != ".." &&
                       file_name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
    // The length 4 given with the separator text above keeps its final NUL in the search set;
    // without it the view would end before the NUL. "a.onnx" passes, while "a/b.onnx" and "c:a"
    // are refused.
    if (!plain) return std::unexpected("invalid model file name: " + std::string(file_name));
    return models_dir / std::filesystem::path(std::string(file_name));
}

std::filesystem::path partial_file_path(const std::filesystem::path& models_dir, std::string_view file_name) {
    // The suffix is added to the whole name, so "a.onnx" becomes "a.onnx.part" beside the final
    // file and never replaces its extension.
    return models_dir / std::filesystem::path(std::string(file_name) + ".part");
}

std::optional<uint64_t> installed_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The test looks at type and length only: a truncated file with one byte in it still counts as
    // installed. Comparing contents with the catalog digest is left to verify.cpp.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::expected<std::filesystem::path, std::string> installed_model_path(const AppHandle& app, std::string_view model_id) {
    auto spec = find_model_spec(app.catalog, model_id);
    if (!spec) return std::unexpected(std::move(spec.error()));
    auto dir = resolve_models_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto path = model_file_path(*dir, spec->file_name);
    if (!path) return std::unexpected(std::move(path.error()));
    // The size only answers whether the file is there. It is a snapshot, so a deletion can still
    // remove the file before the caller opens the returned path.
    if (!installed_size(*path)) return std::unexpected("AI model '" + spec->name + "' is not downloaded yet");
    return path;
}

std::expected<ModelEntry, std::string> build_model_entry(const ModelSpec& spec,
                                                         const std::filesystem::path& models_dir, bool downloading) {
    auto path = model_file_path(models_dir, spec.file_name);
    if (!path) return std::unexpected(std::move(path.error()));
    // One stat result feeds the installed flag, the byte count and the local path, so these three
    // members agree even if the file changes meanwhile.
    const auto size = installed_size(*path);
    // The values are matched to the members of ModelEntry by position. Several neighbours share a
    // type, so a changed member order there must be repeated here, or texts would land in the
    // wrong fields without a compile error.
    return ModelEntry{spec.id,
                      spec.tool_id,
                      spec.bundle_id,
                      spec.bundle_name,
                      spec.name,
                      spec.file_name,
                      spec.url,
                      spec.size_bytes,
                      spec.sha256,
                      spec.required,
                      spec.license,
                      spec.author,
                      size.has_value(),
                      size,
                      size ? std::optional<std::string>(json::path_to_text(*path)) : std::nullopt,
                      downloading};
}

}  // namespace morvane::models
