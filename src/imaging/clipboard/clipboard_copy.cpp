// The GIF test is on the file name's extension (ASCII case ignored), as users name their files; the
// bitmap road decodes with the loader, so orientation and colour match every other view of the file.
#include "imaging/clipboard/clipboard_copy.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/image_loader.hpp"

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

std::expected<std::vector<uint8_t>, std::string> read_whole(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::unexpected(std::string(std::strerror(EISDIR)));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string(std::strerror(errno ? errno : ENOENT)));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
    return bytes;
}

}  // namespace

std::expected<void, std::string> copy_file_to_clipboard(const std::filesystem::path& path, ClipboardTarget& clipboard) {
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
