// The running application as commands see it: the fifteen managed states (one per tool family,
// created empty, in registration order), the path resolver, the event emitter and the services
// that the host fills in. Commands borrow states by reference; jobs reach them through a copy of
// the ApplicationHandle.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/command_message.hpp"
#include "app/paths.hpp"
#include "cutout/cutout_manager.hpp"
#include "eraser/eraser_manager.hpp"
#include "face_mosaic/face_mosaic_manager.hpp"
#include "gif/gif_manager.hpp"
#include "imaging/batch/batch_cancel.hpp"
#include "json/events.hpp"
#include "mockup/mockup_manager.hpp"
#include "models/model_manager.hpp"
#include "outline/outline_manager.hpp"
#include "pipeline/pipeline_manager.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "rename/rename_manager.hpp"
#include "subject/subject_detect_manager.hpp"
#include "upscale/upscale_manager.hpp"
#include "vectorize/vectorize_manager.hpp"
#include "white_bg/white_bg_manager.hpp"

namespace morvane::app {

using cutout::CutoutManager;
using eraser::EraserManager;
using face_mosaic::FaceMosaicManager;
using gif::GifManager;
using mockup::MockupManager;
using outline::OutlineManager;
using pipeline::PipelineManager;
using rename::RenameManager;
using subject::SubjectDetectManager;
using vectorize::VectorizeManager;
using white_bg::WhiteBgManager;

class ApplicationHandle;

/// The shell's own operations, filled in by the host (the desktop shell); a headless host leaves
/// them empty and their commands answer "command `{name}` is not available yet".
struct ShellServices {
    /// The AppInfo record, already written as JSON.
    std::function<std::string()> app_info_json;
    /// The FileMeta record of a path, written as JSON, or the failure text.
    std::function<std::expected<std::string, std::string>(std::string_view path)> file_meta_json;
    std::function<std::expected<void, std::string>(std::string_view path)> reveal_in_finder;
    std::function<std::expected<void, std::string>(std::string_view url)> open_external_url;
    /// Stores and applies the theme to the calling window; never fails.
    std::function<void(const CallingWindow& window, std::string_view theme)> set_window_theme;
    /// Decodes an image file and puts it on the clipboard (copy_image and the clipboard commands).
    std::function<std::expected<void, std::string>(std::string_view path)> copy_file_to_clipboard;
    /// Puts UTF-8 text on the clipboard as plain text; the failure is the cause.
    std::function<std::expected<void, std::string>(std::string_view text)> copy_text_to_clipboard;
    /// Starts a program from an argument vector (never through a shell) without waiting for it; the
    /// failure is the system's message. Opens folders in the file manager.
    std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)> spawn_detached;
};

/// The model-file look-ups that asynchronous commands make before their job, filled in when the
/// model catalog is built in; empty, a model test answers "command `{name}` is not available yet".
struct ModelFiles {
    /// The installed file of a model id, or the catalog's failure text.
    std::function<std::expected<std::filesystem::path, std::string>(const ApplicationHandle&, std::string_view id)>
        installed_model_path;
    /// The models folder, or its failure text.
    std::function<std::expected<std::filesystem::path, std::string>(const ApplicationHandle&)> resolve_models_dir;

    /// For test hosts only (the application leaves both empty): a catalog text that the model
    /// commands read instead of the built-in catalog, and the certificate authorities that model
    /// downloads trust instead of the system's store. Neither turns HTTPS or its checks off.
    std::string catalog_text;
    std::filesystem::path download_ca_file;
};

/// The device-frame catalog's sources. For test hosts only (the application leaves them empty): a
/// snapshot text read instead of the built-in one, the catalog service's base address instead of
/// the build's, and the certificate authorities its downloads trust instead of the system's store.
/// None of them turns HTTPS or its checks off.
struct MockupFiles {
    std::string snapshot_text;
    std::optional<std::string> service_base;
    std::filesystem::path ca_file;
};

class AppState {
public:
    /// Creates every state empty: nothing is read from or written to disk, no thread starts.
    /// `events` must outlive the state.
    AppState(PathResolver paths, json::Emitter& events) : paths_(std::move(paths)), events_(&events) {
        register_model_releases();
    }
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The managed states, declared (and so constructed) in registration order.
    imaging::BatchCancelManager batch_cancel;
    SubjectDetectManager subject_detect;
    morvane::models::ModelManager models;
    upscale::UpscaleManager upscale;
    remove_bg::RemoveBgManager remove_bg;
    CutoutManager cutout;
    EraserManager eraser;
    FaceMosaicManager face_mosaic;
    VectorizeManager vectorize;
    GifManager gif;
    RenameManager rename;
    WhiteBgManager white_bg;
    OutlineManager outline;
    MockupManager mockup;
    PipelineManager pipeline;

    /// The managed states in registration order.
    auto managed_states() {
        return std::tie(batch_cancel, subject_detect, models, upscale, remove_bg, cutout, eraser, face_mosaic,
                        vectorize, gif, rename, white_bg, outline, mockup, pipeline);
    }

    /// The state of type T, or null when no state of that type is registered.
    template <class T>
    T* find_state() {
        T* found = nullptr;
        std::apply(
            [&found](auto&... state) {
                ((found = found ? found : pick<T>(state)), ...);
            },
            managed_states());
        return found;
    }

    const PathResolver& paths() const { return paths_; }
    json::Emitter& events() const { return *events_; }

    /// Set by the host before the first command arrives.
    ShellServices shell;
    ModelFiles model_files;
    MockupFiles mockup_files;

private:
    // What a model deletion drops, in this order whichever model it was: every session and cached
    // result that may come from a model file.
    void register_model_releases() {
        using morvane::models::ModelUser;
        models.set_release(ModelUser::Upscale, [this] { upscale.unload_model(); });
        models.set_release(ModelUser::RemoveBg, [this] { remove_bg.unload_model(); });
        models.set_release(ModelUser::Cutout, [this] { cutout.unload_model(); });
        models.set_release(ModelUser::Eraser, [this] { eraser.unload_model(); });
        models.set_release(ModelUser::WhiteBg, [this] { white_bg.clear_cache(); });
        // Only the outline images that came from the segmentation model go.
        models.set_release(ModelUser::Outline, [this] { outline.clear_prepared(); });
        models.set_release(ModelUser::SubjectDetect, [this] { subject_detect.clear_cache(); });
    }

    template <class T, class S>
    static T* pick(S& state) {
        if constexpr (std::is_same_v<T, S>) return &state;
        else return nullptr;
    }

    PathResolver paths_;
    json::Emitter* events_;
};

/// A handle on the running application that a command receives as its "app" parameter and copies
/// into its job: the managed states, the application's folders and event emission.
class ApplicationHandle {
public:
    explicit ApplicationHandle(AppState& state) : state_(&state) {}

    AppState& state() const { return *state_; }
    template <class T>
    T* find_state() const {
        return state_->find_state<T>();
    }
    std::expected<std::filesystem::path, std::string> app_data_dir() const { return state_->paths().app_data_dir(); }
    std::expected<std::filesystem::path, std::string> app_cache_dir() const { return state_->paths().app_cache_dir(); }
    json::Emitter& events() const { return state_->events(); }
    /// Writes and emits one event; a failure is dropped. Returns whether it went out.
    template <class T>
    bool emit(std::string_view name, const T& payload) const {
        return json::emit_event(state_->events(), name, payload);
    }

private:
    AppState* state_;
};

}  // namespace morvane::app
