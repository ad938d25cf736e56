// Start-up pruning of the preview folder: the newest files up to the limit stay. Previews are
// cheap to make again, so every failure here is passed over and nothing is reported.
#include "imaging/thumbnails/thumbnails.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace morvane::imaging {

void prune_thumbnail_cache(const std::filesystem::path& dir, size_t limit) {
    namespace fs = std::filesystem;
    struct Record {
        fs::path path;
        int64_t seconds;
        int64_t nanoseconds;
    };
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<Record> files;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        struct stat st{};
        // stat follows links: a link to a regular file counts, with its target's time.
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({it->path(), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)});
    }
    // A listing that broke off part way would make a partial count: leave the folder alone.
    if (ec || files.size() <= limit) return;
    std::stable_sort(files.begin(), files.end(), [](const Record& a, const Record& b) {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
    });
    for (size_t i = 0; i < files.size() - limit; ++i) fs::remove(files[i].path, ec);
}

}  // namespace morvane::imaging
