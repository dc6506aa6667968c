#pragma once
// What the playback benchmarks share: where their program draws, and the
// recordings they play, written by our own writer before any player starts.

#include <QApplication>
#include <cstdlib>
#include <string>

#include "tests/player/series_writer.h"

// With a display the program's window is shown there, as a user sees it
// (and as mpv --vo=x11 draws); without one it draws offscreen. The sound
// goes to the null output either way. True when a display is used.
inline bool PlayOnDisplayIfAny()
{
    const char* display = std::getenv("DISPLAY");
    const bool shown = display && *display;
    setenv("QT_QPA_PLATFORM", shown ? "xcb" : "offscreen", 0);
    setenv("KELDAR_AUDIO_OUT", "null", 1);
    return shown;
}

// Writes a recording in this process with an application of its own, gone
// again before the players, each in a process of its own, are started. An
// error text, or empty.
inline std::string WriteSeriesApart(const std::string& base, const SeriesSpec& s, WrittenSeries* out)
{
    int one = 1;
    char arg0[] = "bench";
    char* args[] = {arg0, nullptr};
    QApplication qapp(one, args);
    return WriteSeries(base, s, out);
}
