// Random-access byte sources for the EXIF reader: a span in memory, or an open file read through
// one small buffer so that walking a container's headers costs only a few system calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace morvane::imaging::exif {

/// Bytes addressed by 64-bit offset. `read` fills all of `out` or fails; it fails whenever
/// [offset, offset + out.size()) is not wholly inside [0, size()). Nothing throws.
class ByteSource {
public:
    virtual ~ByteSource();
    virtual uint64_t size() const = 0;
    virtual bool read(uint64_t offset, std::span<uint8_t> out) = 0;

protected:
    ByteSource() = default;
    ByteSource(const ByteSource&) = default;
    ByteSource& operator=(const ByteSource&) = default;
};

/// Reads a span in place (no copy); the bytes must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, std::span<uint8_t> out) override;
    std::span<const uint8_t> bytes() const { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

/// Reads an open file with pread through one 8 KiB buffer; a read larger than the buffer goes
/// straight to the file. The size is taken once, when the source is made. Like any source with
/// a buffer, one FileSource serves one thread at a time.
class FileSource final : public ByteSource {
public:
    static constexpr size_t kBufferBytes = 8192;

    /// Opens `path` read-only through open_user_file (never waiting; a FIFO, socket or device is
    /// refused with "not a regular file") and closes it with the source. The failure text is the
    /// cause alone (for example "No such file or directory"). A folder opens and its reads fail.
    static std::expected<FileSource, std::string> open(const std::filesystem::path& path);
    /// Reads a descriptor the caller keeps open and closes afterwards. Fails when it cannot be
    /// examined (fstat).
    static std::expected<FileSource, std::string> borrow(int fd);

    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&& other) noexcept;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override;

    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, std::span<uint8_t> out) override;

    /// pread calls made so far (diagnostics: shows that the buffer serves small reads).
    uint64_t read_calls() const { return read_calls_; }

private:
    FileSource(int fd, bool owned, uint64_t size);
    bool read_fully(uint64_t offset, std::span<uint8_t> out);
    void close_owned();

    int fd_ = -1;
    bool owned_ = false;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t buffer_offset_ = 0;  ///< file offset of buffer_[0]
    size_t buffer_length_ = 0;    ///< valid bytes in buffer_
    uint64_t read_calls_ = 0;
};

}  // namespace morvane::imaging::exif
