/*
 * Counts heap traffic through two sanitizer hooks that feed process-wide atomic counters. The
 * constructor has the hooks installed once, clears the counters and only then sets gActive; the
 * destructor clears that flag, so the hooks stay in place but return early.
 */
#include "tests/support/allocation_meter.h"

#include <atomic>
#include <cstdint>

extern "C" {
// Present in every sanitizer runtime; weak so that plain builds still link.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
}

namespace testsupport {

namespace {

std::atomic<bool> gActive{false};
std::atomic<std::int64_t> gHeld{0};
std::atomic<std::int64_t> gPeak{0};
std::atomic<std::int64_t> gAllocated{0};

void onMalloc(const volatile void*, std::size_t size) {
    if (!gActive.load(std::memory_order_relaxed)) return;
    gAllocated.fetch_add(static_cast<std::int64_t>(size));
    const std::int64_t now = gHeld.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = gPeak.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has recorded one at least as high.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {}
}

void onFree(const volatile void* p) {
    if (!gActive.load(std::memory_order_relaxed)) return;
    // Blocks older than the meter are subtracted too: allocating 100 bytes and freeing an older
    // block of 300 leaves gHeld at -200.
    gHeld.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}

bool installHooks() {
    // The weak functions have null addresses when no sanitizer runtime defines them, so both are
    // tested before the call.
    return __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size &&
           __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}

}  // namespace

bool AllocationMeter::available() {
    static const bool installed = installHooks();
    return installed;
}

AllocationMeter::AllocationMeter() {
    available();
    gHeld = 0;
    gPeak = 0;
    gAllocated = 0;
    gActive = true;
}

AllocationMeter::~AllocationMeter() { gActive = false; }

std::size_t AllocationMeter::peakBytes() const { return static_cast<std::size_t>(gPeak.load()); }

long long AllocationMeter::heldBytes() const { return static_cast<long long>(gHeld.load()); }

std::size_t AllocationMeter::allocatedBytes() const { return static_cast<std::size_t>(gAllocated.load()); }

}  // namespace testsupport
