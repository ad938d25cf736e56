/*
 * Carries out the erase, undo, redo and reset steps on the open image session and keeps a preview
 * PNG on disk in step with its picture. An erase plans under the session lock, runs the network
 * and encodes the preview without it, then locks again to commit, and only if the session id and
 * generation are still those it planned with. Undo, redo and reset stay under the lock from start
 * to end. Every edit is stored as blocks of bytes before and after plus a change to the edit
 * count, so one history entry can be played in either direction. Steps that can fail come before
 * those that change the picture.
 */
#include "eraser/edit_jobs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "eraser/lama.hpp"
#include "eraser/stroke_mask.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/output/unique_fd.hpp"
#include "imaging/source_file.hpp"

namespace morvane::eraser {

namespace {

using imaging::PixelRect;
using imaging::encoders::PngPatch;

// Call it after the session has been changed, since the counts and undo flags are read as they
// stand now. The path stays unset when the session has no preview. The provider and region count
// are not filled here; the erase job adds them itself.
EraserStateResult state_of(const EraserImageSession& session, const imaging::Stopwatch& clock) {
    EraserStateResult state;
    if (session.preview_path) state.preview_path = imaging::lossy_utf8(session.preview_path->string());
    state.width = session.width;
    state.height = session.height;
    state.edit_count = session.edit_count;
    state.can_undo = !session.undo.empty();
    state.can_redo = !session.redo.empty();
    state.elapsed_ms = clock.elapsed_ms();
    return state;
}

// The count after a step of `delta`, never below 0.
uint64_t stepped(uint64_t count, int64_t delta) {
    // The sum is taken as signed so that a negative delta can lower the count: 3 with -1 gives 2,
    // while 1 with -3 gives -2 and so returns 0 instead of wrapping to a huge number.
    const int64_t next = static_cast<int64_t>(count) + delta;
    return next < 1 ? 0 : static_cast<uint64_t>(next);
}

// Turns an edit into overlays for the preview encoder, so a step can be shown before the picture
// itself is changed. `after` picks the direction: true for an erase or redo, false for an undo.
std::vector<PngPatch> patches_of(const EraserEdit& edit, bool after) {
    std::vector<PngPatch> patches;
    patches.reserve(edit.blocks.size());
    for (const EraserEditBlock& b : edit.blocks) {
        patches.push_back(PngPatch{b.rect.x, b.rect.y, b.rect.width, b.rect.height, after ? b.after : b.before});
    }
    return patches;
}

// Writes a file, replacing one of that name; a failure half-way removes what was written.
std::error_code write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // A failed open returns before the clean-up below, so a file that could not be opened is not
    // removed.
    imaging::output::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return imaging::output::last_error();
    std::error_code failed = imaging::output::write_all(fd.get(), bytes);
    // Closing can report a write error that the writes themselves did not, so its result counts as
    // part of the write. An earlier error is kept and not overwritten.
    if (!failed) failed = fd.close();
    if (failed) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return failed;
}

// The smallest rectangle holding every pixel where the two same-sized pictures differ; none when equal.
std::optional<PixelRect> changed_box(const imaging::RgbaImage& a, const imaging::RgbaImage& b) {
    // Both pictures are read with the stride and height of `a`, so `b` must have the same size or
    // the reads go out of bounds. Widening to size_t first keeps the product from overflowing 32
    // bits.
    const size_t stride = size_t{a.width} * 4;
    uint32_t left = a.width, right = 0, top = a.height, bottom = 0;
    bool any = false;
    for (uint32_t y = 0; y < a.height; ++y) {
        const uint8_t* ra = a.pixels.data() + y * stride;
        const uint8_t* rb = b.pixels.data() + y * stride;
        // Skipping equal rows is more than a shortcut: the two scans below have no bounds check
        // and stop only because this row is known to hold a differing pixel.
        if (std::memcmp(ra, rb, stride) == 0) continue;
        uint32_t first = 0;
        while (std::memcmp(ra + size_t{first} * 4, rb + size_t{first} * 4, 4) == 0) ++first;
        uint32_t last = a.width - 1;
        while (std::memcmp(ra + size_t{last} * 4, rb + size_t{last} * 4, 4) == 0) --last;
        any = true;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        // Rows are visited top to bottom, so the latest differing row is the lowest and needs no
        // max.
        bottom = y;
    }
    if (!any) return std::nullopt;
    // Both edges are inclusive, hence the + 1: differing pixels at (3, 2) and (7, 5) give x 3, y
    // 2, width 5, height 4.
    return PixelRect{left, top, right - left + 1, bottom - top + 1};
}

// What an erase takes from the session under its lock.
struct ErasePlan {
    std::optional<EraserStateResult> unchanged;  // nothing painted: the answer
    // Read after the lock is released, while the network runs; sharing ownership keeps the pixels
    // alive until the commit lets go of them.
    std::shared_ptr<const imaging::RgbaImage> picture;
    std::vector<uint8_t> mask;
    std::vector<EraseRegion> regions;
    // The session's generation when the picture was taken. The commit compares it to find out
    // whether another step came in between.
    uint64_t generation = 0;
    bool opaque = true;
};

// One step of the history, undo (`forward` false) or redo.
std::expected<EraserStateResult, std::string> step_job(EraserManager& manager, const std::filesystem::path& preview_dir,
                                                       std::string_view session_id, bool forward) {
    const imaging::Stopwatch clock;
    // The encode and the file write happen inside the lock too, so the entry chosen here is still
    // the top of its stack when it is applied and moved.
    return lock_eraser_session(
        manager, session_id, kSessionExpired,
        [&](EraserImageSession& session) -> std::expected<EraserStateResult, std::string> {
            // Points into the undo or redo stack, so it must not be used once that entry is moved
            // and popped below. It stays null when there is nothing to step.
            const EraserEdit* entry = nullptr;
            if (forward && !session.redo.empty()) entry = &session.redo.back();
            if (!forward && !session.undo.empty()) entry = &session.undo.back();
            const uint64_t count =
                entry ? stepped(session.edit_count, forward ? entry->edit_delta : -entry->edit_delta) : session.edit_count;
            // The preview of the stepped picture is written first: when it fails, nothing has moved.
            if (count != 0) {
                // The picture is still in its old state here, so the entry's bytes are laid over
                // it during the encode: `after` for redo, `before` for undo.
                const std::vector<PngPatch> patches = entry ? patches_of(*entry, forward) : std::vector<PngPatch>{};
                auto png = encode_eraser_preview(*session.working, session.opaque, patches);
                if (!png) return std::unexpected(std::move(png.error()));
                auto written = write_eraser_preview(session, preview_dir, *png);
                if (!written) return std::unexpected(std::move(written.error()));
            } else {
                // At zero edits there is no preview at all, so the state returned carries no path.
                session.drop_preview();
            }
            if (entry) {
                session.apply(*entry, forward);
                // A redone entry goes back without the limit check: it was in the history before.
                if (forward) {
                    session.undo.push_back(std::move(session.redo.back()));
                    session.redo.pop_back();
                } else {
                    session.redo.push_back(std::move(session.undo.back()));
                    session.undo.pop_back();
                }
            }
            session.edit_count = count;
            // Raised even when there was nothing to step, so an erase that is still computing will
            // be refused at its commit.
            ++session.generation;
            return state_of(session, clock);
        });
}

}  // namespace

