#pragma once
// The chosen video compressor and audio format.

#include "platform/codec/vfw.h"

// The size a COMPVARS block states for itself in cbSize.
inline constexpr int32_t CompVarsSize = 64;

int FetchCaptureFormat();
void CloseCompressor();
void SnapshotCompressor(COMPVARS* source, COMPVARS* snapshot);
// Opens the snapshot's compressor in compress mode as app->compressor and
// hands it the saved state; the output format moves over (lpbiOut is then
// null). With no compressor, or one that cannot be opened, app->compressor
// stays empty. False only when the compressor refused the state.
bool ReopenCompressor(COMPVARS* snapshot);
int ChooseCompressor();
int ChooseAudioFormat();
