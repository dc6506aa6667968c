#include "player/reader_thread.h"

#include "app/app_state.h"
#include "app/trace.h"

void ReaderThread()
{
    for (;;) {
        app->readerWake->Wait();
        if (app->stateFlags.Test(SF_QUIT))
            break;
    }
    Trace("reader exits");
    app->threadExit->Release();
}