// Encodes the picture as it would look with the patches laid over it, leaving `image` itself
// unchanged. Callers depend on this to have the preview ready before they commit an edit.
std::expected<std::vector<uint8_t>, std::string> encode_eraser_preview(const imaging::RgbaImage& image, bool opaque,
                                                                       std::span<const PngPatch> patches) {
    imaging::encoders::PngWriteInput png;
    png.rgba = image.pixels;
    png.width = image.width;
    png.height = image.height;
    png.drop_alpha = opaque;
    png.compression_level = 1;
    png.threads = 0;  // strips on every processor: the screen waits on this encode
    png.patches = patches;
    auto bytes = imaging::encoders::png_write_rgba(png);
    if (!bytes) return std::unexpected("preview PNG encode failed: " + bytes.error().message);
    return std::move(*bytes);
}

std::expected<std::string, std::string> write_eraser_preview(EraserImageSession& session,
                                                             const std::filesystem::path& folder,
                                                             std::span<const uint8_t> png) {
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed) return std::unexpected("cannot create preview dir " + folder.string() + ": " + failed.message());
    // Each preview gets a new number and so a new file name: after sequence 4, session "abc"
    // writes abc-5.png. The number is stored only once the write succeeds, so a failed attempt
    // reuses it.
    const uint64_t seq = session.preview_seq + 1;
    const std::filesystem::path file = folder / (session.id + "-" + std::to_string(seq) + ".png");
    if (std::error_code written = write_file(file, png)) {
        return std::unexpected("cannot write preview " + file.string() + ": " + written.message());
    }
    session.preview_seq = seq;
    // The old preview goes only after the new one is complete, so a failure above leaves the
    // session with its previous file. The comparison prevents deleting the file just written if
    // both paths are the same. A failed removal is ignored.
    if (session.preview_path && !imaging::paths_equal(*session.preview_path, file)) {
        std::error_code ignored;
        std::filesystem::remove(*session.preview_path, ignored);
    }
    session.preview_path = file;
    return imaging::lossy_utf8(file.string());
}

