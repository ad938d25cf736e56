// Every reader of a file a user names: a FIFO, socket or device is refused at once with its own
// text instead of being waited on, and a path holding a NUL is refused before anything is opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include "imaging/clipboard/clipboard_copy.hpp"
#include "imaging/exif/byte_source.hpp"
#include "imaging/helpers/path_text.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/listing/image_listing.hpp"
#include "imaging/source_file.hpp"
#include "imaging/stored_size.hpp"
#include "imaging/thumbnails/thumbnails.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;
using namespace morvane::testing;

struct NoClipboard : ClipboardTarget {
    bool touched = false;
    std::expected<void, std::string> put_image_rgba(uint32_t, uint32_t, std::span<const uint8_t>) override {
        touched = true;
        return {};
    }
    std::expected<void, std::string> put_files(std::span<const fs::path>) override {
        touched = true;
        return {};
    }
};

// What a call answered: its failure text, or "ok".
using Call = std::function<std::string()>;

template <class T>
std::string text_of(const std::expected<T, std::string>& r) {
    return r ? std::string("ok") : r.error();
}

// Runs `call` on its own thread. Should it still be waiting on the FIFO after 2 s, a writer opens
// and closes the FIFO so that the call ends (its open returns, its read meets end of file), and
// the case fails instead of hanging the suite.
std::string run_bounded(const fs::path& fifo, const Call& call, bool& waited) {
    auto answer = std::async(std::launch::async, call);
    waited = answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready;
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    return answer.get();
}

TEST(UserFiles, AFifoIsRefusedAtOnceByEveryReader) {
    TempDir dir;
    const fs::path fifo = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir / "link.jpg");
    const std::string shown = fifo.string();
    NoClipboard clipboard;
    struct Case {
        const char* label;
        Call call;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"whole-file read", [&] { return text_of(read_source_file(fifo)); },
         "cannot read " + shown + ": not a regular file"},
        {"through a link", [&] { return text_of(read_source_file(dir / "link.jpg")); },
         "cannot read " + (dir / "link.jpg").string() + ": not a regular file"},
        {"header probe", [&] { return text_of(probe_image_file(fifo)); },
         "cannot open " + shown + ": not a regular file"},
        {"byte source", [&] { return text_of(exif::FileSource::open(fifo)); }, "not a regular file"},
        {"clipboard copy", [&] { return text_of(copy_file_to_clipboard(fifo, clipboard)); },
         "cannot read image " + shown + ": not a regular file"},
        {"listing size", [&] { return std::string(probe_stored_size(fifo) ? "a size" : "no size"); }, "no size"},
        {"listing GIF size", [&] { return std::string(probe_gif_file_size(fifo) ? "a size" : "no size"); }, "no size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool waited = false;
        EXPECT_EQ(run_bounded(fifo, c.call, waited), c.expected);
        EXPECT_FALSE(waited) << "the call waited on the FIFO";
    }
    EXPECT_FALSE(clipboard.touched);
}

TEST(UserFiles, SocketsAndDevicesAreNotRegularFilesEither) {
    TempDir dir;
    const fs::path socket_path = dir / "s.png";
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
    std::copy(socket_path.native().begin(), socket_path.native().end(), address.sun_path);
    ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const fs::path& path : {socket_path, fs::path("/dev/null")}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(text_of(read_source_file(path)), "cannot read " + path.string() + ": not a regular file");
        EXPECT_EQ(text_of(exif::FileSource::open(path)), "not a regular file");
    }
    ::close(s);

    // A folder opens, and reading it reports what the system says of it.
    EXPECT_EQ(text_of(read_source_file(dir.path())), "cannot read " + dir.path().string() + ": Is a directory");
    auto folder = open_user_file(dir.path());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(folder->folder);
    EXPECT_EQ(text_of(read_opened_file(*folder)), "Is a directory");
}

TEST(UserFiles, APathHoldingANulIsRefusedBeforeAnythingIsOpened) {
    TempDir dir;
    // Cut at the NUL, each path names a readable image, folder or GIF.
    write_file(dir / "a.png", make_png(test_pattern(4, 3)));
    const std::string nul(1, '\0');
    const fs::path cut_file = (dir / "a.png").string() + nul + ".jpg";
    const fs::path cut_gif = (dir / "a.png").string() + nul + ".gif";
    const fs::path cut_folder = dir.path().string() + nul + "x";
    NoClipboard clipboard;
    const std::vector<std::pair<const char*, std::string>> answers = {
        {"whole-file read", text_of(read_source_file(cut_file))},
        {"opener", text_of(open_user_file(cut_file))},
        {"byte source", text_of(exif::FileSource::open(cut_file))},
        {"clipboard picture", text_of(copy_file_to_clipboard(cut_file, clipboard))},
        {"clipboard GIF file", text_of(copy_file_to_clipboard(cut_gif, clipboard))},
        {"thumbnail", text_of(get_or_create_thumbnail(cut_file, dir / "cache"))},
        {"listing", text_of(scan_image_dir(cut_folder))},
    };
    for (const auto& [label, answer] : answers) EXPECT_EQ(answer, kPathHasNul) << label;
    EXPECT_FALSE(clipboard.touched);
    EXPECT_FALSE(fs::exists(dir / "cache"));
    EXPECT_FALSE(probe_stored_size(cut_file).has_value());
}

}  // namespace
}  // namespace morvane::imaging
