// Memory and file byte sources for the EXIF reader.
#include "imaging/exif/byte_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "imaging/source_file.hpp"

namespace morvane::imaging::exif {

namespace {

// Serves bytes at 64-bit offsets from memory or from a file descriptor, and refuses a range that
// is not wholly inside the source before copying anything. The range test subtracts instead of
// adding, so a huge offset cannot wrap: offset 10, length 5, size 12 fails because 5 > 2. File
// reads try the buffer first, go directly to pread when larger than it, and otherwise refill it
// from the requested offset.
bool range_inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

ByteSource::~ByteSource() = default;

bool MemorySource::read(uint64_t offset, std::span<uint8_t> out) {
    if (!range_inside(offset, out.size(), bytes_.size())) return false;
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

FileSource::FileSource(int fd, bool owned, uint64_t size)
    : fd_(fd), owned_(owned), size_(size), buffer_(new uint8_t[kBufferBytes]) {}

std::expected<FileSource, std::string> FileSource::open(const std::filesystem::path& path) {
    auto file = open_user_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return FileSource(file->fd.release(), true, file->size);
}

std::expected<FileSource, std::string> FileSource::borrow(int fd) {
    struct stat st {};
    if (fd < 0) return std::unexpected(errno_text(EBADF));
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
    // A size that is not positive becomes 0, so the range test then refuses reads of one byte or
    // more.
    return FileSource(fd, false, st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0);
}

// Leaves `other` with descriptor -1 and no ownership, so its destructor closes nothing and its
// reads fail.
FileSource::FileSource(FileSource&& other) noexcept
    : ByteSource(other),
      fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      size_(std::exchange(other.size_, 0)),
      buffer_(std::move(other.buffer_)),
      buffer_offset_(std::exchange(other.buffer_offset_, 0)),
      buffer_length_(std::exchange(other.buffer_length_, 0)),
      read_calls_(std::exchange(other.read_calls_, 0)) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
    if (this != &other) {
        // Must run before fd_ is overwritten, or an owned descriptor would leak.
        close_owned();
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
        size_ = std::exchange(other.size_, 0);
        buffer_ = std::move(other.buffer_);
        buffer_offset_ = std::exchange(other.buffer_offset_, 0);
        buffer_length_ = std::exchange(other.buffer_length_, 0);
        read_calls_ = std::exchange(other.read_calls_, 0);
    }
    return *this;
}

FileSource::~FileSource() { close_owned(); }

void FileSource::close_owned() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    owned_ = false;
}

bool FileSource::read_fully(uint64_t offset, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        ++read_calls_;
        // Offsets stay below the size fstat reported, so they fit in off_t.
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + done));
        // A signal interrupted the call; `done` has not moved, so the same position is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the file shrank since it was opened
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FileSource::read(uint64_t offset, std::span<uint8_t> out) {
    if (fd_ < 0 || !range_inside(offset, out.size(), size_)) return false;
    if (out.empty()) return true;

    // Comparing the offsets first keeps the subtraction from wrapping.
    if (offset >= buffer_offset_ && range_inside(offset - buffer_offset_, out.size(), buffer_length_)) {
        std::memcpy(out.data(), buffer_.get() + (offset - buffer_offset_), out.size());
        return true;
    }
    if (out.size() > kBufferBytes) return read_fully(offset, out);

    // Refill from the requested offset: container walks move forward, so what follows is
    // what the next read most likely wants.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferBytes, size_ - offset));
    // Empties the buffer first, because a failed refill may have overwritten part of it while
    // buffer_offset_ still names the old position.
    buffer_length_ = 0;
    if (!read_fully(offset, std::span<uint8_t>(buffer_.get(), want))) return false;
    buffer_offset_ = offset;
    buffer_length_ = want;
    std::memcpy(out.data(), buffer_.get(), out.size());
    return true;
}

}  // namespace morvane::imaging::exif