std::expected<EraserStateResult, std::string> eraser_apply_job(EraserManager& manager, const std::filesystem::path& model,
                                                               const std::filesystem::path& preview_dir,
                                                               const EraserApplyRequest& request) {
    // Started before the lock is taken, so the time reported includes waiting for it.
    const imaging::Stopwatch clock;
    auto plan = lock_eraser_session(
        manager, request.session_id, kEraseSessionExpired,
        [&](EraserImageSession& session) -> std::expected<ErasePlan, std::string> {
            ErasePlan p;
            p.mask = paint_eraser_strokes(request.strokes, session.width, session.height);
            p.regions = plan_erase_regions(p.mask, session.width, session.height);
            // No region means nothing to erase: the model is not run, and neither the history nor
            // the generation changes.
            if (p.regions.empty()) {
                p.unchanged = state_of(session, clock);
                return p;
            }
            // Picture and generation are taken under the same lock, so the number describes
            // exactly these pixels.
            p.picture = session.snapshot();
            p.generation = session.generation;
            p.opaque = session.opaque;
            return p;
        });
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (plan->unchanged) {
        plan->unchanged->elapsed_ms = clock.elapsed_ms();
        return std::move(*plan->unchanged);
    }

    // Each window is filled on a copy of its own; the windows never overlap.
    const imaging::RgbaImage& picture = *plan->picture;
    EraserEdit edit;
    edit.edit_delta = 1;
    std::string provider;
    for (const EraseRegion& region : plan->regions) {
        const PixelRect& window = region.window;
        EraserEditBlock block;
        block.rect = window;
        block.before = crop_rgba_bytes(picture, window);
        // The network works in place on this copy, while `block.before` keeps the original bytes
        // for undo.
        imaging::RgbaImage crop{window.width, window.height, block.before};
        std::vector<uint8_t> holes(size_t{window.width} * window.height);
        for (uint32_t y = 0; y < window.height; ++y) {
            // Cuts the window out of the full-size mask row by row. In a picture 1000 pixels wide,
            // a window at x 100, y 50 starts at byte 50 x 1000 + 100 = 50100.
            std::memcpy(holes.data() + size_t{y} * window.width,
                        plan->mask.data() + size_t{window.y + y} * picture.width + window.x, window.width);
        }
        // The crop is already the window, so the rectangle passed is in the crop's own coordinates
        // and starts at 0, 0. An error in any region abandons the whole erase with the session
        // untouched.
        auto ran = run_lama(manager, model, crop, holes, PixelRect{0, 0, window.width, window.height});
        if (!ran) return std::unexpected(std::move(ran.error()));
        provider = std::move(*ran);
        block.after = std::move(crop.pixels);
        edit.blocks.push_back(std::move(block));
    }
    // Swapping with an empty vector releases the memory before the encode; clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(plan->mask);
    auto png = encode_eraser_preview(picture, plan->opaque, patches_of(edit, true));
    if (!png) return std::unexpected(std::move(png.error()));
    // Called with no session lock held by this job, after all the slow work and just before the
    // generation check.
    manager.before_commit();

    // The callback returns nothing, so its result is left here. It stays empty if the callback
    // never ran, which is reported below as a poisoned session.
    std::optional<std::expected<EraserStateResult, std::string>> outcome;
    const bool usable = manager.with_image_session([&](std::optional<EraserImageSession>& open) {
        if (!open) {
            outcome.emplace(std::unexpect, std::string(kNoImageSession));
            return;
        }
        // If the erase was planned at generation 7 and an undo made it 8 meanwhile, the computed
        // blocks no longer fit the picture and are dropped before anything is written.
        if (open->id != request.session_id || open->generation != plan->generation) {
            outcome.emplace(std::unexpect, std::string(kSessionChanged));
            return;
        }
        // The reference `picture` must not be used from here on, as this pointer was what kept its
        // target alive for this job.
        plan->picture.reset();  // no longer read: the commit below changes the picture in place
        auto written = write_eraser_preview(*open, preview_dir, *png);
        if (!written) {
            outcome.emplace(std::unexpect, std::move(written.error()));
            return;
        }
        // Applied before the edit is moved into the history, since the move empties it. The state
        // is built last so that it sees the new count and undo stack.
        open->apply(edit, true);
        open->edit_count += 1;
        ++open->generation;
        open->push_undo(std::move(edit));
        EraserStateResult state = state_of(*open, clock);
        // With several regions this is the provider of the last one run.
        state.provider = provider;
        state.regions_processed = plan->regions.size();
        outcome.emplace(std::move(state));
    });
    if (!usable || !outcome) return std::unexpected(std::string(kImageSessionPoisoned));
    return std::move(*outcome);
}

