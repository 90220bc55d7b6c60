#pragma once
// The most heap bytes the process held at once while a meter was running, for
// tests that prove a reader of hostile input stays within its bound. It counts
// through the sanitizers' allocation hooks, so it works in the sanitizer builds
// the suites run in; elsewhere available() is false and a test should skip.
// One meter at a time; allocations on every thread count.
#include <cstddef>

namespace testsupport {

class AllocationMeter {
public:
    static bool available();

    AllocationMeter();  // starts counting from what is held now
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    // The highest number of bytes held above the starting point so far.
    std::size_t peakBytes() const;
    // Bytes allocated since the start and not freed yet (negative when more
    // was freed than allocated): what a finished call left behind.
    long long heldBytes() const;
    // Every byte allocated since the start, freed or not: how much a call
    // copied, whatever it kept.
    std::size_t allocatedBytes() const;
};

}  // namespace testsupport
