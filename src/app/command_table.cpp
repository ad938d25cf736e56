// The command table: all 106 commands in one declarative list. Rows of tools that are not built in
// yet are placeholders; each tool replaces its rows with real ones.
#include "app/imaging_results.hpp"
#include "imaging/thumbnails/thumbnails.hpp"
#include "json/writer.hpp"
#include "app/command_table.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "app/ai_command_rows.hpp"
#include "app/model_command_rows.hpp"
#include "app/operation_command_rows.hpp"
#include "app/subject_capabilities.hpp"
#include "app/sync_frame.hpp"
#include "app/tools/exif_commands.hpp"
#include "app/tools/face_mosaic_commands.hpp"
#include "app/tools/gif_commands.hpp"
#include "app/tools/pipeline_commands.hpp"
#include "app/tools/resize_commands.hpp"
#include "app/tools/rotate_commands.hpp"
#include "app/tools/split_commands.hpp"
#include "app/tools/subject_commands.hpp"
#include "app/tools/rename_commands.hpp"
#include "app/tools/stitch_commands.hpp"
#include "app/tools/vectorize_commands.hpp"
#include "app/tools/watermark_commands.hpp"
#include "app/tools/outline_commands.hpp"
#include "app/tools/white_bg_commands.hpp"
#include "app/tools/cutout_commands.hpp"
#include "app/tools/eraser_commands.hpp"
#include "app/tools/mockup_commands.hpp"

