// The staged executable's header and the loader's listing of its libraries.
#include "updater/library_check.hpp"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>

#include "updater/install_fd.hpp"

namespace morvane::updater {
namespace {

// Decides whether an executable can start on this machine without running the program itself. It
// reads the ELF headers for the loader path, has that loader list the libraries through a pipe,
// and searches the text for missing names. A static program passes after the header step. The
// loader's exit status counts only when no missing name was found.
constexpr size_t kListingCap = 1 << 20;
constexpr auto kListingTimeout = std::chrono::seconds(30);

/// The program interpreter a Linux x86-64 executable names (PT_INTERP); empty for a static one.
std::expected<std::string, std::string> program_interpreter(const std::filesystem::path& executable) {
    const std::string shown = executable.filename().string();
    InstallFd fd(::open(executable.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected("cannot read the update's " + shown + ": " + std::strerror(errno));
    Elf64_Ehdr header{};
    const std::string not_ours = "the update's " + shown + " is not a Linux x86-64 program";
    // A short read counts as a wrong format. The entry size has to equal Elf64_Phdr because the
    // loop below steps by that size.
    if (::pread(fd.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_X86_64 ||
        (header.e_type != ET_EXEC && header.e_type != ET_DYN) || header.e_phentsize != sizeof(Elf64_Phdr))
        return std::unexpected(not_ours);
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph{};
        // Entries are 56 bytes each, so with e_phoff 64 the third one (i = 2) is read at 64 + 112
        // = 176.
        const off_t at = static_cast<off_t>(header.e_phoff + uint64_t{i} * sizeof ph);
        if (::pread(fd.get(), &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph)) return std::unexpected(not_ours);
        if (ph.p_type != PT_INTERP) continue;
        // The shortest usable value is "/" plus its terminating NUL, 2 bytes; the upper bound
        // keeps a damaged header from asking for a huge buffer.
        if (ph.p_filesz < 2 || ph.p_filesz > 4096) return std::unexpected(not_ours);
        std::string path(ph.p_filesz, '\0');
        if (::pread(fd.get(), path.data(), path.size(), static_cast<off_t>(ph.p_offset)) != static_cast<ssize_t>(path.size()))
            return std::unexpected(not_ours);
        // The stored size includes the NUL: "/lib64/ld-linux-x86-64.so.2" takes 28 bytes, and 27
        // remain after pop_back. A relative path is refused, as it would depend on the current
        // folder.
        if (path.back() != '\0' || !path.starts_with('/')) return std::unexpected(not_ours);
        path.pop_back();
        return path;
    }
    // No PT_INTERP entry was found; the caller takes the empty string as a static program.
    return std::string();
}

struct Listing {
    std::string text;
    // The exit code, or -1 when the loader was ended by a signal.
    int status = -1;
};

/// Runs the loader on the executable in its listing mode (LD_TRACE_LOADED_OBJECTS, as `ldd` does:
/// unlike --list it goes on past a missing library) with no other environment (a start from a
/// launcher has no LD_LIBRARY_PATH of ours); standard output and error together, bounded in size
/// and time. The program itself does not run.
std::expected<Listing, std::string> run_listing(const std::string& loader, const std::filesystem::path& executable) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("cannot list the update's libraries: ") + std::strerror(errno));
    InstallFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 makes copies without the close-on-exec flag, so descriptors 1 and 2 survive the exec.
    // Everything from 3 up is then closed in the child, so the duplications must come first.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Named strings, because argv and envp point into them and need writable characters; they must
    // outlive the spawn call.
    std::string arg0 = loader, arg1 = executable.string(), trace = "LD_TRACE_LOADED_OBJECTS=1";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    char* envp[] = {trace.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, which is why the message uses `spawned` and not
    // errno.
    int spawned = ::posix_spawn(&pid, loader.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::unexpected("cannot list the update's libraries: " + std::string(std::strerror(spawned)));
    // As long as this process held a write end, the read below would never see the end of the
    // output and each listing would run into the timeout.
    write_end.reset();

    Listing listing;
    const auto deadline = std::chrono::steady_clock::now() + kListingTimeout;
    bool timed_out = false;
    char buffer[16384];
    for (;;) {
        // Recomputed from a fixed deadline on each pass, so a loader that writes a little at a
        // time cannot stretch the 30 seconds.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{read_end.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timed_out = ready == 0;
            break;
        }
        ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past the cap is still read but dropped, so the loader does not block on a full
        // pipe. The test comes before the append, so the text can exceed the cap by less than one
        // buffer.
        if (listing.text.size() < kListingCap) listing.text.append(buffer, static_cast<size_t>(n));
    }
    // Must come before waitpid, which would otherwise wait for a loader that may never end. The
    // wait also reaps the child in the timeout case.
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return std::unexpected(std::string("cannot list the update's libraries: the loader did not answer"));
    listing.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return listing;
}

// Picks a short reason for the error message: leading blanks go, and an empty first line becomes
// "no answer".
std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
    return line.empty() ? std::string("no answer") : line;
}

}  // namespace

std::vector<std::string> missing_libraries(const std::string& listing) {
    std::vector<std::string> missing;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // A line such as "\tlibfoo.so.1 => not found" yields "libfoo.so.1". Lines that match
        // neither form are skipped, and a name listed twice is kept twice.
        const size_t arrow = line.find(" => not found");
        if (arrow == std::string::npos) {
            // A loader that stops at the first one.
            static constexpr std::string_view kStopped = "error while loading shared libraries: ";
            const size_t at = line.find(kStopped);
            if (at == std::string::npos) continue;
            // From "error while loading shared libraries: libfoo.so.1: cannot open" this takes the
            // part up to the next colon, "libfoo.so.1". An empty name is not reported.
            const size_t from = at + kStopped.size(), colon = line.find(':', from);
            if (colon != std::string::npos && colon > from) missing.push_back(line.substr(from, colon - from));
            continue;
        }
        std::string name = line.substr(0, arrow);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
        if (!name.empty()) missing.push_back(std::move(name));
    }
    return missing;
}

std::expected<void, std::string> check_libraries_resolve(const std::filesystem::path& executable) {
    auto interpreter = program_interpreter(executable);
    if (!interpreter) return std::unexpected(interpreter.error());
    if (interpreter->empty()) return {};   // static: nothing to resolve
    struct stat st{};
    // Checked first so that a missing loader is named as such and not reported as a failed spawn.
    // stat follows links, so a loader path that is a link to a regular file passes.
    if (::stat(interpreter->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected("the update needs libraries missing on this system: " + *interpreter);
    auto listing = run_listing(*interpreter, executable);
    if (!listing) return std::unexpected(listing.error());
    // Looked at before the status: missing names make a clearer message, and they refuse the
    // update even if the loader exits with 0.
    std::vector<std::string> missing = missing_libraries(listing->text);
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
        return std::unexpected("the update needs libraries missing on this system: " + names);
    }
    // Covers a loader that failed for another reason or died from a signal (-1).
    if (listing->status != 0)
        return std::unexpected("the update's " + executable.filename().string() + " cannot start here: " +
                               first_line(listing->text));
    return {};
}

}  // namespace morvane::updater
