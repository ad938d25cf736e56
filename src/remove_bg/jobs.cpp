// Background removal walks its requests on the calling thread; the model run of an item is never
// interrupted, so a cancel is seen around it.
#include "remove_bg/jobs.hpp"

#include <utility>

#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/source_file.hpp"

namespace morvane::remove_bg {

namespace {

void send(const RemoveBgProgressSink& emit, RemoveBgProgress progress) {
    if (!emit) return;
    try {
        emit(progress);
    } catch (...) {
        // A lost event does not stop the batch.
    }
}

bool is_png_extension(const std::string& ext) {
    if (ext.size() != 4 || ext[0] != '.') return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(ext[1]) == 'p' && lower(ext[2]) == 'n' && lower(ext[3]) == 'g';
}

std::string size_text(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

std::filesystem::path png_output_path(const std::filesystem::path& output) {
    if (!output.has_filename() || is_png_extension(output.extension().string())) return output;
    std::filesystem::path png = output;
    png.replace_extension(".png");
    return png;
}

std::expected<RemoveBgResult, std::string> remove_bg_item_job(RemoveBgManager& manager,
                                                              const std::filesystem::path& model,
                                                              const RemoveBgRequest& request,
                                                              const imaging::CancelFlag& cancel) {
    const imaging::Stopwatch clock;
    const std::filesystem::path target = png_output_path(request.output);
    // The requested name and the one really written: neither may be the source.
    if (imaging::same_file_path(request.input, request.output) || imaging::same_file_path(request.input, target)) {
        return std::unexpected("refusing to overwrite the source image");
    }
    auto bytes = imaging::read_source_file(request.input);
    if (!bytes) return std::unexpected(bytes.error());
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(loaded.error());
    const uint32_t width = loaded->image.width, height = loaded->image.height;
    if (uint64_t{width} * height > imaging::kMaxImagePixels) {
        return std::unexpected("image (" + size_text(width, height) + ") exceeds the " +
                               std::to_string(imaging::kMaxImagePixels / 1'000'000) + " MP safety limit");
    }
    if (width == 0 || height == 0) {
        return std::unexpected("invalid image dimensions (" + size_text(width, height) + ")");
    }
    if (imaging::cancel_requested(cancel)) return std::unexpected("Background removal cancelled");
    std::vector<ConversionWarning> warnings = imaging::load_warnings(loaded->header);

    // The decoded picture is not needed after the model: the cut-out is made in its pixels.
    auto cutout = manager.predict_alpha(model, std::move(loaded->image));
    if (!cutout) return std::unexpected(cutout.error());
    if (imaging::cancel_requested(cancel)) return std::unexpected("Background removal cancelled");

    auto png = imaging::encode_png(cutout->image);
    if (!png) return std::unexpected(png.error());
    auto written = imaging::unique_output_path(target, *png, request.overwrite);
    if (!written) return std::unexpected(written.error());

    RemoveBgResult result;
    result.input = request.input;
    result.output = written->string();
    result.source_format = loaded->header.format;
    result.bytes_in = bytes->size();
    result.bytes_out = png->size();
    result.width = width;
    result.height = height;
    result.elapsed_ms = clock.elapsed_ms();
    result.provider = std::move(cutout->provider);
    result.warnings = std::move(warnings);
    return result;
}

std::vector<RemoveBgBatchItem> remove_bg_images_job(RemoveBgManager& manager, std::span<const RemoveBgRequest> requests,
                                                    std::span<const std::filesystem::path> model_paths,
                                                    const imaging::CancelFlag& cancel,
                                                    const RemoveBgProgressSink& emit) {
    std::vector<RemoveBgBatchItem> items;
    items.reserve(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        const RemoveBgRequest& request = requests[i];
        RemoveBgBatchItem item;
        item.index = i;
        item.input = request.input;
        const RemoveBgProgress cancelled{i, request.input, ItemPhase::Cancelled, std::nullopt, std::nullopt};
        if (imaging::cancel_requested(cancel)) {
            send(emit, cancelled);
            item.cancelled = true;
            items.push_back(std::move(item));
            continue;
        }
        send(emit, RemoveBgProgress{i, request.input, ItemPhase::Running, std::nullopt, std::nullopt});
        std::expected<RemoveBgResult, std::string> outcome =
            std::unexpected(std::string("no model file was given for this request"));
        if (i < model_paths.size()) outcome = remove_bg_item_job(manager, model_paths[i], request, cancel);
        if (outcome) {
            send(emit, RemoveBgProgress{i, request.input, ItemPhase::Done, *outcome, std::nullopt});
            item.outcome = std::move(*outcome);
        } else if (imaging::cancel_requested(cancel)) {
            send(emit, cancelled);
            item.cancelled = true;
        } else {
            send(emit, RemoveBgProgress{i, request.input, ItemPhase::Error, std::nullopt, outcome.error()});
            item.error = std::move(outcome.error());
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace morvane::remove_bg
