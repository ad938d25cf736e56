// morvane-invoke for the download tests: the same runner, with the model catalog and certificate
// authority of a local test server, named by MORVANE_TEST_MODEL_CATALOG (a catalog file) and
// MORVANE_TEST_CA_FILE (PEM). Built with the tests only; the product's runner has no such knobs.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/invoke_runner.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string catalog;
    if (const char* file = std::getenv("MORVANE_TEST_MODEL_CATALOG")) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "cannot read the test catalog " << file << '\n';
            return 2;
        }
        catalog.assign(std::istreambuf_iterator<char>(in), {});
    }
    const char* ca_file = std::getenv("MORVANE_TEST_CA_FILE");
    return morvane::app::run_invoke(args, std::cout, std::cerr, morvane::app::PathResolver::system(),
                                    morvane::app::command_table(), [&](morvane::app::AppState& state) {
                                        state.model_files.catalog_text = catalog;
                                        if (ca_file) state.model_files.download_ca_file = ca_file;
                                    });
}
