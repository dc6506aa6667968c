#pragma once
// Checking a recording against the checksums its capture wrote: every
// segment file is read again and its MD5 compared with the one in the
// NAME.md5 file of its folder (the checksum file of the series NAME). It
// tells which files differ, which could not be read, and which have no
// checksum.
//
// Threads: the user-interface thread; the files are read on a thread of
// its own while the status line shows the progress, and ESC stops it.

#include <string>
#include <vector>

#include "platform/ui/ui.h"

// The checksum file of the series a segment file belongs to ("/d/cap.md5"
// for "/d/cap.03.avi" and for "/d/cap03.avi"); the first that exists, or
// the one of ordinary naming when none does.
std::string ChecksumFileOfSegment(const std::string& segmentFile);

struct VerifyResult {
    std::vector<std::string> matching;
    std::vector<std::string> differing;
    std::vector<std::string> unreadable; // with the reason
    std::vector<std::string> unchecked;  // no checksum for them
    bool stopped = false;
};

// Verifies `files` (full paths): the checksum files beside them name what
// is compared, and every file they list is verified, also one that is not
// in `files` (the series on that disc as a whole).
VerifyResult VerifySeries(const std::vector<std::string>& files);

// The text that tells the result; its caption in *caption, its icon in
// *style.
std::string VerifyMessage(const VerifyResult& r, std::string* caption, uint32_t* style);

// The File menu's "Verify recording...": the play list, or, when it is
// empty, a segment file chosen; the result in a message box.
void VerifyRecording(HWND owner);
