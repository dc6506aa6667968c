#pragma once
// The playback's counter line in the status strip: frames shown, drops,
// the clock, the file playing and how many blocks the reader holds.
//
// Threads: the UI thread (the playback loop).

int ShowPlaybackStatus();
