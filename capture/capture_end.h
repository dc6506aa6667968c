#pragma once
// The end of a capture: the last buffer to the writer, the wait until it is
// idle, every segment that received data finished, the rest deleted, and
// the user told what is true of the files.

// Runs on the user-interface thread after the sequence has ended.
void FinishCapture();
