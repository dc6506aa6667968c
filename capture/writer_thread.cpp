// The writer holds stateLock only to unlink the queue and to give a buffer
// back, never while writing, so the capture thread is never held up by the
// disc.
#include "capture/writer_thread.h"

#include <mutex>

#include "app/app_state.h"
#include "app/trace.h"

namespace {

std::mutex observerMutex;
WriteObserver observer;

void writeBuffer(const IoBuffer* buffer)
{
    const int segment = buffer->segment;
    if (segment < 0 || segment > SegmentCapacity) {
        app->stateFlags.Set(SF_ERROR);
        return;
    }
    const HANDLE file = app->segmentTable[segment].file;
    {
        std::lock_guard<std::mutex> lock(observerMutex);
        if (observer)
            observer(segment, SetFilePointer(file, 0, FILE_CURRENT), buffer->fill);
    }
    uint32_t written = 0;
    if (!WriteFile(file, buffer->data, buffer->fill, &written) || written != buffer->fill)
        app->stateFlags.Set(SF_ERROR); // the capture callbacks report it
}

} // namespace

void SetWriteObserver(WriteObserver o)
{
    std::lock_guard<std::mutex> lock(observerMutex);
    observer = std::move(o);
}

void WriterThread()
{
    bool wait = true;
    for (;;) {
        if (wait)
            app->writerWake->Wait();

        EnterCriticalSection(app->stateLock);
        IoBuffer* taken = app->writerQueue;
        app->writerQueue = nullptr;
        // A wake-up may find the queue already written (several hand-overs
        // collapse into one wake-up, or none follows the last); the writer
        // stays idle then.
        if (taken)
            app->stateFlags.Clear(SF_WRITER_IDLE);
        LeaveCriticalSection(app->stateLock);

        while (taken) {
            IoBuffer* buffer = taken;
            taken = buffer->nextInQueue; // the buffer may be reused once given back
            writeBuffer(buffer);
            EnterCriticalSection(app->stateLock);
            buffer->inUse.store(0, std::memory_order_release);
            app->ioBuffersInUse.fetch_sub(1);
            if (!taken)
                app->stateFlags.Set(SF_WRITER_IDLE);
            LeaveCriticalSection(app->stateLock);
        }

        if (app->stateFlags.Test(SF_QUIT)) {
            EnterCriticalSection(app->stateLock);
            const bool more = app->writerQueue != nullptr;
            LeaveCriticalSection(app->stateLock);
            if (!more)
                break;
            wait = false;
        } else {
            wait = true;
        }
    }
    Trace("writer exits");
    app->threadExit->Release();
}
