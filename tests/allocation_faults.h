// Allocation failures on demand, for tests that show what a program does when
// memory runs out. A program that includes this header links
// allocation_faults.cpp, which replaces the global operator new and delete
// (every form); ASan replaces them as well, so such a program is built
// without sanitizers.
//
// Armed, the n-th allocation from then on fails, and so does every later
// one, except out of memory freed after that point: as a heap at its limit,
// where only what is given back can be had again.
#pragma once

#include <cstddef>

namespace allocation_faults {

enum class Threads {
    all,     // every thread's allocations count and may fail
    others,  // only those of threads other than the one that armed
};

// Arms the failure at the n-th counted allocation (1 for the next one).
void failFrom(long n, Threads threads = Threads::all);
// Counts allocations without failing any.
void countOnly(Threads threads = Threads::all);
// Stops counting and failing.
void disarm();
// Counted allocations since arming, failed ones included.
long counted();
// How many allocations were refused since arming.
long refused();

}  // namespace allocation_faults
