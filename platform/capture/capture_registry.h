#pragma once
// The list of capture drivers behind capGetDriverDescription and
// capDriverConnect: V4L2 devices that can capture, then the built-in test
// pattern generator, which is always there. Tests replace the list with a
// table of their own.
//
// Contract: user-interface thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/capture/capture_driver.h"

namespace capture {

struct DriverEntry {
    std::string name; // as the Devices menu shows it (at most 79 bytes)
    // Opens the device; nullptr when it cannot be opened now.
    std::function<std::unique_ptr<CaptureDriver>()> open;
};

inline constexpr unsigned MaxDrivers = 10;
inline constexpr const char* TestPatternName = "Test pattern generator";

// The entry at a driver number, or nullptr. Driver number 0 rescans the
// system (the list is read from number 0 upward).
const DriverEntry* FindDriver(unsigned index, bool rescan);

// For tests: the drivers at the given numbers replace the system's list
// until RestoreDefaultDrivers().
void InstallDriversForTest(std::map<unsigned, DriverEntry> drivers);
void RestoreDefaultDrivers();

// The test pattern generator as an entry, for test tables.
DriverEntry TestPatternEntry();

class ScopedDriverTable {
public:
    explicit ScopedDriverTable(std::map<unsigned, DriverEntry> drivers) { InstallDriversForTest(std::move(drivers)); }
    ~ScopedDriverTable() { RestoreDefaultDrivers(); }
    ScopedDriverTable(const ScopedDriverTable&) = delete;
    ScopedDriverTable& operator=(const ScopedDriverTable&) = delete;
};

} // namespace capture
