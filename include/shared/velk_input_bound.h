// The most bytes of one input the workbook engine reads. It crosses to the
// ledger client, which refuses a device-model download the engine could
// never read.
#pragma once

#include <cstdint>

// In the 32-bit program the parsed form of a larger file does not fit the
// address space; the 64-bit one still reads no endless file (a device, a
// pipe) whole.
constexpr uint64_t kMaxInputFileBytes = sizeof(void*) == 4 ? (32ULL << 20) : (1ULL << 30);
