#pragma once
// Applying a settings file that was read whole: the device first, then its
// formats and compressor, then the figures, each limited to its range.
//
// Threads: the user-interface thread.

// segmentDataLimit from maxFileSizeMb: that many MiB, less 4 MiB of room
// for the header and index.
void RecomputeSegmentDataLimit();

namespace settings_file {

struct LoadedSettings;

// The final steps of a load, in order. A device that cannot be connected or
// a compressor that refuses its state leaves its line in `unusable`, and
// the rest is applied.
void ApplyLoaded(LoadedSettings& loaded);
// The capture settings and the capture engine count on one disc at least.
void KeepDiscListUsable();

} // namespace settings_file