namespace morvane::app {
namespace {

namespace keys = imaging::batch_cancel_keys;
using imaging::BatchCancelManager;

// Reads no parameter, so the caller gets the same refusal whatever the payload holds, even when an
// argument is missing or of the wrong type.
CommandReply placeholder_sync_handler(const CallContext& call) {
    return CommandReply::failure(not_available_message(call.name));
}

// The co_return alone makes this a coroutine: nothing runs until the awaitable is awaited, and by
// then `call` is used through a reference, so the AsyncCall must outlive it.
asio::awaitable<CommandReply> placeholder_async_handler(AsyncCall& call) {
    co_return CommandReply::failure(not_available_message(call.name()));
}

// The fields are filled by position: the synchronous handler goes fourth and the asynchronous slot
// after it stays null. The frame and the filled slot must agree, because the frame says which
// handler the entry has. The trailing flag is left at its default here.
constexpr CommandEntry sync_row(std::string_view name, Provider provider, SyncHandler handler) {
    return {name, Frame::Sync, provider, handler, nullptr};
}

/// A synchronous row that can block (wait for a tool to finish what it is doing, or read and decode
/// a file): kept off the window's thread so that the window does not freeze meanwhile.
constexpr CommandEntry blocking_sync_row(std::string_view name, Provider provider, SyncHandler handler) {
    // Differs from sync_row only in the trailing true. The frame stays Frame::Sync, so such a row
    // still counts as synchronous in the checks below the table. Its handler runs away from the
    // window's thread and so must not touch CallingWindow::shell_window, which belongs to the main
    // thread.
    return {name, Frame::Sync, provider, handler, nullptr, true};
}

// The mirror of sync_row: the synchronous slot is null and the coroutine handler goes last.
[[maybe_unused]] constexpr CommandEntry async_row(std::string_view name, Provider provider, AsyncHandler handler) {
    return {name, Frame::Async, provider, nullptr, handler};
}

// Fixes the provider together with the handler, so an entry marked Provider::Placeholder by this
// helper cannot carry a working handler.
constexpr CommandEntry sync_placeholder(std::string_view name) {
    return {name, Frame::Sync, Provider::Placeholder, &placeholder_sync_handler, nullptr};
}

// Needs its own handler because the asynchronous slot takes a coroutine over AsyncCall, not a
// plain function over CallContext.
constexpr CommandEntry async_placeholder(std::string_view name) {
    return {name, Frame::Async, Provider::Placeholder, nullptr, &placeholder_async_handler};
}

// --- Batch cancels: set the flag registered under the tool's key; true when there was one. ---

template <const std::string_view& Key>
CommandReply batch_cancel_command(const CallContext& call) {
    // The key is a template argument, so each key gives a separate plain function whose address
    // fits in the constant table; a capturing lambda would not. It must be the key the batch
    // command registers under: cancel_resize looks under keys::resize, and a batch registered
    // under another key would run on while this answers false.
    return run_sync(
        call, [](BatchCancelManager& registry) { return registry.batch_cancel(Key); },
        State<BatchCancelManager>{"cancelManager"});
}

// Takes no parameters, and its row is a plain sync_row, so whatever the capability query does must
// be short enough not to hold up the window.
CommandReply subject_detect_capabilities_command(const CallContext& call) {
    return run_sync(call, [] { return subject_detect_capabilities(); });
}

// --- The shell's commands: parameters taken here, the work done by the host's services. ---

/// The service's outcome, or the placeholder answer when the host has not provided it.
template <class Service, class... A>
auto through_shell(const CallContext& call, const Service& service, A&&... args)
    -> std::expected<decltype(std::declval<const Service&>()(std::forward<A>(args)...)), std::string> {
    // An empty std::function would throw when called, so it is tested first. The test comes after
    // the parameters have been taken in the commands that have some: a bad argument is reported
    // before a service the host did not provide.
    if (!service) return std::unexpected(not_available_message(call.name));
    // The service's result becomes the value of the outer expected, even when that result is
    // itself a failure. A service that returns std::expected therefore gives two layers: the outer
    // error means the host has no such service, the inner one means the service ran and failed.
    // Callers have to test both.
    return service(std::forward<A>(args)...);
}

// The service takes no arguments and returns its text directly, so there is one layer to open,
// unlike in file_meta_command.
CommandReply app_info_command(const CallContext& call) {
    return run_sync(call, [&]() -> std::expected<JsonText, std::string> {
        auto text = through_shell(call, call.app.shell.app_info_json);
        if (!text) return std::unexpected(std::move(text.error()));
        // Passed on as JsonText and not as a std::string, which keeps text that is already JSON
        // distinct from a string value still to be written as JSON.
        return JsonText{std::move(*text)};
    });
}

// Takes "path", asks the shell for the file's details and passes its JSON text on. The lambda may
// capture `call` by reference because run_sync has the finished reply when it returns, so nothing
// outlives this function.
CommandReply file_meta_command(const CallContext& call) {
    return run_sync(
        call,
        [&](const std::string& path) -> std::expected<JsonText, std::string> {
            // `text` has two layers here: `text` itself tells whether the service exists, `*text`
            // is what the service answered, and `**text` is the JSON.
            auto text = through_shell(call, call.app.shell.file_meta_json, path);
            if (!text) return std::unexpected(std::move(text.error()));
            // Without this second test a failure of the service would pass the first one, and
            // `**text` would then read a value that is not there.
            if (!*text) return std::unexpected(std::move(text->error()));
            return JsonText{std::move(**text)};
        },
        Arg<std::string>{"path"});
}

/// A shell operation on one text argument that answers nothing or its failure text.
CommandReply text_shell_command(const CallContext& call, std::string_view key,
                                const std::function<std::expected<void, std::string>(std::string_view)>& service) {
    // `key` is the name of the argument in the payload, so a single body serves commands that call
    // it "path" and one that calls it "url". The service gets a view of the taken string, valid
    // only during the call; a service that goes on working afterwards must copy it.
    return run_sync(
        call,
        [&](const std::string& text) -> std::expected<void, std::string> {
            auto done = through_shell(call, service, text);
            // Only the outer layer is opened here, for a host without the service.
            if (!done) return std::unexpected(std::move(done.error()));
            // The inner result already has the lambda's return type, so it goes back whole,
            // success or failure, and needs no test of its own.
            return *done;
        },
        Arg<std::string>{key});
}

// Hands the path to the shell and deletes nothing here, unlike the asynchronous clipboard
// commands, whose ClipboardFile is a scratch file removed after the copy. Its row is a blocking
// one, so the shell's copy function has to work when called away from the window's thread.
CommandReply copy_image_command(const CallContext& call) {
    return text_shell_command(call, "path", call.app.shell.copy_file_to_clipboard);
}

// Shares the argument name "path" with copy_image but has a plain sync_row, so the shell function
// should only start the action and not wait for it to end.
CommandReply reveal_in_finder_command(const CallContext& call) {
    return text_shell_command(call, "path", call.app.shell.reveal_in_finder);
}

// The argument is named "url" here; a payload that has only "path" is refused before the shell is
// asked.
CommandReply open_external_url_command(const CallContext& call) {
    return text_shell_command(call, "url", call.app.shell.open_external_url);
}

// Uses no shell service, so it has no "not available" answer: the outcome of the directory scan
// goes straight to the frame. Its cost grows with the number of files in the folder, hence the
// blocking row.
CommandReply list_images_command(const CallContext& call) {
    return run_sync(
        call, [](const std::string& dir) { return imaging::scan_image_dir(dir); }, Arg<std::string>{"dir"});
}

// Prepares only the scratch folder path on the command task; looking up or making the thumbnail is
// left to a job on the blocking pool. The answer is the thumbnail's path as text, not its pixels.
asio::awaitable<CommandReply> get_thumbnail_command(AsyncCall& call) {
    // run_async takes the parameter descriptions by reference and is a coroutine, so the
    // temporaries below must live until it has finished. Awaiting it in the same expression
    // ensures that; storing the awaitable and awaiting it in a later statement would leave the
    // references dangling.
    co_return co_await run_async(
        call,
        [](Preparation& prep, std::string path, std::optional<uint32_t> max_edge) -> json::Result<Job<std::string>> {
            // Only forms the path and may fail when the cache directory cannot be resolved.
            // Nothing has been created at this point, so the folder need not exist yet when the
            // job starts.
            auto folder = prep.scratch_folder(imaging::kThumbnailDirName);
            // Returning an error in place of a Job ends the command here: the frame answers with
            // this text and no pool thread is used.
            if (!folder) return std::unexpected(std::move(folder.error()));
            // Replaces only an absent value: a maxEdge of 256 gives 256, and none gives
            // kDefaultThumbnailEdge. A value that is present is never adjusted here.
            const uint32_t edge = max_edge.value_or(imaging::kDefaultThumbnailEdge);
            // The job runs on a pool thread after this lambda has returned, so it owns its inputs;
            // capturing `path` or `folder` by reference would leave it reading destroyed locals.
            // blocking_job strips the json::Result from the return type, which gives the
            // Job<std::string> declared above.
            return blocking_job([path = std::move(path), folder = std::move(*folder), edge]() -> json::Result<std::string> {
                auto thumbnail = imaging::get_or_create_thumbnail(path, folder, edge);
                // The error text becomes the command's rejection unchanged, since the frame adds
                // nothing to the failure of a job.
                if (!thumbnail) return std::unexpected(std::move(thumbnail.error()));
                return json::path_to_text(*thumbnail);
            });
        },
        Arg<std::string>{"path"}, ReadArg<std::optional<uint32_t>>{"maxEdge", &json::max_edge_arg});
}

// The lambda's parameters match App{}, Window{} and the theme argument by position, so the two
// lists must be changed together. A call that comes from no window's own web view is refused by
// the Window parameter, and the service is then never reached.
CommandReply set_window_theme_command(const CallContext& call) {
    return run_sync(
        call,
        [&](ApplicationHandle, const CallingWindow& window, const std::string& theme) -> std::expected<void, std::string> {
            const auto& service = call.app.shell.set_window_theme;
            // Tested here and not through through_shell, which hands back the result of the
            // service; this command uses no result.
            if (!service) return std::unexpected(not_available_message(call.name));
            // The window holds a shell pointer meant for the main thread only, so this command's
            // row must stay a plain sync_row; a blocking one would bring the pointer to another
            // thread.
            service(window, theme);
            // An empty expected<void> is success, so once the service has returned the command
            // cannot fail.
            return {};
        },
        App{}, Window{}, Arg<std::string>{"theme"});
}

// The rows, grouped by the subsystem that does the work.
constexpr std::array commands = {
    // Files, images and the shell
    sync_row("app_info", Provider::Shell, &app_info_command),
    sync_row("file_meta", Provider::Shell, &file_meta_command),
    // Both read files: copy_image decodes a whole picture, list_images reads a header per file.
    blocking_sync_row("copy_image", Provider::Shell, &copy_image_command),
    blocking_sync_row("list_images", Provider::Tool, &list_images_command),
    async_row("get_thumbnail", Provider::Tool, &get_thumbnail_command),
    async_row("probe_images", Provider::Tool, &probe_images_command),
    async_row("list_system_fonts", Provider::Tool, &list_system_fonts_command),
    sync_row("reveal_in_finder", Provider::Shell, &reveal_in_finder_command),
    sync_row("open_external_url", Provider::Shell, &open_external_url_command),
    sync_row("set_window_theme", Provider::Shell, &set_window_theme_command),
    // Model catalog
    sync_row("list_models", Provider::Tool, &list_models_command),
    sync_row("models_dir", Provider::Tool, &models_dir_command),
    sync_row("open_models_dir", Provider::Tool, &open_models_dir_command),
    async_row("download_model", Provider::Tool, &download_model_command),
    sync_row("cancel_model_download", Provider::Tool, &cancel_model_download_command),
    // Unloads the tools' model sessions, waiting for a use in progress (a whole AI image).
    blocking_sync_row("delete_model", Provider::Tool, &delete_model_command),
    // AI image tools
    async_row("upscale_images", Provider::Tool, &upscale_images_command),
    sync_row("cancel_upscale", Provider::Tool, &cancel_upscale_command),
    async_row("remove_bg_images", Provider::Tool, &remove_bg_images_command),
    sync_row("cancel_remove_bg", Provider::Tool, &cancel_remove_bg_command),
    async_row("white_bg_prepare", Provider::Tool, &white_bg_prepare_command),
    async_row("white_bg_images", Provider::Tool, &white_bg_images_command),
    sync_row("cancel_white_bg", Provider::Tool, &cancel_white_bg_command),
    sync_row("white_bg_clear_preview", Provider::Tool, &white_bg_clear_preview_command),
    async_row("outline_prepare", Provider::Tool, &outline_prepare_command),
    async_row("outline_contour_paths", Provider::Tool, &outline_contour_paths_command),
    async_row("outline_copy", Provider::Tool, &outline_copy_command),
    async_row("outline_images", Provider::Tool, &outline_images_command),
    sync_row("cancel_outline", Provider::Tool, &cancel_outline_command),
    sync_row("outline_clear_preview", Provider::Tool, &outline_clear_preview_command),
    async_row("detect_subject_bounds", Provider::Tool, &detect_subject_bounds_command),
    async_row("detect_subjects_batch", Provider::Tool, &detect_subjects_batch_command),
    sync_row("cancel_detect_subjects", Provider::Tool, &cancel_detect_subjects_command),
    sync_row("subject_detect_capabilities", Provider::Tool, &subject_detect_capabilities_command),
    async_row("face_detect_image", Provider::Tool, &face_detect_image_command),
    async_row("face_detect_batch", Provider::Tool, &face_detect_batch_command),
    sync_row("cancel_face_detect", Provider::Tool, &cancel_face_detect_command),
    async_row("face_mosaic_images", Provider::Tool, &face_mosaic_images_command),
    sync_row("cancel_face_mosaic", Provider::Tool, &batch_cancel_command<keys::face_mosaic>),
    async_row("face_mosaic_copy", Provider::Tool, &face_mosaic_copy_command),
    // Cut-out and eraser sessions
    async_row("cutout_load_image", Provider::Tool, &cutout_load_image_command),
    async_row("cutout_hover_preview", Provider::Tool, &cutout_hover_preview_command),
    async_row("cutout_predict_mask", Provider::Tool, &cutout_predict_mask_command),
    async_row("cutout_refine_matte", Provider::Tool, &cutout_refine_matte_command),
    async_row("cutout_export", Provider::Tool, &cutout_export_command),
    async_row("cutout_copy", Provider::Tool, &cutout_copy_command),
    sync_row("cutout_close_session", Provider::Tool, &cutout_close_session_command),
    async_row("eraser_load_image", Provider::Tool, &eraser_load_image_command),
    async_row("eraser_apply", Provider::Tool, &eraser_apply_command),
    async_row("eraser_undo", Provider::Tool, &eraser_undo_command),
    async_row("eraser_redo", Provider::Tool, &eraser_redo_command),
    async_row("eraser_reset", Provider::Tool, &eraser_reset_command),
    async_row("eraser_export", Provider::Tool, &eraser_export_command),
    async_row("eraser_copy", Provider::Tool, &eraser_copy_command),
    sync_row("eraser_close_session", Provider::Tool, &eraser_close_session_command),
    // Image operations and pipelines
    async_row("compress_image", Provider::Tool, &compress_image_command),
    async_row("compress_images", Provider::Tool, &compress_images_command),
    sync_row("cancel_compress", Provider::Tool, &batch_cancel_command<keys::compress>),
    async_row("convert_image", Provider::Tool, &convert_image_command),
    async_row("convert_images", Provider::Tool, &convert_images_command),
    sync_row("cancel_convert", Provider::Tool, &batch_cancel_command<keys::convert>),
    async_row("list_convertible_images", Provider::Tool, &list_convertible_images_command),
    async_row("resize_image", Provider::Tool, &resize_image_command),
    async_row("resize_images", Provider::Tool, &resize_images_command),
    sync_row("cancel_resize", Provider::Tool, &batch_cancel_command<keys::resize>),
    async_row("crop_alpha_snap_targets", Provider::Tool, &crop_alpha_snap_targets_command),
    async_row("rotate_image", Provider::Tool, &rotate_image_command),
    async_row("rotate_images", Provider::Tool, &rotate_images_command),
    sync_row("cancel_rotate", Provider::Tool, &batch_cancel_command<keys::rotate>),
    async_row("split_image", Provider::Tool, &split_image_command),
    async_row("split_images", Provider::Tool, &split_images_command),
    sync_row("cancel_split", Provider::Tool, &batch_cancel_command<keys::split>),
    async_row("stitch_images", Provider::Tool, &stitch_images_command),
    async_row("stitch_copy_clipboard", Provider::Tool, &stitch_copy_clipboard_command),
    async_row("watermark_image", Provider::Tool, &watermark_image_command),
    async_row("watermark_images", Provider::Tool, &watermark_images_command),
    sync_row("cancel_watermark", Provider::Tool, &batch_cancel_command<keys::watermark>),
    async_row("gif_probe", Provider::Tool, &gif_probe_command),
    async_row("gif_preview", Provider::Tool, &gif_preview_command),
    async_row("gif_export", Provider::Tool, &gif_export_command),
    async_row("gif_split_frames", Provider::Tool, &gif_split_frames_command),
    sync_row("cancel_gif", Provider::Tool, &cancel_gif_command),
    sync_row("gif_clear_preview", Provider::Tool, &gif_clear_preview_command),
    async_row("vectorize_preview", Provider::Tool, &vectorize_preview_command),
    async_row("vectorize_export", Provider::Tool, &vectorize_export_command),
    async_row("vectorize_copy_svg", Provider::Tool, &vectorize_copy_svg_command),
    sync_row("vectorize_clear_preview", Provider::Tool, &vectorize_clear_preview_command),
    async_row("pipeline_run", Provider::Tool, &pipeline_run_command),
    sync_row("cancel_pipeline", Provider::Tool, &cancel_pipeline_command),
    // Metadata and file tools
    async_row("exif_inspect_image", Provider::Tool, &exif_inspect_image_command),
    async_row("exif_inspect_images", Provider::Tool, &exif_inspect_images_command),
    sync_row("cancel_exif_inspect", Provider::Tool, &batch_cancel_command<keys::exif_inspect>),
    async_row("exif_clean_image", Provider::Tool, &exif_clean_image_command),
    async_row("exif_clean_images", Provider::Tool, &exif_clean_images_command),
    sync_row("cancel_exif_clean", Provider::Tool, &batch_cancel_command<keys::exif_clean>),
    async_row("rename_scan_paths", Provider::Tool, &rename_scan_paths_command),
    async_row("rename_list_dir_entries", Provider::Tool, &rename_list_dir_entries_command),
    async_row("rename_execute", Provider::Tool, &rename_execute_command),
    async_row("rename_undo", Provider::Tool, &rename_undo_command),
    // Device mockups
    sync_row("mockup_get_catalog", Provider::Tool, &mockup_get_catalog_command),
    async_row("mockup_sync_catalog", Provider::Tool, &mockup_sync_catalog_command),
    async_row("mockup_ensure_device_assets", Provider::Tool, &mockup_ensure_device_assets_command),
    async_row("mockup_export", Provider::Tool, &mockup_export_command),
    async_row("mockup_copy", Provider::Tool, &mockup_copy_command),
    sync_row("mockup_clear_cache", Provider::Tool, &mockup_clear_cache_command),
    sync_row("mockup_open_cache_dir", Provider::Tool, &mockup_open_cache_dir_command),
};

// Counts by frame alone, so the blocking rows (copy_image, list_images and delete_model) are among
// the synchronous ones. It is constexpr so that the assertions below can use it at compile time.
constexpr size_t count_frame(Frame frame) {
    // std::count_if returns a signed difference; the cast makes it comparable with the unsigned
    // counts below without a sign warning.
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(),
                                             [frame](const CommandEntry& e) { return e.frame == frame; }));
}

