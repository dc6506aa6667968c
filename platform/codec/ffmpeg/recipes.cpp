// The compressor recipes: one entry per FOURCC, each field named.
#include "platform/codec/ffmpeg/recipes.h"

#include <iterator>
#include <string>

#include "platform/codec/vfw.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace codec {

namespace {

// Decides what "as the input" means in colourOf: every compression other than BI_RGB counts as YUV
// there.
bool rgbInput(const BITMAPINFOHEADER& in) { return in.biCompression == BI_RGB; }

// Colour space choices shared by the recipes that offer one.
enum Colour { AsInput = 0, Yuv422 = 1, Yuv420 = 2, Rgb = 3 };

// The position of a choice is the value stored for it. Without 4:2:0 the list closes up, so "RGB"
// sits at 2 and not at Colour's 3; colourOf undoes that shift and must be given the same with420
// as this call.
OptionSpec colourOption(bool with420)
{
    OptionSpec o{"colour", "Colour space", {"as the input", "YUV 4:2:2", "RGB"}, 0, 0, AsInput};
    if (with420)
        o.choices = {"as the input", "YUV 4:2:2", "YUV 4:2:0", "RGB"};
    return o;
}

// Turns the stored choice into a Colour and never returns AsInput, so callers need no case for it.
// With with420 false, a 2 means RGB and becomes 3; with it true, 2 stays Yuv420. An empty list
// reads as choice 0.
Colour colourOf(const OptionValues& o, bool with420, const BITMAPINFOHEADER& in)
{
    int v = o.empty() ? 0 : o[0];
    if (!with420 && v == 2)
        v = Rgb;
    // A YUV input gives 4:2:2 even where 4:2:0 is on offer; 4:2:0 has to be chosen by hand.
    if (v == AsInput)
        return rgbInput(in) ? Rgb : Yuv422;
    return static_cast<Colour>(v);
}

// Sets one of the encoder's own options, which live in priv_data, so the context must have been
// allocated for that encoder. The result is dropped: a key or value the encoder does not know
// changes nothing and is not reported.
void setPrivate(AVCodecContext* c, const char* key, const char* value) { av_opt_set(c->priv_data, key, value, 0); }

// For numeric options. A literal 0 as the value would fit both overloads equally well and not
// compile; pass a typed variable or expression.
void setPrivate(AVCodecContext* c, const char* key, int64_t value) { av_opt_set_int(c->priv_data, key, value, 0); }

// libavcodec's names for the predictors, indexed by the "pred" choice of the HFYU and FFVH
// recipes: the order here and there must agree.
const char* const huffyuvPredictors[] = {"left", "plane", "median"};

// A lossless codec with one FOURCC per pixel format (RGB, YUV 4:2:2,
// YUV 4:2:0, in that order), its predictors the one option, the last of
// them the default.
void addFormatFamily(std::vector<Recipe>& r, const char* title, const char* encoder, const char* const (&fourccs)[3],
                     std::vector<std::string> predictors, void (*configure)(AVCodecContext*, const OptionValues&))
{
    struct Variant {
        const char* what;
        AVPixelFormat format;
    };
    // Matched to fourccs by index, so the order of the rows decides which FOURCC gets which pixel
    // format.
    const Variant variants[] = {
        {"RGB", AV_PIX_FMT_GBRP},
        {"YUV 4:2:2", AV_PIX_FMT_YUV422P},
        {"YUV 4:2:0", AV_PIX_FMT_YUV420P},
    };
    for (int i = 0; i < 3; ++i) {
        const char* fourcc = fourccs[i];
        // The format depends on neither input nor options, so pixelFormat is null and fixedFormat
        // carries it. The default predictor is index 2, so the list passed in needs at least three
        // entries.
        r.push_back({
            .description = {.fccHandler = MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]),
                            .name = fourcc,
                            .description = std::string(title) + variants[i].what + " (lossless)",
                            .lossless = true,
                            .temporal = false,
                            .defaultQuality = -1,
                            .options = {{"pred", "Prediction", predictors, 0, 0, 2}}},
            .encoder = encoder,
            .quality = QualityKind::None,
            .pixelFormat = nullptr,
            .configure = configure,
            .fixedFormat = variants[i].format,
        });
    }
}

// ------------------------------------------------------------------ formats and settings

// The pixel format each encoder is fed, and its settings, by the values of
// its recipe's options (in the order the description lists them).

AVPixelFormat mjpegFormat(const BITMAPINFOHEADER&, const OptionValues& o)
{
    return o[0] == 0 ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P;
}

