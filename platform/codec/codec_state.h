#pragma once
// A compressor's state bytes: our own versioned record of its option values,
// which the settings file stores as hex and hands back to a new instance.
//
//   offset  size  field
//   0       4     magic "KCST"
//   4       2     version (1)
//   6       2     option count N
//   8       4     fccHandler of the compressor the state belongs to
//   12      ...   N times: key length k (1 byte, 1..63), k bytes key, int32 value
//   end-4   4     CRC-32 (IEEE) of everything before it
//
// Options are found by key, so a later version may add options: unknown
// keys are skipped and missing ones keep their defaults. Anything else that
// does not fit (another compressor, a value out of range, a bad checksum,
// a size that does not add up) refuses the whole state.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codec/codec_backend.h"

namespace codec {

inline constexpr uint16_t StateVersion = 1;

OptionValues DefaultOptions(const CompressorDescription& description);
std::vector<uint8_t> SaveState(const CompressorDescription& description, const OptionValues& values);
// True with `values` replaced; false leaves them unchanged.
bool LoadState(const CompressorDescription& description, const uint8_t* bytes, size_t size, OptionValues* values);

} // namespace codec
