// The compression batch in a process of its own for the memory test: the process memory gate gets
// the budget given (the product's budget is a quarter of the machine, too large to prove anything
// on a large machine), the requests run on the workers given, and the process reports its peak
// resident memory. Built with the tests only; the product has no such knob.
//
// compress_with_memory_budget BUDGET_BYTES WORKERS FORMAT OUTPUT_DIR INPUT...
// FORMAT is jpeg, png or webp. Prints one line per item in input order ("done I", "error I
// MESSAGE" or "cancelled I"), then "VmHWM KB". Exit status 0 when the batch ran, 1 when it failed
// as a whole, 2 for wrong arguments.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "compress/jobs.hpp"
#include "imaging/batch/memory_gate.hpp"

namespace {

using morvane::compress::CompressFormat;

bool parse_number(std::string_view text, uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

bool parse_format(std::string_view text, CompressFormat& format) {
    if (text == "jpeg") format = CompressFormat::Jpeg;
    else if (text == "png") format = CompressFormat::Png;
    else if (text == "webp") format = CompressFormat::Webp;
    else return false;
    return true;
}

// The "VmHWM:" line of /proc/self/status, in kB; empty when absent.
std::string peak_resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            const auto digits = line.find_first_of("0123456789");
            const auto end = line.find_first_not_of("0123456789", digits);
            return digits == std::string::npos ? std::string() : line.substr(digits, end - digits);
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t budget = 0, workers = 0;
    CompressFormat format{};
    if (argc < 6 || !parse_number(argv[1], budget) || !parse_number(argv[2], workers) ||
        !parse_format(argv[3], format)) {
        std::cerr << "usage: compress_with_memory_budget BUDGET_BYTES WORKERS jpeg|png|webp OUTPUT_DIR INPUT...\n";
        return 2;
    }
    const std::filesystem::path output_dir = argv[4];
    std::vector<morvane::compress::CompressRequest> requests;
    for (int i = 5; i < argc; ++i) {
        morvane::compress::CompressRequest request;
        request.input = argv[i];
        request.output = (output_dir / (std::to_string(i - 5) + "." + argv[3])).string();
        request.format = format;
        requests.push_back(std::move(request));
    }

    morvane::imaging::MemoryGate::process().set_budget(budget);
    auto items = morvane::compress::compress_images_job(requests, morvane::imaging::make_cancel_flag(), {},
                                                        static_cast<std::size_t>(workers));
    if (!items) {
        std::cerr << items.error() << '\n';
        return 1;
    }
    for (const auto& item : *items) {
        if (item.outcome) std::cout << "done " << item.index << '\n';
        else if (item.error) std::cout << "error " << item.index << ' ' << *item.error << '\n';
        else std::cout << "cancelled " << item.index << '\n';
    }
    std::cout << "VmHWM " << peak_resident_kb() << '\n';
    return 0;
}
