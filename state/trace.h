#pragma once
// A sink for named events at the program's checkpoints (start-up and
// shutdown steps, thread exits). Nothing listens in the program; tests
// install a sink to prove the order of steps.

#include <functional>

using TraceSink = std::function<void(const char* event)>;
void SetTraceSink(TraceSink sink);
void Trace(const char* event);
