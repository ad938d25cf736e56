/*
 * Carries out the preview, export and copy commands as functions that return a result or a
 * message. Each of them gets new SVG text through trace_file, which reads the source again on
 * every call. The manager is the state that preview and copy share: a preview takes its number
 * before tracing and hands its text over at the end, and a copy reuses that text when the request
 * allows it.
 */
#include "vectorize/vectorize_jobs.hpp"

#include <fcntl.h>

#include <atomic>
#include <span>
#include <system_error>
#include <utility>

#include "imaging/helpers/path_key.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/unique_fd.hpp"
#include "imaging/source_file.hpp"

namespace morvane::vectorize {
namespace {

// Makes file names unique within the process, so relaxed order is enough. It is separate from the
// manager's preview number, which decides which preview is the newer one.
std::atomic<uint64_t> preview_counter{0};

// A view without a copy: the string must outlive the span and stay unchanged while it is used.
std::span<const uint8_t> text_bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::expected<VectorizedSvg, std::string> trace_file(const std::string& input, const VectorizeOptions& options) {
    auto bytes = imaging::read_source_file(input);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return vectorize_image_svg(*bytes, options);
}

// Truncates a file already there, so a preview file left by an earlier process, whose counter also
// began at 0, is replaced rather than refused.
std::expected<void, std::string> write_new_file(const std::filesystem::path& file, const std::string& text) {
    imaging::output::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(imaging::output::last_error().message());
    std::error_code ec = imaging::output::write_all(fd.get(), text_bytes(text));
    // Closing is checked as well, because some file systems report a failed write only then.
    if (!ec) ec = fd.close();
    if (ec) {
        // A partly written file is removed, and the error reported stays the one from the write,
        // not one from the removal.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return std::unexpected(ec.message());
    }
    return {};
}

template <class Result>
void fill_from(Result& r, const VectorizedSvg& svg) {
    r.source_format = svg.source_format;
    r.width = svg.width;
    r.height = svg.height;
    r.traced_width = svg.traced_width;
    r.traced_height = svg.traced_height;
    r.bytes_in = svg.bytes_in;
    r.bytes_out = svg.bytes_out;
    r.path_count = svg.path_count;
    r.color_count = svg.color_count;
    r.elapsed_ms = svg.elapsed_ms;
}

}  // namespace

std::expected<VectorizePreviewResult, std::string> vectorize_preview_job(VectorizeManager& manager,
                                                                         const std::filesystem::path& folder,
                                                                         const VectorizePreviewRequest& request) {
    // Numbered before any work, so a slow older preview never overtakes a newer one.
    const uint64_t number = manager.begin_preview();
    auto svg = trace_file(request.input, request.options);
    if (!svg) return std::unexpected(std::move(svg.error()));

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
    // The number is drawn after a successful trace, so a failed trace uses up no file name.
    const std::filesystem::path file =
        folder / ("preview-" + std::to_string(preview_counter.fetch_add(1, std::memory_order_relaxed)) + ".svg");
    auto written = write_new_file(file, svg->svg);
    if (!written) return std::unexpected("cannot write preview SVG: " + written.error());

    VectorizePreviewResult result;
    result.preview_path = imaging::lossy_utf8(file.string());
    fill_from(result, *svg);
    // The file is complete on disk before it is recorded, and the text is moved last, after the
    // result has taken its figures.
    manager.record_preview(number, {file, std::move(svg->svg), request});
    return result;
}

std::expected<VectorizeExportResult, std::string> vectorize_export_job(const VectorizeExportRequest& request) {
    // Checked before the trace, so a refused pair of paths costs no tracing.
    auto paths = imaging::check_request_paths(request.input, request.output);
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto svg = trace_file(request.input, request.options);
    if (!svg) return std::unexpected(std::move(svg.error()));
    auto written = imaging::unique_output_path(request.output, text_bytes(svg->svg), request.overwrite);
    if (!written) return std::unexpected(std::move(written.error()));

    VectorizeExportResult result;
    result.input = request.input;
    // Reports the path that was written, which can differ from request.output when a numbered name
    // was used.
    result.output = imaging::lossy_utf8(written->string());
    fill_from(result, *svg);
    return result;
}

std::expected<uint64_t, std::string> vectorize_copy_svg_job(VectorizeManager& manager,
                                                            const std::optional<VectorizePreviewRequest>& request,
                                                            const TextClipboard& clipboard) {
    std::optional<std::string> text = request ? manager.current_svg_for(*request) : manager.current_svg();
    if (!text) {
        if (!request) return std::unexpected(std::string("no SVG preview available to copy"));
        auto svg = trace_file(request->input, request->options);
        if (!svg) return std::unexpected(std::move(svg.error()));
        // Text traced here goes to the clipboard alone: it gets no preview number or file, and the
        // manager's current preview stays as it was.
        text = std::move(svg->svg);
    }
    // Tested after the text is ready, so a missing preview or a failed trace is reported ahead of
    // a missing clipboard.
    if (!clipboard) return std::unexpected("cannot open system clipboard: " + std::string(kNoClipboardInHost));
    auto put = clipboard(*text);
    if (!put) return std::unexpected("cannot write SVG to clipboard: " + put.error());
    return text->size();
}

}  // namespace morvane::vectorize
