// Runs the headless runner `morvane-invoke NAME PAYLOAD` as a child process, the way the
// end-to-end command tests need it: private data and cache folders, the payload handed over through
// a file (so any text passes, quotes included), stdout and stderr kept.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace morvane::testing {

struct InvokeChild {
    int status = -1;  ///< the exit status; 124 when the time limit stopped it, -1 when it did not exit
    std::string out;  ///< everything on stdout (the answer line)
    std::string err;  ///< everything on stderr ("event NAME PAYLOAD" lines, sanitizer reports)

    /// The answer line parsed; a discarded value when it is not JSON.
    nlohmann::json answer() const { return nlohmann::json::parse(out.substr(0, out.find('\n')), nullptr, false); }

    /// stderr's lines.
    std::vector<std::string> err_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    /// The "event NAME PAYLOAD" lines as (NAME, parsed PAYLOAD), in order; other lines skipped.
    std::vector<std::pair<std::string, nlohmann::json>> events() const {
        std::vector<std::pair<std::string, nlohmann::json>> found;
        for (const std::string& line : err_lines()) {
            if (!line.starts_with("event ")) continue;
            const auto space = line.find(' ', 6);
            found.emplace_back(line.substr(6, space - 6), nlohmann::json::parse(line.substr(space + 1), nullptr, false));
        }
        return found;
    }
};

inline std::string read_text_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// `morvane-invoke name payload` with XDG_DATA_HOME = root/data and XDG_CACHE_HOME = root/cache,
/// stopped after `timeout_seconds` when given.
inline InvokeChild run_invoke_child(const std::filesystem::path& root, const std::string& name,
                                    const nlohmann::json& payload, std::optional<unsigned> timeout_seconds = {}) {
    TempDir io;
    {
        std::ofstream(io / "payload") << payload.dump();
    }
    const std::string limit = timeout_seconds ? "timeout " + std::to_string(*timeout_seconds) + " " : "";
    const std::string command = "env XDG_DATA_HOME='" + (root / "data").string() + "' XDG_CACHE_HOME='" +
                                (root / "cache").string() + "' " + limit + "'" MORVANE_INVOKE_BIN "' " + name +
                                " \"$(cat '" + (io / "payload").string() + "')\" >'" + (io / "out").string() +
                                "' 2>'" + (io / "err").string() + "'";
    const int raw = std::system(command.c_str());
    InvokeChild run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_text_file(io / "out");
    run.err = read_text_file(io / "err");
    return run;
}

}  // namespace morvane::testing
