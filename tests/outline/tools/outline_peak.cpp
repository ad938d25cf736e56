// One outline job in a process of its own for the memory test, which compares the process's peak
// resident memory with the job's memory-gate estimate. Built with the tests only.
//
// outline_peak item INPUT OUTPUT FORMAT STYLE CANVAS   one export (FORMAT jpeg, png or webp; STYLE
//                                                      solid or dashed; CANVAS autoPad or keepOriginal)
// outline_peak prepare INPUT PREVIEW_DIR               one prepare with its previews
// The subject comes from the picture's own alpha. Prints "idle_kb N" (the peak before the job)
// and "peak_kb N" (after it); exit status 0 when the job succeeded, 1 when it failed (the
// message on stderr), 2 for wrong arguments.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "outline/jobs.hpp"
#include "outline/prepare.hpp"

namespace {

using namespace morvane;

// The "VmHWM:" line of /proc/self/status, in kB; 0 when absent.
uint64_t peak_resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(line.find_first_of("0123456789")));
    }
    return 0;
}

int usage() {
    std::cerr << "usage: outline_peak item INPUT OUTPUT FORMAT STYLE CANVAS | prepare INPUT PREVIEW_DIR\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    outline::OutlineManager manager;
    remove_bg::RemoveBgManager remove_bg;
    const uint64_t idle = peak_resident_kb();
    std::optional<std::string> error;
    if (args[0] == "item" && args.size() == 6) {
        outline::OutlineExportRequest request;
        request.input = args[1];
        request.output = args[2];
        request.overwrite = true;
        request.config.auto_cutout = false;
        if (args[3] == "jpeg") request.format = imaging::OutputFormat::Jpeg;
        else if (args[3] == "webp") request.format = imaging::OutputFormat::Webp;
        else if (args[3] == "png") request.format = imaging::OutputFormat::Png;
        else return usage();
        if (args[4] == "dashed") request.config.style = outline::OutlineStyle::Dashed;
        else if (args[4] != "solid") return usage();
        if (args[5] == "keepOriginal") request.config.canvas_mode = outline::OutlineCanvasMode::KeepOriginal;
        else if (args[5] != "autoPad") return usage();
        auto done = outline::outline_item_job(manager, remove_bg, std::nullopt, request, {});
        if (!done) error = done.error();
    } else if (args[0] == "prepare" && args.size() == 3) {
        const outline::OutlinePrepareRequest request{args[1], false, true, 0.35f, std::nullopt};
        auto done = outline::outline_prepare_job(manager, request, std::nullopt, remove_bg, args[2]);
        if (!done) error = done.error();
        manager.clear_previews(std::nullopt);
    } else {
        return usage();
    }
    std::cout << "idle_kb " << idle << "\npeak_kb " << peak_resident_kb() << "\n";
    if (error) {
        std::cerr << *error << "\n";
        return 1;
    }
    return 0;
}
