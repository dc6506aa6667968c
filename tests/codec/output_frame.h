#pragma once
// A picture libavutil allocates, its bytes set to a pattern first so rows a
// conversion leaves alone show, for tests that compare the output of one
// converter with another's.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/codec/picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

struct OutputFrame {
    explicit OutputFrame(AVPixelFormat format, int w, int h)
    {
        frame = av_frame_alloc();
        frame->format = format;
        frame->width = w;
        frame->height = h;
        EXPECT_GE(av_frame_get_buffer(frame, 0), 0);
        for (int i = 0; i < 4 && frame->buf[i]; ++i)
            std::memset(frame->buf[i]->data, 0xA5, frame->buf[i]->size);
    }
    ~OutputFrame() { av_frame_free(&frame); }
    codec::Picture picture(int colorRange) const
    {
        codec::Picture p;
        p.format = frame->format;
        p.width = frame->width;
        p.height = frame->height;
        for (int i = 0; i < 4; ++i) {
            p.data[i] = frame->data[i];
            p.linesize[i] = frame->linesize[i];
        }
        p.colorRange = colorRange;
        return p;
    }
    // The visible bytes of every plane, row after row.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        for (int i = 0; i < 4 && frame->data[i]; ++i) {
            const int rowBytes = av_image_get_linesize(static_cast<AVPixelFormat>(frame->format), frame->width, i);
            const int shift = (i == 1 || i == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB) ? d->log2_chroma_h : 0;
            const int rows = (frame->height + (1 << shift) - 1) >> shift;
            for (int r = 0; r < rows; ++r) {
                const uint8_t* row = frame->data[i] + static_cast<ptrdiff_t>(r) * frame->linesize[i];
                out.insert(out.end(), row, row + rowBytes);
            }
        }
        return out;
    }
    AVFrame* frame;
};
