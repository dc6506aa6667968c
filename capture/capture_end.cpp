// Finishing happens first and the message after it, so that what the user
// reads is what the files are: a file that could not be finished is named
// with the reason.
#include "capture/capture_end.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "capture/io_buffers.h"
#include "capture/capture_callbacks.h"
#include "capture/capture_control.h"
#include "capture/io_chunks.h"
#include "capture/readback.h"
#include "capture/segment_finish.h"
#include "capture/writer_thread.h"

namespace {

void waitForWriter()
{
    if (drainPauseMs && !app->closeRequested)
        Sleep(drainPauseMs);
    // The writer marks itself idle before it says it gave buffers back.
    while (!(app->stateFlags.Test(SF_WRITER_IDLE) && captureBuffers.io.BuffersInUse() == 0))
        BuffersReturned().Wait(1000);
}

std::string reasonOf(const SegmentOutcome& o)
{
    std::string why = *o.why ? o.why : "it could not be finished";
    if (o.error)
        why += std::string(" (") + std::strerror(static_cast<int>(o.error)) + ")";
    return why;
}

// The message about the files, or nothing when all is well.
std::string filesMessage(bool writeFailed, const WriterFailure& failure)
{
    std::vector<int> unfinished;
    int segments = 0;
    for (int n = 0; n <= std::min(app->currentSegment, SegmentCapacity - 1); ++n) {
        if (app->segmentTable[n].disc < 0)
            break;
        ++segments;
        if (!SegmentOutcomeOf(n).finished)
            unfinished.push_back(n);
    }
    if (!writeFailed && unfinished.empty())
        return {};
    std::string text;
    if (writeFailed)
        text = "Error writing the capture file " + PlannedSegmentName(failure.segment) + ": " +
               std::strerror(static_cast<int>(failure.error)) + "! The capture was stopped";
    else
        text = "The capture files could not all be finished";
    if (unfinished.empty())
        return text + "; the files are complete up to that point.";
    text += ". These files could not be finished, other programs may not play them:";
    for (int n : unfinished)
        text += "\r" + PlannedSegmentName(n) + ": " + reasonOf(SegmentOutcomeOf(n)) + ".";
    if (static_cast<int>(unfinished.size()) < segments)
        text += "\rThe other files are complete up to that point.";
    return text;
}

} // namespace

void FinishCapture()
{
    // Frames still waiting for their sound are not written: the IoBuffers
    // some of them hold go back, or the writer would never be seen idle.
    ReleasePlacedFrames();
    // So are they not counted: the status line counts the frames in the files.
    app->frameCount = app->framesWritten;
    HandOverIoBuffer();
    waitForWriter();
    // The segment a switch opened after the last frame holds nothing: it is
    // removed with the planned files after it, or the series would end in a
    // file without a single frame, which some players refuse.
    if (app->currentSegment > 0 && app->currentSegment <= app->lastPlannedSegment) {
        const SegmentSlot& last = app->segmentTable[app->currentSegment];
        if (last.videoChunks == 0 && last.audioChunks == 0)
            app->currentSegment -= 1;
    }
    FinaliseSegments();
    WriterFailure failure;
    const bool writeFailed = WriterFailed(&failure);
    const std::string text = filesMessage(writeFailed, failure);
    if (!text.empty())
        ShowMessage(app->mainWindow, text, "Fatal error", MB_ICONERROR);
    else if (app->currentSegment >= SegmentCapacity && app->lastPlannedSegment >= SegmentCapacity - 1)
        ShowMessage(app->mainWindow, SegmentsUsedUpMessage, "maximum reached", MB_ICONINFORMATION);
    EndArchivalRecord();
}
