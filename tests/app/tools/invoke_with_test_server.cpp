// morvane-invoke for the download tests: the same runner, with the catalogs and certificate
// authority of a local test server, named by MORVANE_TEST_MODEL_CATALOG (a model catalog file),
// MORVANE_TEST_DEVICE_SNAPSHOT (a device-frame snapshot file), MORVANE_TEST_DEVICE_SERVICE (the
// device-frame service's base address) and MORVANE_TEST_CA_FILE (PEM); MORVANE_TEST_LAUNCH_LOG
// names a file where a recording launcher appends each program it is asked to start (one line,
// arguments separated by NUL bytes) instead of starting it; MORVANE_TEST_CLIPBOARD_LOG names a file
// where a recording clipboard appends each file it is handed (its path, a tab, and its size in
// bytes then, or "missing"). Built with the tests only; the product's runner has no such knobs.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/invoke_runner.hpp"

namespace {

bool read_file(const char* file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string catalog;
    if (const char* file = std::getenv("MORVANE_TEST_MODEL_CATALOG"); file && !read_file(file, catalog)) {
        std::cerr << "cannot read the test catalog " << file << '\n';
        return 2;
    }
    std::string snapshot;
    if (const char* file = std::getenv("MORVANE_TEST_DEVICE_SNAPSHOT"); file && !read_file(file, snapshot)) {
        std::cerr << "cannot read the test snapshot " << file << '\n';
        return 2;
    }
    const char* ca_file = std::getenv("MORVANE_TEST_CA_FILE");
    const char* service = std::getenv("MORVANE_TEST_DEVICE_SERVICE");
    const char* launch_log = std::getenv("MORVANE_TEST_LAUNCH_LOG");
    const char* clipboard_log = std::getenv("MORVANE_TEST_CLIPBOARD_LOG");
    return morvane::app::run_invoke(args, std::cout, std::cerr, morvane::app::PathResolver::system(),
                                    morvane::app::command_table(), [&](morvane::app::AppState& state) {
                                        state.model_files.catalog_text = catalog;
                                        if (ca_file) state.model_files.download_ca_file = ca_file;
                                        state.mockup_files.snapshot_text = snapshot;
                                        if (service) state.mockup_files.service_base = service;
                                        if (ca_file) state.mockup_files.ca_file = ca_file;
                                        if (clipboard_log) {
                                            const std::string log = clipboard_log;
                                            state.shell.copy_file_to_clipboard =
                                                [log](std::string_view path) -> std::expected<void, std::string> {
                                                std::error_code failed;
                                                const auto size = std::filesystem::file_size(path, failed);
                                                std::ofstream out(log, std::ios::app | std::ios::binary);
                                                out << path << '\t' << (failed ? std::string("missing") : std::to_string(size))
                                                    << '\n';
                                                if (!out) return std::unexpected(std::string("cannot write the clipboard log"));
                                                return {};
                                            };
                                        }
                                        if (launch_log) {
                                            const std::string log = launch_log;
                                            state.shell.spawn_detached =
                                                [log](const std::vector<std::string>& program)
                                                -> std::expected<void, std::string> {
                                                std::ofstream out(log, std::ios::app | std::ios::binary);
                                                for (size_t i = 0; i < program.size(); ++i)
                                                    out << (i ? std::string(1, '\0') : std::string()) << program[i];
                                                out << '\n';
                                                if (!out) return std::unexpected(std::string("cannot write the launch log"));
                                                return {};
                                            };
                                        }
                                    });
}
