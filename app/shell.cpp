#include "state/shell.h"

#include "app/device.h"
#include "app/status_line.h"
#include "app/vu_meter.h"
#include "settings/compressor.h"
#include "settings/disc_list.h"

const ShellCalls Shell = {
    shell::SetStatusText,           shell::StatusTextRoom,   shell::UpdateVuMeter,    shell::ResetVuMeter,
    shell::ConnectDevice,           shell::DisconnectDevice, shell::LayoutMainWindow, shell::UpdateMenuStates,
    shell::LayoutFollowsStripFlags, CheckDiscPaths,          FetchCaptureFormat,      FitCompressorToFormat,
};
