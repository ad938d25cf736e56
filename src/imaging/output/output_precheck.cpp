// The output check. Writability is asked of the folder with the process's effective identity
// (faccessat with AT_EACCESS), which is what the create-new open of the write will meet.
#include "imaging/output/output_precheck.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_components.hpp"

namespace morvane::imaging {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> check_output_writable(const fs::path& output, bool overwrite) {
    if (auto usable = check_output_path(output); !usable) return std::unexpected(std::move(usable.error()));
    fs::path folder(".");
    if (const auto parent = paths::parent(output.native(), PathStyle::Posix); parent && !parent->empty()) {
        folder = fs::path(*parent);
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
    }
    fs::path target = output;
    if (!overwrite) {
        bool free = false;
        for (uint32_t k = 1; k <= kMaxOutputCandidates && !free; ++k) {
            target = numbered_output_path(output, k);
            std::error_code ec;
            // A dangling link counts as taken, as it does for the create-new open.
            free = !fs::exists(fs::symlink_status(target, ec));
        }
        if (!free) return std::unexpected("cannot find an available output filename for " + output.string());
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return std::unexpected("cannot write " + target.string() + ": " +
                               std::error_code(errno, std::generic_category()).message());
    }
    return target;
}

}  // namespace morvane::imaging
