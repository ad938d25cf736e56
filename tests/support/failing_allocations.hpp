// Allocation failures on demand, for the tests of what a tool does when memory runs out: while a
// FailAllocationsOf lives, every operator new of exactly its byte count throws std::bad_alloc.
// Linked only into the test programs that use it (it replaces the global operator new there).
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::testing {

/// One at a time; the count is matched exactly, so a test picks a size only the allocation it
/// aims at has (a picture's buffer of its width x height x channels bytes).
class FailAllocationsOf {
public:
    explicit FailAllocationsOf(size_t bytes);
    ~FailAllocationsOf();
    FailAllocationsOf(const FailAllocationsOf&) = delete;
    FailAllocationsOf& operator=(const FailAllocationsOf&) = delete;

    /// How many allocations were refused so far.
    uint64_t refused() const;
};

}  // namespace morvane::testing
