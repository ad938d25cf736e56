// In place through replace_file_in_steps (exclusive temporary file, the source's mode bits, the
// file a link names, flushed before the move); as new through unique_output_path with overwrite off.
#include "exif_cleaner/place_output.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <utility>

#include "imaging/helpers/path_key.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/output/replace_file.hpp"
#include "imaging/output/unique_fd.hpp"

namespace morvane::exif_cleaner {
namespace {

namespace fs = std::filesystem;

// Shared by every cleaning of the process; each name tried takes the next value.
std::atomic<uint64_t> temporary_counter{1};

// The wanted name with the extension of the written format when it differs from the source's.
fs::path save_as_new_target(const std::string& output, imaging::SourceFormat source, imaging::SourceFormat written) {
    fs::path target(output);
    if (source != written) target.replace_extension(clean_output_extension(written));
    return target;
}

}  // namespace

std::string exif_clean_temporary_name(uint64_t n) {
    return ".morvane-exif-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

uint64_t peek_exif_clean_temporary_counter() { return temporary_counter.load(); }

const char* clean_output_extension(imaging::SourceFormat format) {
    switch (format) {
        case imaging::SourceFormat::Jpeg: return "jpg";
        case imaging::SourceFormat::Png: return "png";
        case imaging::SourceFormat::Webp: return "webp";
        case imaging::SourceFormat::Tiff: return "tiff";
        case imaging::SourceFormat::Heic: return "heic";
    }
    return "bin";
}

std::expected<PlacedOutput, std::string> place_clean_output(const ExifCleanRequest& request,
                                                            imaging::SourceFormat source_format,
                                                            imaging::SourceFormat output_format,
                                                            std::span<const uint8_t> bytes, uint32_t source_mode) {
    return place_clean_output(request, source_format, output_format,
                              [bytes](int fd) { return imaging::output::write_all(fd, bytes); }, source_mode);
}

std::expected<PlacedOutput, std::string> place_clean_output(const ExifCleanRequest& request,
                                                            imaging::SourceFormat source_format,
                                                            imaging::SourceFormat output_format,
                                                            const imaging::ContentWriter& write,
                                                            uint32_t source_mode) {
    // The flag alone never replaces another file: only the source itself, and only as itself.
    const bool in_place = request.overwrite && source_format == output_format &&
                          imaging::same_file_path(request.input, request.output);
    if (in_place) {
        const imaging::TemporaryNaming naming{
            [] { return exif_clean_temporary_name(temporary_counter.fetch_add(1)); }, kCleanTemporaryAttempts};
        if (auto replaced = imaging::replace_file_in_steps(request.input, write, naming); !replaced)
            return std::unexpected(imaging::replace_failure_message(replaced.error(), request.input));
        return PlacedOutput{imaging::lossy_utf8(request.input), true};
    }

    // Before the extension is changed: an empty output would become a hidden ".png" here.
    if (request.output.empty()) return std::unexpected(std::string(imaging::kOutputPathEmpty));
    const fs::path target = save_as_new_target(request.output, source_format, output_format);
    if (imaging::same_file_path(request.input, target))
        return std::unexpected(std::string("refusing to overwrite the source file in save-as-new mode"));
    auto written = imaging::unique_output_path(target, write, false, source_mode);
    if (!written) return std::unexpected(std::move(written.error()));
    return PlacedOutput{imaging::lossy_utf8(written->native()), false};
}

}  // namespace morvane::exif_cleaner
