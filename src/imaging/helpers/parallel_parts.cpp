// Threads are started per pass, as the resampler does: a pass is milliseconds long, a start tens
// of microseconds, and nothing stays alive between images.
#include "imaging/helpers/parallel_parts.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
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

namespace {
thread_local size_t t_share = 0;  // 0: not on a batch worker
}  // namespace

size_t processors_for_pass() { return t_share != 0 ? t_share : compute_threads(); }

ProcessorShare::ProcessorShare(size_t workers) noexcept : outer_(t_share) {
    t_share = std::max<size_t>(1, compute_threads() / std::max<size_t>(1, workers));
}

ProcessorShare::~ProcessorShare() { t_share = outer_; }

void run_in_parts(size_t count, size_t threads, size_t min_part, const std::function<void(size_t, size_t)>& body) {
    if (count == 0) return;
    const size_t by_size = std::max<size_t>(1, count / std::max<size_t>(1, min_part));
    const size_t parts = std::clamp<size_t>(std::min(threads, by_size), 1, count);
    if (parts == 1) {
        body(0, count);
        return;
    }
    const auto part = [&](size_t k) { return std::pair{count * k / parts, count * (k + 1) / parts}; };
    // A part that throws must not end the process (an exception leaving a thread does) nor leave
    // threads running over the caller's data: every part finishes or fails, then the first failure
    // is thrown again on the calling thread.
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto run = [&](size_t k) noexcept {
        try {
            const auto [begin, end] = part(k);
            body(begin, end);
        } catch (...) {
            const std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> started;
    std::vector<char> inline_parts(parts, 0);
    started.reserve(parts - 1);
    for (size_t k = 1; k < parts; ++k) {
        try {
            started.emplace_back(run, k);
        } catch (const std::system_error&) {
            inline_parts[k] = 1;
        }
    }
    run(0);
    for (size_t k = 1; k < parts; ++k)
        if (inline_parts[k]) run(k);
    for (std::thread& t : started) t.join();
    if (failure) std::rethrow_exception(failure);
}

void run_over_pixels(size_t bytes, const std::function<void(size_t, size_t)>& body) {
    const size_t pixels = bytes / 4;
    run_in_parts(pixels, pixels >= (size_t{1} << 20) ? pass_threads() : 1, size_t{1} << 18,
                 [&](size_t begin, size_t end) { body(begin * 4, end * 4); });
}

}  // namespace morvane::imaging
