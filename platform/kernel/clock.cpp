/*
 * Reads the system clocks: one monotonic microsecond count, a wrapping millisecond count derived
 * from it, and the wall clock's local time of day.
 */
#include "platform/kernel/kernel.h"

#include <ctime>

uint64_t MonotonicUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t timeGetTime() { return static_cast<uint32_t>(MonotonicUs() / 1000u); }

uint32_t LocalSecondsOfDay()
{
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    return static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}
