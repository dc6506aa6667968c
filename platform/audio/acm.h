#pragma once
// The audio format chooser: PCM at the common rates, sizes and channel
// counts, and a few compressed formats, so that callers can tell a PCM
// choice from another. Runs through ExecDialog (platform/ui/seam.h); its
// controls are named "formatTag" and "attributes" (combo boxes) and
// "buttons".

#include <cstdint>

#include "platform/riff.h"
#include "platform/ui/ui.h"

enum : uint32_t { ACM_METRIC_MAX_SIZE_FORMAT = 50 };
enum : uint32_t {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,
    MMSYSERR_INVALPARAM = 11,
    ACMERR_NOTPOSSIBLE = 512,
    ACMERR_CANCELED = 514,
};

enum : uint32_t {
    ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT = 0x00000040,
};

// Format tags the chooser offers besides PCM.
enum : uint16_t {
    WAVE_FORMAT_ADPCM = 0x0002,
    WAVE_FORMAT_IEEE_FLOAT = 0x0003,
    WAVE_FORMAT_ALAW = 0x0006,
    WAVE_FORMAT_MULAW = 0x0007,
    WAVE_FORMAT_IMA_ADPCM = 0x0011,
};

struct ACMFORMATCHOOSE {
    uint32_t fdwStyle = 0;
    HWND hwndOwner = nullptr;
    WAVEFORMATEX* pwfx = nullptr;   // in (with INITTOWFXSTRUCT) and out
    uint32_t cbwfx = 0;             // bytes available at pwfx
    const char* pszTitle = nullptr; // null: "Sound Selection"
    char szFormatTag[48] = {};      // out: the format's name, e.g. "PCM"
    char szFormat[128] = {};        // out: its attributes, e.g. "44.100 kHz, 16 Bit, Stereo"
};

// ACM_METRIC_MAX_SIZE_FORMAT: the largest format block any format needs.
uint32_t acmMetrics(uint32_t metric, uint32_t* value);
// MMSYSERR_NOERROR with the chosen format in pwfx (header, then cbSize
// extra bytes); ACMERR_CANCELED; ACMERR_NOTPOSSIBLE when the chosen format
// does not fit into cbwfx bytes; MMSYSERR_INVALPARAM for a bad record.
// With ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT the dialog starts at the
// format in pwfx (a PCM format not listed is added to the list).
uint32_t acmFormatChoose(ACMFORMATCHOOSE* choose);

// True for a format a capture can record: PCM of 8, 16, 24 or 32 bits with
// the block align and byte rate that go with them, or a format of a tag the
// chooser offers; 1 to 8 channels, 1000 to 384000 samples a second.
bool acmFormatOffered(const WAVEFORMATEX& format);
