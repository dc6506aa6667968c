#pragma once
// The background thread that reads the play list ahead into the video and
// audio queues. Woken by readerWake; ends at once on SF_QUIT, releasing
// threadExit once.
void ReaderThread();
