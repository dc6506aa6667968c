#pragma once
// The one interface a codec implementation offers the compression manager
// (vfw.cpp). A backend lists the compressors it has, opens compressor and
// decompressor objects, and knows which FOURCCs it can decode. The manager
// owns handles, option values and their serialisation, the draw protocol
// and DrawDib; a backend only turns pictures into packets and back.
//
// Contract:
// - Everything is called on the user-interface thread, one call at a time
//   per object; objects of different handles share nothing. A drawing
//   decompressor that decodes ahead hands its decompressor to a thread of
//   its own, which then alone calls it, until it gives it back.
// - Formats passed in are whole blocks: biSize bytes (header plus extradata
//   or colour table) are readable.
// - Option values are those of the compressor's OptionSpec list, in the same
//   order, already checked against their ranges by the manager.
// - A compressor emits exactly one packet for every frame it is given (no
//   reordering, no delay), as AVI files need one chunk per frame.
//
// Backends are listed in Backends() (codec_registry.cpp); adding one is a
// new folder plus one line there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/riff.h"

namespace codec {

// One setting of a compressor's own configuration. A list of choices is
// stored as the chosen index; without choices the value is a number in
// [minimum, maximum] (a check box when that is 0..1).
struct OptionSpec {
    std::string key;   // its name in the state bytes; never renamed
    std::string label; // shown in the configuration dialog
    std::vector<std::string> choices;
    int32_t minimum = 0;
    int32_t maximum = 1;
    int32_t defaultValue = 0;
};
using OptionValues = std::vector<int32_t>;

struct CompressorDescription {
    uint32_t fccHandler = 0;
    std::string name;        // short, at most 15 characters
    std::string description; // what the chooser lists
    bool lossless = false;
    bool temporal = false;       // has frames that depend on earlier ones
    int32_t defaultQuality = -1; // 0..10000 for codecs with a quality, else -1
    std::vector<OptionSpec> options;
};

// A picture in memory: planes as libswscale takes them. `format` is an
// AVPixelFormat value, colorRange an AVColorRange, colorSpace an
// AVColorSpace (0 / 2: unknown, taken as BT.601).
struct Picture {
    int format = -1;
    int width = 0;
    int height = 0;
    uint8_t* data[4] = {};
    int linesize[4] = {};
    int colorRange = 0;
    int colorSpace = 2;
    // Readable memory follows every row (as libavcodec's frames have);
    // without it conversions read the picture through a padded copy.
    bool padded = false;
};

class Compressor {
public:
    virtual ~Compressor() = default;
    // The output format for `in` (header plus extradata), or empty when
    // `in` is not accepted.
    virtual std::vector<uint8_t> outputFormat(const BITMAPINFOHEADER& in, const OptionValues& options) = 0;
    // The largest packet one frame of `in` can give.
    virtual uint32_t maxFrameSize(const BITMAPINFOHEADER& in, const OptionValues& options) = 0;
    // quality 0..10000; keyInterval 0: only the first frame is a key frame.
    virtual bool begin(const BITMAPINFOHEADER& in, const OptionValues& options, int32_t quality,
                       int32_t keyInterval) = 0;
    // Compresses one frame of the input format given to begin. The packet
    // stays valid until the next call or end().
    virtual bool compress(const void* bits, bool forceKey, const uint8_t** data, uint32_t* size, bool* key) = 0;
    virtual void end() = 0;
};

class Decompressor {
public:
    virtual ~Decompressor() = default;
    // Frames the decoder holds back before the first picture comes out.
    virtual int delay() const = 0;
    // 1: `picture` shows the newest decoded frame; 0: no new picture (the
    // decoder holds it back, or the data was empty); -1: the data could not
    // be decoded. The picture stays valid until the next call.
    virtual int decode(const void* data, uint32_t size, Picture* picture) = 0;
    // The last picture decoded, for drawing it again; false before the first.
    virtual bool lastPicture(Picture* picture) const = 0;
    // The last picture decoded kept for as long as the owner returned lives
    // (`picture` then shows the kept one, safe to read on another thread
    // while decoding goes on); nullptr when it cannot be kept.
    virtual std::shared_ptr<void> holdLast(Picture* picture)
    {
        (void)picture;
        return nullptr;
    }
    // No more data comes: 1 and the next picture held back, until there is
    // none (0). flush() then readies the decoder for data again.
    virtual int drain(Picture* picture)
    {
        (void)picture;
        return 0;
    }
    virtual void flush() = 0;
};

struct Backend {
    const char* name;
    // Compressors this backend has on this machine.
    const std::vector<CompressorDescription>& (*compressors)();
    std::unique_ptr<Compressor> (*openCompressor)(uint32_t fccHandler);
    // Whether frames with this compression code can be decoded at all.
    bool (*canDecompress)(uint32_t compression);
    // A decoder for frames of `format`, or nullptr.
    std::unique_ptr<Decompressor> (*openDecompressor)(const BITMAPINFOHEADER& format);
};

const std::vector<const Backend*>& Backends();
// The first backend that decodes this compression code, or nullptr.
const Backend* DecoderBackend(uint32_t compression);
// A decoder for frames of `format` from that backend, or nullptr.
std::unique_ptr<Decompressor> OpenDecoder(const BITMAPINFOHEADER& format);

// FOURCCs compared the way AVI readers do: letters without case.
bool SameFourCC(uint32_t a, uint32_t b);

} // namespace codec
