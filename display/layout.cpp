/*
 * Scales a frame size by powers of two; each halving drops the remainder, so 45 at zoom 2 gives
 * 22, then 11.
 */
#include "display/layout.h"

void ZoomedSize(int width, int height, unsigned zoom, int* zoomedWidth, int* zoomedHeight)
{
    if (zoom == 4) {
        width *= 2;
        height *= 2;
    } else {
        for (unsigned i = 0; i < zoom; ++i) {
            width /= 2;
            height /= 2;
        }
    }
    *zoomedWidth = width;
    *zoomedHeight = height;
}