void mjpegSettings(AVCodecContext* c, const OptionValues& o)
{
    // JPEG stores full-range samples, in line with the YUVJ formats chosen in mjpegFormat.
    c->color_range = AVCOL_RANGE_JPEG;
    setPrivate(c, "huffman", o[1] == 0 ? "optimal" : "default");
}

AVPixelFormat huffyuvFormat(const BITMAPINFOHEADER& in, const OptionValues& o)
{
    // The false here repeats colourOption(false) in the HFYU recipe. A 32-bit input keeps its
    // fourth channel as BGRA; other depths go in as RGB24.
    if (colourOf(o, false, in) == Rgb)
        return in.biBitCount == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGB24;
    return AV_PIX_FMT_YUV422P;
}

// Reads pix_fmt, so the pixel format must be in the context before this runs. For example, the
// default choice 2 (median) stays with YUV422P but becomes 1 (plane) with BGRA.
void huffyuvSettings(AVCodecContext* c, const OptionValues& o)
{
    int pred = o[1];
    if (c->pix_fmt != AV_PIX_FMT_YUV422P && pred == 2)
        pred = 1; // RGB huffyuv has no median predictor
    setPrivate(c, "pred", huffyuvPredictors[pred]);
}

AVPixelFormat ffvhuffFormat(const BITMAPINFOHEADER& in, const OptionValues& o)
{
    switch (colourOf(o, true, in)) {
    case Rgb: return in.biBitCount == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGB24;
    case Yuv420: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_YUV422P;
    }
}

void ffvhuffSettings(AVCodecContext* c, const OptionValues& o)
{
    int pred = o[1];
    // The RGB formats are named one by one because two YUV formats, 4:2:2 and 4:2:0, may both keep
    // the median predictor.
    if ((c->pix_fmt == AV_PIX_FMT_RGB24 || c->pix_fmt == AV_PIX_FMT_BGRA) && pred == 2)
        pred = 1;
    setPrivate(c, "pred", huffyuvPredictors[pred]);
    // The switch's 0 or 1 goes through as it is; 1 makes the Huffman tables adapt to each frame.
    setPrivate(c, "context", o[2]);
}

AVPixelFormat ffv1Format(const BITMAPINFOHEADER& in, const OptionValues& o)
{
    switch (colourOf(o, true, in)) {
    // The fourth byte of BGR0 is padding, so an alpha channel in a 32-bit input is not kept,
    // unlike with the two Huffyuv recipes.
    case Rgb: return AV_PIX_FMT_BGR0;
    case Yuv420: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_YUV422P;
    }
}

// The slice counts offered, and the choice after them: by the picture's
// size.
constexpr int SliceCounts[] = {4, 6, 9, 12, 16, 24, 30};
// The index just past the last count, 7 for the seven above. The "slices" choices of the FFV1
// recipe must list the same counts in the same order, then "by picture size".
constexpr int SlicesBySize = static_cast<int>(std::size(SliceCounts));

// Slices are what a decoder (and the encoder) spreads over its threads, and
// one that takes longer than the others holds the frame back: four at 4K
// left a 4-core machine decoding one frame in 37 ms against a frame time
// of 40. One slice for every half million pixels or so, at least four:
// 1080p and below keep 4, 4K takes 16.
int slicesFor(const AVCodecContext* c)
{
    // The shift divides by 524288, rounding down: 1920x1080 gives 3 and so 4 slices, 2560x1440
    // gives 7 and so 9, 3840x2160 gives 15 and so 16. The product is taken in 64 bits so that
    // large pictures cannot overflow an int.
    const int64_t wanted = (int64_t{c->width} * c->height) >> 19;
    // Takes the first count that is large enough, which relies on SliceCounts being in ascending
    // order.
    for (int n : SliceCounts)
        if (n >= wanted)
            return n;
    // Larger pictures stop at the last count: 7680x4320 wants 63 and gets 30.
    return SliceCounts[SlicesBySize - 1];
}

// slicesFor reads the context's width and height, so both must be set before this runs.
void ffv1Settings(AVCodecContext* c, const OptionValues& o)
{
    c->level = o[1] == 0 ? 1 : 3;
    setPrivate(c, "coder", o[2] == 0 ? 0 : 1);
    setPrivate(c, "context", o[3]);
    // Slices and their checksums belong to version 3; with version 1 the "slices" choice has no
    // effect.
    if (c->level == 3) {
        c->slices = o[4] == SlicesBySize ? slicesFor(c) : SliceCounts[o[4]];
        setPrivate(c, "slicecrc", 1);
    }
}

