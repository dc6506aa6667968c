#pragma once
// The background thread that writes handed-over I/O buffers to their
// segment files. Woken by writerWake; ends on SF_QUIT after its queue is
// empty, releasing threadExit once.
void WriterThread();
