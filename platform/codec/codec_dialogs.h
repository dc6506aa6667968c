#pragma once
// Dialogs of the compression manager (Qt, codec_dialogs.cpp), run through
// ExecDialog so tests can answer them.

#include "platform/codec/codec_backend.h"
#include "platform/ui/ui.h"

// A compressor's own configuration: one control per option, named
// "option_<key>" (combo box, check box or spin box). True with `values`
// changed when confirmed.
bool ConfigureCompressorOptions(HWND owner, const codec::CompressorDescription& description,
                                codec::OptionValues* values);