// With an empty undo stack this still succeeds: picture and count stay as they are.
std::expected<EraserStateResult, std::string> eraser_undo_job(EraserManager& manager,
                                                              const std::filesystem::path& preview_dir,
                                                              std::string_view session_id) {
    return step_job(manager, preview_dir, session_id, false);
}

std::expected<EraserStateResult, std::string> eraser_redo_job(EraserManager& manager,
                                                              const std::filesystem::path& preview_dir,
                                                              std::string_view session_id) {
    return step_job(manager, preview_dir, session_id, true);
}

std::expected<EraserStateResult, std::string> eraser_reset_job(EraserManager& manager, std::string_view session_id) {
    const imaging::Stopwatch clock;
    return lock_eraser_session(
        manager, session_id, kSessionExpired,
        [&](EraserImageSession& session) -> std::expected<EraserStateResult, std::string> {
            // With no edits counted, a reset adds no history entry, though it still raises the
            // generation and drops the preview.
            if (session.edit_count != 0) {
                EraserEdit edit;
                // One entry takes back the whole count, which makes a reset undoable: after 3
                // edits the delta is -3, undo brings the count from 0 to 3, and redo returns it to
                // 0.
                edit.edit_delta = -static_cast<int64_t>(session.edit_count);
                // Only the differing box is stored, and it must be cropped before the apply below
                // overwrites the working pixels. If the pictures are equal the entry has no blocks
                // but still restores the count.
                if (const auto box = changed_box(*session.working, *session.loaded)) {
                    edit.blocks.push_back(EraserEditBlock{*box, crop_rgba_bytes(*session.working, *box),
                                                          crop_rgba_bytes(*session.loaded, *box)});
                }
                session.apply(edit, true);
                session.edit_count = 0;
                session.push_undo(std::move(edit));
            }
            ++session.generation;
            session.drop_preview();
            return state_of(session, clock);
        });
}

}  // namespace morvane::eraser
