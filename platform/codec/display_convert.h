#pragma once
// The commonest conversion of a picture shown, 8-bit YUV (planar 4:2:0 or
// 4:2:2, packed YUYV) at its own size into the 0xFFRRGGBB words of a
// window's image, done in one pass with AVX2: what libswscale does in its
// direct paths at about twice the cost (and in two passes for packed
// YUYV). Chroma is taken for the pixels it covers, as those paths take
// it. Only for display: its rounding is that of 4 fractional bits.

#include "platform/codec/codec_backend.h"

namespace codec {

// Converts the rectangle (sx, sy, dst.width x dst.height) of `src` into
// `dst` (BGRA) with BT.601 or BT.709 and the range `fullRange`. False,
// touching nothing, when the formats are not ones it takes or the
// processor has no AVX2.
bool ConvertForDisplay(const Picture& src, int sx, int sy, const Picture& dst, bool fullRange);

} // namespace codec
