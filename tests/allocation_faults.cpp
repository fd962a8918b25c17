// The replaced global allocation functions behind allocation_faults.h.
#include "allocation_faults.h"

#include <malloc.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> othersOnly{false};
std::thread::id armingThread;
std::mutex stateMutex;  // guards the fields below while armed
long countedAllocations = 0;
long failAt = LONG_MAX;
long refusedAllocations = 0;
bool exhausted = false;
std::size_t freedSinceExhausted = 0;

bool counts() { return !othersOnly.load() || std::this_thread::get_id() != armingThread; }

void* rawAllocate(std::size_t size, std::size_t alignment) {
    // malloc(0) may return null, which tryAllocate's callers would take for a refusal, so an empty
    // request asks for one byte.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* pointer = nullptr;
    // posix_memalign reports failure by its return value and its memory goes back through
    // std::free like malloc's, so release needs one path for both.
    return posix_memalign(&pointer, alignment, size) == 0 ? pointer : nullptr;
}

// One attempt: the memory, or null when this allocation is refused.
void* tryAllocate(std::size_t size, std::size_t alignment) {
    if (!armed.load() || !counts()) return rawAllocate(size, alignment);
    std::lock_guard<std::mutex> lock(stateMutex);
    ++countedAllocations;
    // With failAt 3 the first two counted allocations pass and the third sets exhausted, which
    // stays set until the next arm.
    if (!exhausted && countedAllocations < failAt) return rawAllocate(size, alignment);
    exhausted = true;
    void* pointer = rawAllocate(size, alignment);
    if (!pointer) return nullptr;
    // The real block size is known only once the block exists, so it is allocated first and handed
    // back if the credit is too small. After 72 freed bytes, a block measuring 24 passes and
    // leaves 48; one of 56 is then refused.
    const std::size_t usable = malloc_usable_size(pointer);
    if (usable <= freedSinceExhausted) {
        freedSinceExhausted -= usable;
        return pointer;
    }
    std::free(pointer);
    ++refusedAllocations;
    return nullptr;
}

void* allocate(std::size_t size, std::size_t alignment) {
    while (true) {
        if (void* pointer = tryAllocate(size, alignment)) return pointer;
        // As operator new requires, the installed handler gets its turn before bad_alloc. A
        // handler that frees memory adds to the credit, so the next try can succeed; a counted
        // retry adds one more to the count.
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocateOrNull(std::size_t size, std::size_t alignment) noexcept {
    // A new handler may throw something of its own, so the catch takes any exception; leaving a
    // noexcept function with one would end the program.
    try {
        return allocate(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void release(void* pointer) noexcept {
    if (!pointer) return;
    if (armed.load() && counts()) {
        std::lock_guard<std::mutex> lock(stateMutex);
        // The size must be read before the free below, and it uses the same measure as tryAllocate
        // so that credit and charge match.
        if (exhausted) freedSinceExhausted += malloc_usable_size(pointer);
    }
    std::free(pointer);
}

void arm(long n, allocation_faults::Threads threads) {
    // Counting is off while the fields change and comes back as the last step, once othersOnly
    // holds its new value.
    armed = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        countedAllocations = 0;
        refusedAllocations = 0;
        failAt = n;
        exhausted = false;
        freedSinceExhausted = 0;
        armingThread = std::this_thread::get_id();
    }
    othersOnly = threads == allocation_faults::Threads::others;
    armed = true;
}

}  // namespace

namespace allocation_faults {

void failFrom(long n, Threads threads) { arm(n < 1 ? 1 : n, threads); }
void countOnly(Threads threads) { arm(LONG_MAX, threads); }
// The counters stay as they are, so counted() and refused() can still be read after this.
void disarm() { armed = false; }

long counted() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return countedAllocations;
}

long refused() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return refusedAllocations;
}

}  // namespace allocation_faults

constexpr std::size_t kPlain = 0;

void* operator new(std::size_t size) { return allocate(size, kPlain); }
void* operator new[](std::size_t size) { return allocate(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, static_cast<std::size_t>(alignment));
}

// Size and alignment arguments can be ignored in these forms, as release finds the block size from
// the pointer.
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release(pointer); }
