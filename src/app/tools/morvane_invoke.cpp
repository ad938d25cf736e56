// morvane-invoke NAME [JSON] (or several NAME JSON pairs): runs commands headless and prints their
// events and answers (for the end-to-end tests of every command; not part of the product).
#include <iostream>
#include <string>
#include <vector>

#include "app/invoke_runner.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return morvane::app::run_invoke(args, std::cout, std::cerr);
}