// Compares each pair once by starting the inner loop after the outer row: 106 rows make 106 * 105
// / 2 = 5565 comparisons, all done by the compiler when used in the assertion. Starting at `i`
// would compare a row with itself and always fail.
constexpr bool names_unique() {
    for (size_t i = 0; i < commands.size(); ++i)
        for (size_t j = i + 1; j < commands.size(); ++j)
            if (commands[i].name == commands[j].name) return false;
    return true;
}

// The array takes its size from the rows, so a row lost or added by accident stops the build here.
// Adding a command on purpose means raising this number and one of the two below.
static_assert(commands.size() == 106);
// The two frame counts add up to the total, 39 + 67 = 106. Moving a command from one frame to the
// other leaves the total alone but breaks both: 38 and 68, for example.
static_assert(count_frame(Frame::Sync) == 39);
static_assert(count_frame(Frame::Async) == 67);
// Two rows with the same name would make the command chosen for that name depend on how the table
// is searched.
static_assert(names_unique());

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole program
// and may be kept. The rows are grouped by subsystem and not sorted by name, so a binary search on
// the name would not work.
std::span<const CommandEntry> command_table() { return commands; }

// Gives code outside this file a placeholder entry without exposing the handler. The entry is a
// new value and not a row of the table, so command_table() does not show it and the counts above
// do not change.
CommandEntry placeholder_sync(std::string_view name) { return sync_placeholder(name); }

// The asynchronous counterpart: the entry must be run through its coroutine handler, as its
// synchronous one is null.
CommandEntry placeholder_async(std::string_view name) { return async_placeholder(name); }

}  // namespace morvane::app
