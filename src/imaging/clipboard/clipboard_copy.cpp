// The GIF test is on the file name's extension (ASCII case ignored), as users name their files; the
// bitmap road decodes with the loader, so orientation and colour match every other view of the file.
#include "imaging/clipboard/clipboard_copy.hpp"

#include <utility>
#include <vector>

#include "imaging/helpers/path_text.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"

namespace morvane::imaging {
namespace {

bool has_gif_extension(const std::filesystem::path& path) {
    const std::string ext = path.filename().extension().string();
    if (ext.size() != 4) return false;
    static constexpr char kGif[] = ".gif";
    for (size_t i = 0; i < 4; ++i) {
        const char c = ext[i] >= 'A' && ext[i] <= 'Z' ? char(ext[i] - 'A' + 'a') : ext[i];
        if (c != kGif[i]) return false;
    }
    return true;
}

// The file's bytes, or the cause alone; a FIFO or device is refused before any read could wait.
std::expected<std::vector<uint8_t>, std::string> read_whole(const std::filesystem::path& path) {
    auto file = open_user_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return read_opened_file(*file);
}

}  // namespace

std::expected<void, std::string> copy_file_to_clipboard(const std::filesystem::path& path, ClipboardTarget& clipboard) {
    if (auto text = check_path_text(path.native()); !text) return std::unexpected(text.error());
    if (has_gif_extension(path)) {
        const std::filesystem::path files[] = {std::filesystem::absolute(path)};
        auto put = clipboard.put_files(files);
        if (!put) return std::unexpected("cannot copy GIF to clipboard: " + put.error());
        return {};
    }
    auto bytes = read_whole(path);
    if (!bytes) return std::unexpected("cannot read image " + path.string() + ": " + bytes.error());
    auto loaded = load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(loaded.error());
    auto put = clipboard.put_image_rgba(loaded->image.width, loaded->image.height, loaded->image.pixels);
    if (!put) return std::unexpected("cannot copy image to clipboard: " + put.error());
    return {};
}

}  // namespace morvane::imaging
