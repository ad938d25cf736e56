// Where downloaded models live and whether a model is installed: one plain file per model in the
// models directory, installed exactly when it is there and not empty. Nothing here creates,
// changes or deletes anything.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalog.hpp"

namespace morvane::models {

/// What the model functions need of the application. The command layer fills it once from the
/// platform layer (platform::app_data_dir, platform::system_launcher); tests give their own.
struct AppHandle {
    /// The application data directory; its failure text is the resolver's message.
    std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
    /// Starts a program from an argument vector without waiting (never through a shell); the
    /// failure is the system's message.
    std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)> spawn_detached;
    /// The catalog text every operation parses: the built-in one unless a test gives its own.
    std::string_view catalog = embedded_catalog_text();
};

/// A catalog model with its state on this machine: the twelve catalog members in catalog order,
/// then the four state members. Every member is always written (none as null).
struct ModelEntry {
    std::string id;
    std::string tool_id;
    std::optional<std::string> bundle_id;
    std::optional<std::string> bundle_name;
    std::string name;
    std::string file_name;
    std::string url;
    uint64_t size_bytes = 0;
    std::optional<std::string> sha256;
    bool required = false;
    std::optional<std::string> license;
    std::optional<std::string> author;
    bool installed = false;
    std::optional<uint64_t> installed_bytes;  ///< length of the installed file
    std::optional<std::string> local_path;    ///< full path of the installed file, as UTF-8 (lossy)
    bool downloading = false;                 ///< a download was registered when the entry was built

    bool operator==(const ModelEntry&) const = default;
};

/// The data directory joined with "models"; creates nothing. Failure: "cannot resolve app data
/// directory: " + the resolver's message.
std::expected<std::filesystem::path, std::string> resolve_models_dir(const AppHandle& app);

/// `models_dir` / `file_name` when the name is exactly one ordinary component: not empty, no "/"
/// or "\" anywhere, not "." or "..", no ":" (drive prefixes, alternate streams) and no NUL.
/// Failure: "invalid model file name: " + the name as given.
std::expected<std::filesystem::path, std::string> model_file_path(const std::filesystem::path& models_dir,
                                                                  std::string_view file_name);

/// The partial download of a model: `models_dir` / (`file_name` + ".part"). Call it only with a
/// name that model_file_path has accepted.
std::filesystem::path partial_file_path(const std::filesystem::path& models_dir, std::string_view file_name);

/// The install test: the length of `path` when it is (through links) a regular file that is not
/// empty; none when it is missing, unreadable, a directory or empty. Never opens the file.
std::optional<uint64_t> installed_size(const std::filesystem::path& path);

/// The path of the installed file of model `model_id`, for the tools to load. Failures in this
/// order: the catalog's, "Unknown model id: ", the models directory's, "invalid model file name: ",
/// then "AI model '" + the display name + "' is not downloaded yet".
std::expected<std::filesystem::path, std::string> installed_model_path(const AppHandle& app, std::string_view model_id);

/// The entry of `spec` as it stands in `models_dir`; `downloading` is the caller's.
std::expected<ModelEntry, std::string> build_model_entry(const ModelSpec& spec,
                                                         const std::filesystem::path& models_dir, bool downloading);

}  // namespace morvane::models
