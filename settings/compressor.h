#pragma once
// The chosen video compressor and audio format.

#include "platform/codec/vfw.h"

int FetchCaptureFormat();
void CloseCompressor();
void SnapshotCompressor(COMPVARS* source, COMPVARS* snapshot);
void ReopenCompressor(COMPVARS* snapshot);
int ChooseCompressor();
int ChooseAudioFormat();
