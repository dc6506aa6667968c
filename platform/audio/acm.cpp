// The audio format chooser before its dialog is plugged in: PCM blocks need
// no more than a WAVEFORMATEX, and choosing is cancelled.
#include "platform/audio/acm.h"

uint32_t acmMetrics(uint32_t metric, uint32_t* value)
{
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT || !value)
        return MMSYSERR_ERROR;
    *value = sizeof(WAVEFORMATEX);
    return MMSYSERR_NOERROR;
}

uint32_t acmFormatChoose(ACMFORMATCHOOSE*) { return ACMERR_CANCELED; }
