#pragma once
// The audio format chooser.

#include <cstdint>

#include "platform/riff.h"
#include "platform/ui/ui.h"

enum : uint32_t { ACM_METRIC_MAX_SIZE_FORMAT = 50 };
enum : uint32_t { MMSYSERR_NOERROR = 0, MMSYSERR_ERROR = 1, ACMERR_CANCELED = 514 };

enum : uint32_t {
    ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT = 0x00000040,
};

struct ACMFORMATCHOOSE {
    uint32_t fdwStyle = 0;
    HWND hwndOwner = nullptr;
    WAVEFORMATEX* pwfx = nullptr; // in (with INITTOWFXSTRUCT) and out
    uint32_t cbwfx = 0;           // bytes available at pwfx
    const char* pszTitle = nullptr;
};

// ACM_METRIC_MAX_SIZE_FORMAT: the largest format block any format needs.
uint32_t acmMetrics(uint32_t metric, uint32_t* value);
uint32_t acmFormatChoose(ACMFORMATCHOOSE* choose);
