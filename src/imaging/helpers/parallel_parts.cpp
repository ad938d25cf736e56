// Threads are started per pass, as the resampler does: a pass is milliseconds long, a start tens
// of microseconds, and nothing stays alive between images.
#include "imaging/helpers/parallel_parts.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace morvane::imaging {

size_t pass_threads() {
    static const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    return threads;
}

size_t compute_threads() {
    static const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    return threads;
}

void run_in_parts(size_t count, size_t threads, size_t min_part, const std::function<void(size_t, size_t)>& body) {
    if (count == 0) return;
    const size_t by_size = std::max<size_t>(1, count / std::max<size_t>(1, min_part));
    const size_t parts = std::clamp<size_t>(std::min(threads, by_size), 1, count);
    if (parts == 1) {
        body(0, count);
        return;
    }
    const auto part = [&](size_t k) { return std::pair{count * k / parts, count * (k + 1) / parts}; };
    std::vector<std::thread> started;
    std::vector<size_t> inline_parts;
    started.reserve(parts - 1);
    for (size_t k = 1; k < parts; ++k) {
        const auto [begin, end] = part(k);
        try {
            started.emplace_back([&body, begin, end] { body(begin, end); });
        } catch (const std::system_error&) {
            inline_parts.push_back(k);
        }
    }
    const auto [begin, end] = part(0);
    body(begin, end);
    for (size_t k : inline_parts) {
        const auto [b, e] = part(k);
        body(b, e);
    }
    for (std::thread& t : started) t.join();
}

void run_over_pixels(size_t bytes, const std::function<void(size_t, size_t)>& body) {
    const size_t pixels = bytes / 4;
    run_in_parts(pixels, pixels >= (size_t{1} << 20) ? pass_threads() : 1, size_t{1} << 18,
                 [&](size_t begin, size_t end) { body(begin * 4, end * 4); });
}

}  // namespace morvane::imaging
