#pragma once
// Ending a WriterThread that a test or benchmark started itself, as the
// main window ends the program's: SF_QUIT, a wake-up, the thread's exit.

#include "app/app_state.h"

// Every buffer taken has been written.
inline void WaitWriterIdle()
{
    while (!(app->stateFlags.Test(SF_WRITER_IDLE) && captureBuffers.io.BuffersInUse() == 0))
        Sleep(1);
}

// Writes what is queued and ends the thread; SF_QUIT is cleared again, so
// that another writer can be started.
inline void StopWriterThread(HTHREAD writer)
{
    EnterCriticalSection(app->stateLock);
    app->stateFlags.Set(SF_QUIT);
    LeaveCriticalSection(app->stateLock);
    app->writerWake->Release();
    app->threadExit->Wait();
    JoinThread(writer);
    app->stateFlags.Clear(SF_QUIT);
}