AVPixelFormat mpeg4Format(const BITMAPINFOHEADER&, const OptionValues&) { return AV_PIX_FMT_YUV420P; }

void mpeg4Settings(AVCodecContext* c, const OptionValues& o)
{
    // The encoder serves MPEG-4 part 2 in general, so the tag is set here to match the recipe's
    // FOURCC.
    c->codec_tag = FourCC("XVID");
    // Searching the children finds the option whether it belongs to the context or to the
    // encoder's private data.
    av_opt_set_int(c, "mbd", o[0], AV_OPT_SEARCH_CHILDREN);
    if (o[1])
        c->flags |= AV_CODEC_FLAG_4MV;
    av_opt_set_int(c, "trellis", o[2], AV_OPT_SEARCH_CHILDREN);
}

AVPixelFormat x264Format(const BITMAPINFOHEADER&, const OptionValues& o)
{
    return o[2] == 0 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
}

void x264Settings(AVCodecContext* c, const OptionValues& o)
{
    // Both arrays are indexed by the recipe's choices and must keep their order. Each tuning names
    // zerolatency as well, so picking "film" does not bring delayed frames back.
    static const char* const presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium"};
    static const char* const tunes[] = {"zerolatency", "film,zerolatency", "animation,zerolatency",
                                        "grain,zerolatency"};
    setPrivate(c, "preset", presets[o[0]]);
    // zerolatency: no B-frames, no lookahead, sliced threads, so every
    // frame comes out at once.
    setPrivate(c, "tune", tunes[o[1]]);
    // Makes a key frame asked for by the caller an IDR frame, where decoding can start afresh; a
    // plain I-frame does not promise that.
    setPrivate(c, "forced-idr", 1);
}

void utvideoSettings(AVCodecContext* c, const OptionValues& o)
{
    // Same order as the predictor list given to addFormatFamily for Ut Video; index 2, the
    // default, is median.
    static const char* const names[] = {"none", "left", "median"};
    setPrivate(c, "pred", names[o[0]]);
}

void magicyuvSettings(AVCodecContext* c, const OptionValues& o)
{
    // Same order as MagicYUV's list, which differs from Ut Video's: 0 is left here, not none.
    static const char* const names[] = {"left", "gradient", "median"};
    setPrivate(c, "pred", names[o[0]]);
}

// ------------------------------------------------------------------ recipes

