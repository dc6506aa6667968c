#pragma once
// The chosen video compressor and audio format.

#include "platform/codec/vfw.h"

// The size a COMPVARS block states for itself in cbSize.
inline constexpr int32_t CompVarsSize = 64;

int FetchCaptureFormat();
void CloseCompressor();
void SnapshotCompressor(COMPVARS* source, COMPVARS* snapshot);
// Opens the snapshot's compressor in compress mode as app->settings.compressor and
// hands it the saved state; the output format moves over (lpbiOut is then
// null). With no compressor, or one that cannot be opened, app->settings.compressor
// stays empty. False only when the compressor refused the state.
bool ReopenCompressor(COMPVARS* snapshot);
// The held compressor's output format made anew for the capture format
// (app->settings.captureVideoFormat); -1, told to the user with the compressor's
// name, when it cannot compress that format.
int FitCompressorToFormat();
// The device's format dialog; a format the held compressor cannot take is
// refused and the one before it kept.
int ChooseVideoFormat();
int ChooseCompressor();
int ChooseAudioFormat();
