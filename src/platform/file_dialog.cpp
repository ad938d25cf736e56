// GtkFileChooserNative for the page's pickers.
#include "platform/file_dialog.hpp"

#include <cctype>
#include <memory>

namespace morvane::platform {
namespace {

// Carries one open dialog from the page's JSON arguments to its JSON reply. open_dialog_options
// checks the arguments and fills an OpenDialogOptions, and show_open_dialog builds the chooser
// from it and returns without waiting. The callback travels in a heap-allocated DialogJob until
// on_response collects the paths, calls it and frees everything. open_dialog_reply turns those
// paths into JSON and needs the same options, because they decide between a single path and a
// list.
std::expected<std::string, std::string> optional_string(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::unexpected(std::string("invalid dialog option `") + key + "`: expected a string");
    return it->get<std::string>();
}

// A missing or null member reads as false; the number 1 or the string "true" is refused rather
// than converted.
std::expected<bool, std::string> optional_bool(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    if (!it->is_boolean()) return std::unexpected(std::string("invalid dialog option `") + key + "`: expected a boolean");
    return it->get<bool>();
}

// Keeps the callback and the dialog reference alive between show_open_dialog, which allocates it,
// and on_response, which frees it.
struct DialogJob {
    GtkFileChooserNative* dialog;
    std::function<void(std::optional<std::vector<std::string>>)> done;
};

// Takes ownership of the job at once, so it is freed on every way out. Any response but accept
// leaves the optional empty, which is how the callback recognises a cancel.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
    // No exception may cross back into GTK.
    try {
        std::optional<std::vector<std::string>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            chosen.emplace();
            for (GSList* it = files; it != nullptr; it = it->next) chosen->emplace_back(static_cast<char*>(it->data));
        }
        job->done(std::move(chosen));
    } catch (...) {
    }
    // The list and its strings belong to the caller; chosen received copies, and a null list after
    // a cancel is fine here.
    g_slist_free_full(files, g_free);
    // Drops the reference held since the dialog was created, after the last use of the chooser.
    g_object_unref(job->dialog);
}

}  // namespace

std::expected<OpenDialogOptions, std::string> open_dialog_options(const nlohmann::json& args) {
    OpenDialogOptions options;
    // Arguments that are not an object count as no options at all, not as an error.
    if (!args.is_object()) return options;
    auto title = optional_string(args, "title");
    if (!title) return std::unexpected(title.error());
    options.title = *title;
    auto multiple = optional_bool(args, "multiple");
    if (!multiple) return std::unexpected(multiple.error());
    options.multiple = *multiple;
    auto directory = optional_bool(args, "directory");
    if (!directory) return std::unexpected(directory.error());
    options.directory = *directory;
    auto start = optional_string(args, "defaultPath");
    if (!start) return std::unexpected(start.error());
    options.default_path = *start;
    if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
        if (!it->is_array()) return std::unexpected(std::string("invalid dialog option `filters`: expected a list"));
        for (const auto& f : *it) {
            if (!f.is_object()) return std::unexpected(std::string("invalid dialog option `filters`: expected objects"));
            DialogFilter filter;
            auto name = optional_string(f, "name");
            if (!name) return std::unexpected(name.error());
            filter.name = *name;
            // Looser than the checks above: extensions that is not a list, or an entry that is not
            // a string, is skipped without an error.
            if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
                for (const auto& e : *ext)
                    if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
            }
            options.filters.push_back(std::move(filter));
        }
    }
    return options;
}

// Letters become two-character classes and other characters stay as they are, so "mp3" gives
// "*.[mM][pP]3" and "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
std::string case_insensitive_glob(std::string_view extension) {
    // Only a lone star means any file; in "a*" the star is literal and the result is "*.[aA][*]".
    if (extension == "*" || extension.empty()) return "*";
    std::string glob = "*.";
    for (char c : extension) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for bytes above 127.
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            glob += '[';
            glob += static_cast<char>(std::tolower(u));
            glob += static_cast<char>(std::toupper(u));
            glob += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // A glob character inside a name is matched literally through a one-character class.
            glob += '[';
            glob += c;
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

std::string open_dialog_reply(const OpenDialogOptions& options, const std::optional<std::vector<std::string>>& chosen) {
    // File names are bytes and need not be UTF-8. The default handler would throw on such a name;
    // this one writes replacement characters.
    auto dump = [](const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    if (!chosen || chosen->empty()) return "null";
    // The option decides the shape, not the count: one file picked in a multiple dialog still
    // comes back as a list of one.
    if (options.multiple) return dump(nlohmann::json(*chosen));
    return dump(nlohmann::json(chosen->front()));
}

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
    GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    // on_response asks for file names, which exist only for local files.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!options.default_path.empty()) gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    // Filters describe file names, so they are left out when a folder is being chosen.
    if (!options.directory) {
        for (const DialogFilter& f : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_glob(ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);   // takes the floating reference
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // A signal handler receives only a raw pointer, so ownership passes to on_response, which must
    // run once for each job.
    auto* job = new DialogJob{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace morvane::platform