std::vector<Recipe> allRecipes()
{
    // The order of a recipe's options is a contract with its format and settings functions, which
    // read them as o[0], o[1] and so on: inserting an option means renumbering there.
    std::vector<Recipe> r;

    r.push_back({
        .description = {.fccHandler = FourCC("MJPG"),
                        .name = "MJPG",
                        .description = "Motion JPEG",
                        .lossless = false,
                        .temporal = false,
                        .defaultQuality = 7500,
                        .options = {{"chroma", "Chroma subsampling", {"4:2:2", "4:2:0"}, 0, 0, 0},
                                    {"huffman", "Huffman tables", {"optimal for each frame", "standard"}, 0, 0, 0}}},
        .encoder = "mjpeg",
        .quality = QualityKind::QScale,
        .pixelFormat = mjpegFormat,
        .configure = mjpegSettings,
    });

    // A lossless codec has no quality to set, hence -1 together with QualityKind::None.
    r.push_back({
        .description = {.fccHandler = FourCC("HFYU"),
                        .name = "HFYU",
                        .description = "Huffyuv (lossless)",
                        .lossless = true,
                        .temporal = false,
                        .defaultQuality = -1,
                        .options = {colourOption(false),
                                    {"pred", "Prediction (median: YUV only)", {"left", "plane", "median"}, 0, 0, 2}}},
        .encoder = "huffyuv",
        .quality = QualityKind::None,
        .pixelFormat = huffyuvFormat,
        .configure = huffyuvSettings,
    });

    r.push_back({
        .description = {.fccHandler = FourCC("FFVH"),
                        .name = "FFVH",
                        .description = "FFmpeg Huffyuv (lossless)",
                        .lossless = true,
                        .temporal = false,
                        .defaultQuality = -1,
                        .options = {colourOption(true),
                                    {"pred", "Prediction (median: YUV only)", {"left", "plane", "median"}, 0, 0, 2},
                                    {"context", "Huffman tables adapted to every frame", {}, 0, 1, 0}}},
        .encoder = "ffvhuff",
        .quality = QualityKind::None,
        .pixelFormat = ffvhuffFormat,
        .configure = ffvhuffSettings,
    });

    // Lossless yet temporal: the coder's adaptive state can carry over from one frame to the next,
    // so a frame may need those before it. The defaults are version 3 and, through SlicesBySize,
    // slices by picture size.
    r.push_back({
        .description = {.fccHandler = FourCC("FFV1"),
                        .name = "FFV1",
                        .description = "FFV1 (lossless)",
                        .lossless = true,
                        .temporal = true,
                        .defaultQuality = -1,
                        .options = {colourOption(true),
                                    {"version", "Version", {"1", "3 (slices with checksums)"}, 0, 0, 1},
                                    {"coder", "Coder", {"Golomb-Rice", "range coder"}, 0, 0, 1},
                                    {"context", "Context model", {"small", "large"}, 0, 0, 0},
                                    {"slices",
                                     "Slices (version 3)",
                                     {"4", "6", "9", "12", "16", "24", "30", "by picture size"},
                                     0,
                                     0,
                                     SlicesBySize}}},
        .encoder = "ffv1",
        .quality = QualityKind::None,
        .pixelFormat = ffv1Format,
        .configure = ffv1Settings,
        .keyByDistance = true,
    });

    // Ut Video and MagicYUV: a FOURCC for each pixel format, a predictor
    // as the only option.
    addFormatFamily(r, "Ut Video ", "utvideo", {"ULRG", "ULY2", "ULY0"}, {"none", "left", "median"}, utvideoSettings);
    addFormatFamily(r, "MagicYUV ", "magicyuv", {"M8RG", "M8Y2", "M8Y0"}, {"left", "gradient", "median"},
                    magicyuvSettings);

    // MPEG-4 part 2 under the FOURCC players and set-top boxes know it by.
    r.push_back({
        .description =
            {.fccHandler = FourCC("XVID"),
             .name = "XVID",
             .description = "MPEG-4 part 2 (XVID compatible)",
             .lossless = false,
             .temporal = true,
             .defaultQuality = 7500,
             .options = {{"mbd", "Macroblock decision", {"simple", "fewest bits", "rate distortion"}, 0, 0, 2},
                         {"mv4", "Four motion vectors per macroblock", {}, 0, 1, 1},
                         {"trellis", "Trellis quantisation", {}, 0, 1, 0}}},
        .encoder = "mpeg4",
        .quality = QualityKind::QScale,
        .pixelFormat = mpeg4Format,
        .configure = mpeg4Settings,
    });

    // The default speed is index 2, "veryfast". Unlike MJPG and XVID, quality is applied as x264's
    // constant rate factor.
    r.push_back({
        .description =
            {.fccHandler = FourCC("H264"),
             .name = "H264",
             .description = "H.264 (x264)",
             .lossless = false,
             .temporal = true,
             .defaultQuality = 7500,
             .options =
                 {{"preset", "Speed", {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium"}, 0, 0, 2},
                  {"tune", "Tuned for", {"any picture", "film", "animation", "grain"}, 0, 0, 0},
                  {"chroma", "Chroma subsampling", {"4:2:0", "4:2:2"}, 0, 0, 0}}},
        .encoder = "libx264",
        .quality = QualityKind::Crf,
        .pixelFormat = x264Format,
        .configure = x264Settings,
    });
    return r;
}

} // namespace

// Built on the first call and not changed afterwards, so references and pointers into it stay
// valid; initialisation of a local static is also thread-safe.
const std::vector<Recipe>& FfmpegRecipes()
{
    static const std::vector<Recipe> available = [] {
        std::vector<Recipe> out;
        // Recipes whose encoder this libavcodec was built without are dropped, H264 without
        // libx264 for instance; the others keep their order. The loop keeps the temporary list
        // alive, so its entries can be moved out.
        for (Recipe& r : allRecipes())
            if (avcodec_find_encoder_by_name(r.encoder))
                out.push_back(std::move(r));
        return out;
    }();
    return available;
}

// The pointer refers to the static list and is not the caller's to free. Null means no recipe has
// this FOURCC or its encoder is not available.
const Recipe* FindFfmpegRecipe(uint32_t fcc)
{
    for (const Recipe& r : FfmpegRecipes())
        if (SameFourCC(r.description.fccHandler, fcc))
            return &r;
    return nullptr;
}

} // namespace codec
