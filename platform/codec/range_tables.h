#pragma once
// Packed 4:2:2 frames into planar 4:2:2 of the other range (a capture
// format into a JPEG encoder's full-range input) through one table a
// component. libswscale has no direct path for this: its general one reads,
// filters and writes every sample in 15-bit steps, and cost more than the
// MJPEG encoder itself. Each sample's result depends on its value alone, so
// the tables are filled by libswscale itself, and checked against it on a
// picture of mixed values before they are used: the frames come out the
// same, byte for byte.

#include <cstdint>

#include "platform/codec/picture.h"

struct SwsContext;

namespace codec {

class RangeTables {
public:
    using SetColours = void (*)(SwsContext*, const Picture&, const Picture&);
    // Whether `src` into `dst` of the same size, with the scaler `flags`
    // and ranges and matrices set by `colours`, is a conversion the tables
    // do; they are filled for it when it is new.
    bool ready(const Picture& src, const Picture& dst, int flags, SetColours colours);
    // Rows [y, y + rows) of the rectangle at (sx, sy), `width` wide, of
    // `src` into the same rows of `dst`. Only after ready said yes.
    void convertRows(const Picture& src, int sx, int sy, int width, int y, int rows, const Picture& dst) const;

private:
    bool fill(const Picture& src, const Picture& dst, int flags, SetColours colours);

    int key_[7] = {};
    bool known_ = false, usable_ = false;
    // Byte offsets inside a pixel pair of the packed format.
    int y0_ = 0, y1_ = 0, u_ = 0, v_ = 0;
    uint8_t lumaTable_[256] = {}, uTable_[256] = {}, vTable_[256] = {};
};

} // namespace codec
