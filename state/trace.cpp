/*
 * Hands named events to the installed sink under a mutex, so a sink must not call Trace or
 * SetTraceSink itself.
 */
#include "state/trace.h"

#include <mutex>

namespace {
std::mutex traceMutex;
TraceSink& sink()
{
    static TraceSink s;
    return s;
}
} // namespace

void SetTraceSink(TraceSink s)
{
    std::lock_guard<std::mutex> lock(traceMutex);
    sink() = std::move(s);
}

void Trace(const char* event)
{
    std::lock_guard<std::mutex> lock(traceMutex);
    if (sink())
        sink()(event);
}
