// Release archives made by the tests (hostile ones too) and snapshots of install trees.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::testing {

// Builds gzip-compressed tar files from a list of entries, and reads, writes and summarises files
// on disk so that a test can compare trees. A test describes each archive member as an
// ArchiveEntry, with file_entry as the short form for a regular file, and write_tar_gz turns the
// list into an archive. On the disk side, write_file prepares a tree and snapshot reduces one to a
// map, using read_text for file content. Two snapshots are equal when paths, kinds, modes and file
// contents agree.
struct ArchiveEntry {
    enum class Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo };
    std::string name;
    std::string content;
    unsigned mode = 0644;
    Kind kind = Kind::File;
    std::string link;   ///< target of a link
};

inline ArchiveEntry file_entry(std::string name, std::string content, unsigned mode = 0644) {
    return {std::move(name), std::move(content), mode, ArchiveEntry::Kind::File, ""};
}

/// A .tar.gz (pax) of the entries, in their order, written as given: no checks.
inline void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    if (archive_write_open_filename(writer, out.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write archive");
    for (const ArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        // Zero suits the kinds without a body, and the File case replaces it. The size in the
        // header must match the data that follows, so content set on a folder or link is not
        // written.
        archive_entry_set_size(entry, 0);
        switch (e.kind) {
            case ArchiveEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case ArchiveEntry::Kind::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case ArchiveEntry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.link.c_str());
                break;
            case ArchiveEntry::Kind::Hardlink:
                // libarchive knows a hard link by its link target, not by a file type of its own.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.link.c_str());
                break;
            case ArchiveEntry::Kind::CharDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
            case ArchiveEntry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        archive_write_header(writer, entry);
        // An empty file is complete with its header alone.
        if (e.kind == ArchiveEntry::Kind::File && !e.content.empty())
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

/// The whole file as text (named apart from the fixtures' byte reader, which returns bytes).
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content, unsigned mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    // Set explicitly because creation is subject to the umask. The stream is a temporary, so it is
    // already flushed and closed here.
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

/// Every entry under `root`: its kind, mode and content, to tell an untouched tree.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    // A missing root gives the same empty map as an empty folder.
    if (!std::filesystem::exists(root)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // lstat describes a symlink itself, so a file replaced by a link shows up as a changed
        // mode.
        struct stat st{};
        ::lstat(entry.path().c_str(), &st);
        // st_mode holds type and permissions together, printed in decimal: a 0644 regular file
        // containing "hi" becomes "33188:hi".
        std::string value = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) value += ":" + read_text(entry.path());
        out[entry.path().lexically_relative(root).string()] = value;
    }
    return out;
}

}  // namespace morvane::testing
