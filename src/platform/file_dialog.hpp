// The native open dialog (GtkFileChooserNative, which uses the desktop portal when there is one):
// the arguments the page sends, the filters, and the reply null | path | [paths].
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::platform {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;   ///< without the dot; "*" for any
};

struct OpenDialogOptions {
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::vector<DialogFilter> filters;
    std::string default_path;              ///< a folder to start in, or empty
};

/// {title?, multiple?, directory?, filters?: [{name, extensions: [..]}], defaultPath?}; a member of
/// the wrong type fails with the member's name.
std::expected<OpenDialogOptions, std::string> open_dialog_options(const nlohmann::json& args);

/// "png" gives "*.[pP][nN][gG]": GTK's patterns match case-sensitively, file names come in any case.
std::string case_insensitive_glob(std::string_view extension);

/// null when cancelled; a path, or a list of paths for a multiple choice.
std::string open_dialog_reply(const OpenDialogOptions& options, const std::optional<std::vector<std::string>>& chosen);

/// Shows the dialog modal to `parent` and calls `done` on the main thread with the chosen paths, or
/// nothing when cancelled.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> done);

}  // namespace morvane::platform
