// Scratch folders, environment and main-loop helpers for the shell tests.
#include "support/shell_test_support.hpp"

#include <glib.h>
#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace morvane::platform::testing {

// Gives shell tests isolated surroundings and a bounded way to wait. ScratchDir and ScopedEnv undo
// their work in their destructors, while spin_until runs the default main context on the calling
// thread between looks at its condition, and spin_for builds on it.
ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-shell-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the path is taken from the buffer afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate getenv's pointer.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Never blocks, so the deadline is still seen when no event arrives.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void spin_for(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    spin_until([&] { return std::chrono::steady_clock::now() > deadline; }, duration + std::chrono::seconds(1));
}

std::string case_name(size_t index, std::string_view text) {
    std::string name = std::to_string(index) + "_";
    // Index 3 with "a b" gives "3_a_b".
    for (char c : text.substr(0, 40)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace morvane::platform::testing
