// A reserve of memory held while an entry point of the engine runs.
#pragma once

// The first allocation that fails while a scope is open gives the reserve
// back before the failure is raised, so that the unwinding which follows can
// allocate what it needs (the JSON library allocates while destroying a
// parsed value, inside a destructor that may not throw) and the entry point
// reports that memory ran out instead of ending the program. Scopes may nest
// and may be open on several threads at once; the handler of the process is
// restored when the last one closes.
class MemoryReserveScope {
public:
    MemoryReserveScope() noexcept;
    ~MemoryReserveScope();
    MemoryReserveScope(const MemoryReserveScope&) = delete;
    MemoryReserveScope& operator=(const MemoryReserveScope&) = delete;

private:
    bool entered_ = false;
};
