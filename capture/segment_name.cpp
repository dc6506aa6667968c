/*
 * Turns a segment number into a file name by the shared naming rule, either for a given path or
 * for the disc the capture's plan assigns.
 */
#include "capture/segment_name.h"

#include "state/app_state.h"

std::string MakeSegmentName(char* path, int n) { return MakeSegmentName(path, n, app->stateFlags.Test(SF_NAMES_83)); }

std::string PlannedSegmentName(int n)
{
    if (n < 0 || n > SegmentCapacity)
        return {};
    const int disc = app->capture.segmentTable[n].disc;
    if (disc < 0 || disc >= MaxDiscs)
        return {};
    char path[PathLength];
    CopyField(path, app->settings.discs[disc].path); // a copy: this may run on the writer thread
    return MakeSegmentName(path, n);
}
