// The memory reserve of the engine's entry points.
#include "memory_reserve.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <new>

namespace {

// Enough for what the unwinding of a conversion allocates beside what it frees.
constexpr std::size_t kReserveBytes = std::size_t(1) << 20;

std::mutex scopeMutex;
int openScopes = 0;
std::new_handler previousHandler = nullptr;
std::atomic<void*> reserve{nullptr};

void giveBackReserve() {
    void* held = reserve.exchange(nullptr);
    if (held) {
        ::operator delete(held);
        // Destructors run by an unwinding under way get their memory now;
        // elsewhere the failure is raised while the reserve is still free.
        if (std::uncaught_exceptions() > 0) return;
    }
    throw std::bad_alloc();
}

}  // namespace

MemoryReserveScope::MemoryReserveScope() noexcept {
    try {
        std::lock_guard<std::mutex> lock(scopeMutex);
        if (openScopes++ == 0) {
            // Taken once and kept between calls, so that a call which starts
            // when memory is already short still finds it; refilled when a
            // call gave it back.
            if (!reserve.load()) reserve.store(::operator new(kReserveBytes, std::nothrow));
            previousHandler = std::set_new_handler(giveBackReserve);
        }
        entered_ = true;
    } catch (...) {
        // Without a scope the entry point still reports what it can.
    }
}

MemoryReserveScope::~MemoryReserveScope() {
    if (!entered_) return;
    std::lock_guard<std::mutex> lock(scopeMutex);
    if (--openScopes == 0) std::set_new_handler(previousHandler);
}
