// The two ways a mockup leaves the tool: written to an image file beside the screenshot (export),
// or written as a PNG into a scratch folder whose file the command puts on the clipboard and then
// deletes (copy). Both render anew; the encoders embed the render's colour profile and no EXIF.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/encoders/encoders.hpp"
#include "imaging/source_file.hpp"
#include "imaging/source_format.hpp"
#include "mockup/mockup_manager.hpp"
#include "mockup/render.hpp"
#include "mockup/render_request.hpp"

namespace morvane::mockup {

/// The copy's scratch folder under the application cache directory.
inline constexpr std::string_view kMockupClipboardFolder = "mockup-clipboard";

struct MockupExportResult {
    std::string input;
    std::string output;  ///< the path written, as text (ill-formed bytes as U+FFFD)
    imaging::SourceFormat source_format = imaging::SourceFormat::Png;
    imaging::OutputFormat output_format = imaging::OutputFormat::Png;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint64_t elapsed_ms = 0;
    bool operator==(const MockupExportResult&) const = default;
};

/// PNG on a transparent canvas background (nothing else keeps the transparency), else the
/// request's format.
imaging::OutputFormat mockup_output_format(const MockupExportRequest& request);

/// The path the export aims at: `output`, with the extension made ".png" when a transparent
/// background forces PNG over another format, so no PNG bytes go under a ".jpg" name.
std::filesystem::path mockup_output_path(const MockupExportRequest& request);

/// The rendered canvas as bytes of `format`: PNG with the colour of fully transparent pixels made
/// black (in place), JPEG flattened over white, WebP with its alpha; `quality` as given (callers
/// limit it), the profile embedded when there is one, never EXIF. The encoder's text on failure.
std::expected<std::vector<uint8_t>, std::string> encode_mockup(imaging::RgbaImage& canvas,
                                                               imaging::OutputFormat format, uint8_t quality,
                                                               const std::optional<std::vector<uint8_t>>& profile);

/// The export's steps after the render: format and quality rules, the size check, encoding, and
/// the write to mockup_output_path (the next free name unless `overwrite`). `clock` started with
/// the job.
std::expected<MockupExportResult, std::string> write_mockup_export(const MockupExportRequest& request,
                                                                   MockupRenderResult rendered,
                                                                   const imaging::Stopwatch& clock);

/// Refuses an output that names the request's screenshot ("Refusing to overwrite the original
/// screenshot in place") or a slot's ("Refusing to overwrite an input screenshot in place"), also
/// with `overwrite`; then renders and writes. The other texts come from the render, the size check,
/// the encoders and the output placement.
std::expected<MockupExportResult, std::string> mockup_export_job(MockupManager& manager,
                                                                 const MockupExportRequest& request,
                                                                 const PreparedRasterDevices& devices);

/// The next copy number of this process: 1 first, never the same twice.
uint64_t next_mockup_clip_number();

/// The copy's steps after the render: the canvas as PNG (profile kept, no EXIF) written to
/// "mockup-clip-<n>.png" in `folder`, created with its parents. Failures: the encoder's text,
/// "cannot create clipboard temp dir: " + cause, "cannot write clipboard PNG: " + cause.
std::expected<std::filesystem::path, std::string> write_mockup_copy(const std::filesystem::path& folder,
                                                                    MockupRenderResult rendered);

/// Renders the request and writes the copy's PNG; the file's path.
std::expected<std::filesystem::path, std::string> mockup_copy_job(MockupManager& manager,
                                                                  const std::filesystem::path& folder,
                                                                  const MockupCopyRequest& request,
                                                                  const PreparedRasterDevices& devices);

}  // namespace morvane::mockup
