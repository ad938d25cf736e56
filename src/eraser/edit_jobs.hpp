// The four editing jobs of an eraser session: erase the painted strokes with the network, step
// back and forward through the history, and return to the loaded image. Each answers the same
// state record, and each writes (or removes) the preview PNG the screen shows.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eraser/eraser_manager.hpp"
#include "eraser/records.hpp"
#include "imaging/encoders/png_writer.hpp"

namespace morvane::eraser {

/// The edited picture (with `patches` laid over it) as a preview PNG: the fastest deflate level,
/// in strips on every processor, RGB when `opaque`. Failure: "preview PNG encode failed: " + cause.
std::expected<std::vector<uint8_t>, std::string> encode_eraser_preview(const imaging::RgbaImage& image, bool opaque,
                                                                       std::span<const imaging::encoders::PngPatch> patches = {});

/// Writes encoded preview bytes as "<id>-<seq>.png" in `folder` and makes it the session's preview,
/// deleting the one before; the path as text. A failure changes nothing. Failures: "cannot create
/// preview dir " + folder + ": " + cause, "cannot write preview " + path + ": " + cause.
std::expected<std::string, std::string> write_eraser_preview(EraserImageSession& session,
                                                             const std::filesystem::path& folder,
                                                             std::span<const uint8_t> png);

/// Erases the request's strokes. The network runs on copies of the windows without the session's
/// lock; the result commits only if the session is the same and unchanged since (no other commit,
/// undo, redo or reset), else "AI Eraser session changed while erasing". The preview is written
/// before the commit, so a failed preview leaves the session as it was.
std::expected<EraserStateResult, std::string> eraser_apply_job(EraserManager& manager, const std::filesystem::path& model,
                                                               const std::filesystem::path& preview_dir,
                                                               const EraserApplyRequest& request);

/// One step back or forward; with nothing to step, only the preview is written again. A failed
/// preview leaves the step undone.
std::expected<EraserStateResult, std::string> eraser_undo_job(EraserManager& manager,
                                                              const std::filesystem::path& preview_dir,
                                                              std::string_view session_id);
std::expected<EraserStateResult, std::string> eraser_redo_job(EraserManager& manager,
                                                              const std::filesystem::path& preview_dir,
                                                              std::string_view session_id);

/// Back to the loaded image as one undo step (keeping the box of the pixels it changed); the
/// preview file goes.
std::expected<EraserStateResult, std::string> eraser_reset_job(EraserManager& manager, std::string_view session_id);

}  // namespace morvane::eraser
