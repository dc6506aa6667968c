// Adding a driver kind: give it an enumeration here, in the order the
// Devices menu should list it.
#include "platform/capture/capture_registry.h"

#include <optional>

#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/capture/v4l2/v4l2_device.h"

namespace capture {

namespace {

std::vector<DriverEntry>& systemList()
{
    static std::vector<DriverEntry> list;
    return list;
}

std::optional<std::map<unsigned, DriverEntry>>& testTable()
{
    static std::optional<std::map<unsigned, DriverEntry>> table;
    return table;
}

void scanSystem()
{
    std::vector<DriverEntry> list = V4l2Devices();
    // The test pattern generator keeps the last place, so there always is
    // a device.
    if (list.size() > MaxDrivers - 1)
        list.resize(MaxDrivers - 1);
    list.push_back(TestPatternEntry());
    systemList() = std::move(list);
}

} // namespace

DriverEntry TestPatternEntry()
{
    return {TestPatternName, [] { return OpenTestPattern(); }};
}

const DriverEntry* FindDriver(unsigned index, bool rescan)
{
    if (index >= MaxDrivers)
        return nullptr;
    if (testTable()) {
        auto it = testTable()->find(index);
        return it == testTable()->end() ? nullptr : &it->second;
    }
    if (rescan || systemList().empty())
        scanSystem();
    return index < systemList().size() ? &systemList()[index] : nullptr;
}

void InstallDriversForTest(std::map<unsigned, DriverEntry> drivers) { testTable() = std::move(drivers); }

void RestoreDefaultDrivers()
{
    testTable().reset();
    systemList().clear();
}

} // namespace capture
