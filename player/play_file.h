#pragma once
// The play-file reader: decides whether a file can be played, parses what
// playback needs from its headers into its PlayFileEntry, checks that the
// files of the list share one format, and for playing keeps every file open
// with the aligned block that holds its first movie chunk loaded.
//
// Threads: user-interface thread only. ClosePlayFiles waits for a reader
// pass that is still running, and no pass starts after it (see
// reader_thread.h).

#include "platform/ui/ui.h"

// Parses `path` into the PlayFileEntry at `place` (a list place or
// ScratchEntry): its headers, a sound format the output can play, where its
// movi list ends, whether it was never closed (cut), and the block size its
// chunks need (player/play_file_scan.h). With keepOpen the file stays open,
// positioned behind its loaded firstBlock. A file that cannot be played is reported in a message
// box on `owner` ("Invalid play file"); a failure while keeping it open
// shows nothing. True when accepted.
bool OpenPlayFile(HWND owner, const char* path, int place, bool keepOpen);

// Runs OpenPlayFile over places 0..playFileCount-1 and checks each against
// place 0 (stream handler, picture size and depth, and the audio format
// when place 0 has sound). On any failure every file is closed again and
// -1 returned; the user has been told. 0 otherwise; with keepOpen the
// reader may then be woken.
int CheckPlayList(HWND owner, bool keepOpen);

// Closes every open file of the list, frees every firstBlock and stops the
// reader from running passes until the files are opened for playing again.
void ClosePlayFiles();

// Bits of PlayFileEntry::streamFlags.
enum : uint32_t {
    PLAY_VIDEO = 0x01,
    PLAY_SECOND_VIDEO = 0x02,
    PLAY_AUDIO = 0x10,
    PLAY_SECOND_AUDIO = 0x20,
};

// Frame sizes and depths beyond this are refused as damaged.
inline constexpr int32_t MaxPictureDimension = 16384;
