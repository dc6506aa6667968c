#pragma once
// The background thread that writes handed-over I/O buffers to their
// segment files, each at the file's current position, in hand-over order.
// Woken by writerWake; takes the whole writerQueue each time. On SF_QUIT it
// writes what is queued, then ends, releasing threadExit once.

#include <cstdint>
#include <functional>

void WriterThread();

// Sees every write the writer makes (segment, file position, length), just
// before it is made, on the writer's thread. Tests use it to check sector
// alignment; an empty function removes it.
using WriteObserver = std::function<void(int segment, int64_t position, uint32_t length)>;
void SetWriteObserver(WriteObserver observer);
