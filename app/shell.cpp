/*
 * Binds the calls that subsystems make through state/shell.h to the functions of the window,
 * device and settings code.
 */
#include "state/shell.h"

#include "app/device.h"
#include "app/status_line.h"
#include "app/vu_meter.h"
#include "settings/compressor.h"
#include "settings/disc_list.h"

// The designators must keep the order in which ShellCalls declares its members, or C++ rejects the
// list.
const ShellCalls Shell = {
    .setStatusText = shell::SetStatusText,
    .statusTextRoom = shell::StatusTextRoom,
    .updateVuMeter = shell::UpdateVuMeter,
    .resetVuMeter = shell::ResetVuMeter,
    .connectDevice = shell::ConnectDevice,
    .disconnectDevice = shell::DisconnectDevice,
    .layoutMainWindow = shell::LayoutMainWindow,
    .updateMenuStates = shell::UpdateMenuStates,
    .layoutFollowsStripFlags = shell::LayoutFollowsStripFlags,
    .checkDiscPaths = CheckDiscPaths,
    .fetchCaptureFormat = FetchCaptureFormat,
    .fitCompressorToFormat = FitCompressorToFormat,
};
