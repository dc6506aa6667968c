#include "player/play_status.h"

#include <cstring>

#include "display/status_text.h"
#include "player/player_buffers.h"
#include "state/app_state.h"
#include "state/shell.h"

int ShowPlaybackStatus()
{
    const PlaybackState& p = app->play;
    const int place = p.currentFile;
    const char* path = place >= 0 && place < PlayListCapacity ? p.playList[place].path : "";
    const uint32_t videoBlocks = playerBuffers.video.InUse(), audioBlocks = playerBuffers.audio.InUse();
    StatusLineText line;
    FormatStatusLine(line, StatusKind::Playback, p.frameCount, p.dropCount, p.clock, path, videoBlocks, audioBlocks);
    // A play file's folders matter less than the rest of the line: where
    // the strip is narrow only its name is shown (no room: no strip drawn).
    const int room = app->mainWindow ? StatusTextRoom() : 0;
    if (room > 0 && TextWidth(line) > room) {
        const char* slash = std::strrchr(path, '/');
        if (slash && slash[1])
            FormatStatusLine(line, StatusKind::Playback, p.frameCount, p.dropCount, p.clock, slash + 1, videoBlocks,
                             audioBlocks);
    }
    return SetStatusText(line);
}
