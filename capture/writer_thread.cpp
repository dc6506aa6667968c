#include "capture/writer_thread.h"

#include "app/app_state.h"
#include "app/trace.h"

void WriterThread()
{
    for (;;) {
        app->writerWake->Wait();
        if (app->stateFlags.Test(SF_QUIT))
            break;
    }
    Trace("writer exits");
    app->threadExit->Release();
}
