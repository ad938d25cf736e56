// The replaced global operator new behind FailAllocationsOf: malloc and free otherwise, so that
// the sanitizers still see every allocation.
#include "support/failing_allocations.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace morvane::testing {
namespace {

std::atomic<size_t> g_failing_size{0};  // 0: nothing fails
std::atomic<uint64_t> g_refused{0};

}  // namespace

FailAllocationsOf::FailAllocationsOf(size_t bytes) {
    g_refused = 0;
    g_failing_size = bytes;
}

FailAllocationsOf::~FailAllocationsOf() { g_failing_size = 0; }

uint64_t FailAllocationsOf::refused() const { return g_refused.load(); }

}  // namespace morvane::testing

namespace {

void* allocate(size_t bytes) {
    if (bytes != 0 && bytes == morvane::testing::g_failing_size.load(std::memory_order_relaxed)) {
        ++morvane::testing::g_refused;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(bytes != 0 ? bytes : 1)) return p;
    throw std::bad_alloc();
}

void* allocate_or_null(size_t bytes) noexcept {
    try {
        return allocate(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Every plain form, so that none of them pairs the sanitizer's allocator with free.
void* operator new(size_t bytes) { return allocate(bytes); }
void* operator new[](size_t bytes) { return allocate(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return allocate_or_null(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return allocate_or_null(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
