/*
 * Breaks epoch seconds into local calendar fields; the two system calls take opposite argument
 * orders.
 */
#include "platform.h"

std::tm velkLocalTime(long long secondsSinceEpoch) {
    std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}
