/*
 * Turns a source file into the open image session: read, decode, check the size, run the encoder,
 * write a display copy where needed, then swap the session in. The new session is built locally,
 * so a failure before the swap leaves the previously open image untouched. The encoder slot is
 * released before the image-session lock is taken, which keeps the manager's rule of one lock at a
 * time.
 */
#include "cutout/load_job.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "cutout/encoder_input.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/display_copy.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/replace_file.hpp"
#include "imaging/source_file.hpp"
#include "inference/tensor.hpp"

namespace morvane::cutout {

namespace {

constexpr std::array<const char*, 3> kEmbeddingNames = {"image_embeddings.0", "image_embeddings.1",
                                                        "image_embeddings.2"};
constexpr uint64_t kMaxPixels = 100'000'000;

std::expected<SamEmbeddings, std::string> run_encoder(const inference::Session& session, std::vector<float>& input) {
    const std::array<int64_t, 4> shape = {1, 3, kSamInputSide, kSamInputSide};
    auto tensor = inference::create_float_tensor(input, shape);
    if (!tensor) return std::unexpected("failed creating SAM encoder tensor: " + tensor.error());
    const inference::TensorInput bound{"pixel_values", tensor->get()};
    // All outputs are requested by the session's own names, because extract_sam_embeddings goes by
    // position and does not need to know them.
    auto outputs = session.run(std::span(&bound, 1), session.output_names());
    if (!outputs) return std::unexpected("SAM encoder inference failed: " + outputs.error());
    return extract_sam_embeddings(*outputs);
}

}  // namespace

// Matches outputs by position; the names in kEmbeddingNames serve only the error texts. Outputs
// past the third are ignored, and with just two the loop fails at i = 2, naming
// "image_embeddings.2".
std::expected<SamEmbeddings, std::string> extract_sam_embeddings(std::span<const inference::NamedOutput> outputs) {
    SamEmbeddings embeddings;
    for (size_t i = 0; i < embeddings.size(); ++i) {
        const std::string name = kEmbeddingNames[i];
        if (i >= outputs.size() || !outputs[i].value) {
            return std::unexpected("failed extracting " + name + ": the encoder gives " +
                                   std::to_string(outputs.size()) + " outputs");
        }
        auto view = inference::read_float32_tensor(*outputs[i].value);
        if (!view) return std::unexpected("failed extracting " + name + ": " + view.error());
        // Must precede the copy: `dims` has room for four values, so a longer shape would be
        // written past its end.
        if (view->shape.size() != 4) {
            return std::unexpected("unexpected " + name + " rank " + std::to_string(view->shape.size()));
        }
        std::copy(view->shape.begin(), view->shape.end(), embeddings[i].dims.begin());
        // Copied because the run's outputs are destroyed when run_encoder returns, while the
        // embeddings live as long as the session.
        embeddings[i].values.assign(view->values.begin(), view->values.end());
    }
    return embeddings;
}

std::expected<CutoutLoadResult, std::string> cutout_load_job(
    CutoutManager& manager, const std::filesystem::path& encoder_model, const std::string& path,
    const std::expected<std::filesystem::path, std::string>& preview_dir) {
    const imaging::Stopwatch clock;
    auto bytes = imaging::read_source_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const uint64_t bytes_in = bytes->size();
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // The encoded file is no longer needed once decoded. Clearing alone keeps the capacity, so
    // shrink_to_fit asks for the memory back before the encoder allocates its own.
    bytes->clear();
    bytes->shrink_to_fit();
    const uint32_t width = loaded->image.width;
    const uint32_t height = loaded->image.height;
    // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits and pass. Exactly
    // 10000 x 10000 is still accepted.
    if (uint64_t{width} * height > kMaxPixels) {
        return std::unexpected("image (" + std::to_string(width) + "x" + std::to_string(height) +
                               ") exceeds the 100 MP safety limit");
    }
    const bool needs_display_copy = !imaging::shown_by_web_view(loaded->header.format);
    // Before the encoder runs: a load that cannot show its picture is refused at once.
    if (needs_display_copy && !preview_dir) return std::unexpected(preview_dir.error());
    std::vector<imaging::ConversionWarning> warnings = imaging::load_warnings(loaded->header);
    // Until the swap there may be no open image to hold off evict_idle, so a fresh stamp makes the
    // idle time count from this load.
    manager.touch();

    // Only the pixels are moved out; the header in `loaded` is still read for the result below.
    auto image = std::make_shared<const imaging::RgbaImage>(std::move(loaded->image));
    std::string provider;
    auto embeddings = manager.encoder_session().with_session(
        encoder_model, [&](const inference::CachedModelSession& slot) -> std::expected<SamEmbeddings, std::string> {
            provider = slot.provider;
            auto input = sam_encoder_input(*image);
            if (!input) return std::unexpected(std::move(input.error()));
            return run_encoder(slot.session, *input);
        });
    if (!embeddings) return std::unexpected(std::move(embeddings.error()));

    CutoutImageSession session;
    // Drawn only after the encoder succeeded, and before the display copy, which is given this id.
    session.id = "cutout-" + std::to_string(manager.next_number());
    session.source_path = path;
    session.image = image;
    session.embeddings = std::make_shared<const SamEmbeddings>(std::move(*embeddings));
    if (needs_display_copy) {
        auto copy = imaging::write_display_copy(*image, *preview_dir, session.id,
                                                {"cannot create cutout preview directory: ", "cannot write cutout preview file: "});
        if (!copy) return std::unexpected(std::move(copy.error()));
        session.display_file = *copy;
    }
    CutoutLoadResult result;
    result.session_id = session.id;
    result.path = path;
    result.width = width;
    result.height = height;
    result.source_format = loaded->header.format;
    result.bytes_in = bytes_in;
    result.provider = provider;
    result.warnings = std::move(warnings);
    // Has to be read before the session is moved into `pending`.
    if (session.display_file) result.display_path = session.display_file->string();

    // Kept outside the callback so that, if the lock is poisoned and the callback never runs, the
    // new session is still here to be cleaned up.
    std::optional<CutoutImageSession> pending(std::move(session));
    const bool installed = manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
        if (open) open->destroy();
        open = std::move(pending);
        // A moved-from optional still reports a value; the reset marks the session as handed over.
        pending.reset();
    });
    if (!installed) {
        // Deletes the display copy just written, which no open session would otherwise own.
        if (pending) pending->destroy();
        return std::unexpected(std::string(kImageSessionPoisoned));
    }
    result.encode_ms = clock.elapsed_ms();
    return result;
}

}  // namespace morvane::cutout
