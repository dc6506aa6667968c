#pragma once
// What every benchmark reads from the environment, and the median its
// pairs are summed up by.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// A count from the environment; `fallback` when unset or not a positive
// number.
inline int BenchInt(const char* name, int fallback)
{
    const char* env = std::getenv(name);
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : fallback;
}

// KELDAR_BENCH_PAIRS: pairs per case.
inline int BenchPairs(int fallback) { return BenchInt("KELDAR_BENCH_PAIRS", fallback); }

// A byte count from the environment; `fallback` when unset or zero.
inline uint64_t BenchNumber(const char* name, uint64_t fallback)
{
    const char* env = std::getenv(name);
    const unsigned long long v = env ? std::strtoull(env, nullptr, 10) : 0;
    return v ? v : fallback;
}

// KELDAR_BENCH_DIR, or ./bench-tmp: the folder the disc benchmarks write
// into, made if missing.
inline std::string BenchFolder()
{
    const char* env = std::getenv("KELDAR_BENCH_DIR");
    std::string folder = env && *env ? env : std::filesystem::current_path().string() + "/bench-tmp";
    std::filesystem::create_directories(folder);
    return folder;
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double SecondsSince(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Wall-clock microseconds, for spans within one run.
inline double WallUs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// "lowest-highest" of a case's pairs; `v` not empty.
inline std::string Spread(const std::vector<double>& v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f-%.2f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return text;
}
