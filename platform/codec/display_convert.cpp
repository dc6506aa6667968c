#include "platform/codec/display_convert.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace codec {

namespace {

// Factors of 2^13 (so the largest, 2.11, stays within a signed 16-bit
// word): luma, and the chroma terms of red, green and blue.
struct Factors {
    int16_t y, yOffset, rv, gu, gv, bu;
};

Factors factorsFor(bool bt709, bool fullRange)
{
    // libswscale's matrices, in 2^16ths, for limited-range chroma (they
    // hold its 255/224 stretch); a full-range picture takes them back.
    const double crv = bt709 ? 117489 : 104597, cbu = bt709 ? 138438 : 132201, cgu = bt709 ? 13975 : 25675,
                 cgv = bt709 ? 34925 : 53279;
    const double chroma = fullRange ? 224.0 / 255.0 : 1.0;
    const double luma = fullRange ? 1.0 : 255.0 / 219.0;
    auto q = [](double f) { return static_cast<int16_t>(f * 8192.0 + (f < 0 ? -0.5 : 0.5)); };
    return Factors{q(luma),
                   static_cast<int16_t>(fullRange ? 0 : 16),
                   q(crv / 65536.0 * chroma),
                   q(-cgu / 65536.0 * chroma),
                   q(-cgv / 65536.0 * chroma),
                   q(cbu / 65536.0 * chroma)};
}

// One pixel, as the vector path computes it: values at 16 times their size
// (multiplied by the factors above, at a 128th, then the upper half of the
// 32-bit product kept), rounded at the end.
inline uint32_t pixel(int y, int u, int v, const Factors& f)
{
    auto mulhi = [](int a, int b) { return (a * b) >> 16; };
    const int yv = mulhi((y - f.yOffset) * 128, f.y);
    const int uc = (u - 128) * 128, vc = (v - 128) * 128;
    auto clamp = [](int x) { return static_cast<uint32_t>(std::clamp((x + 8) >> 4, 0, 255)); };
    const uint32_t r = clamp(yv + mulhi(vc, f.rv));
    const uint32_t g = clamp(yv + mulhi(uc, f.gu) + mulhi(vc, f.gv));
    const uint32_t b = clamp(yv + mulhi(uc, f.bu));
    return 0xFF000000u | r << 16 | g << 8 | b;
}

struct Vectors {
    __m256i y, yOffset, rv, gu, gv, bu, half, round, alpha;
};

__attribute__((target("avx2"))) inline Vectors vectorsOf(const Factors& f)
{
    return Vectors{_mm256_set1_epi16(f.y),  _mm256_set1_epi16(f.yOffset), _mm256_set1_epi16(f.rv),
                   _mm256_set1_epi16(f.gu), _mm256_set1_epi16(f.gv),      _mm256_set1_epi16(f.bu),
                   _mm256_set1_epi16(128),  _mm256_set1_epi16(8),         _mm256_set1_epi16(255)};
}

// 16 pixels from their luma and chroma (one per pixel, 16-bit words) into
// 64 bytes of BGRA at `out`.
__attribute__((target("avx2"))) inline void store16(__m256i y, __m256i u, __m256i v, const Vectors& k, uint8_t* out)
{
    const __m256i yv = _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(y, k.yOffset), 7), k.y);
    const __m256i uc = _mm256_slli_epi16(_mm256_sub_epi16(u, k.half), 7);
    const __m256i vc = _mm256_slli_epi16(_mm256_sub_epi16(v, k.half), 7);
    __m256i r = _mm256_add_epi16(yv, _mm256_mulhi_epi16(vc, k.rv));
    __m256i g = _mm256_add_epi16(_mm256_add_epi16(yv, _mm256_mulhi_epi16(uc, k.gu)), _mm256_mulhi_epi16(vc, k.gv));
    __m256i b = _mm256_add_epi16(yv, _mm256_mulhi_epi16(uc, k.bu));
    r = _mm256_srai_epi16(_mm256_add_epi16(r, k.round), 4);
    g = _mm256_srai_epi16(_mm256_add_epi16(g, k.round), 4);
    b = _mm256_srai_epi16(_mm256_add_epi16(b, k.round), 4);
    // Per 128-bit half: B0-7 R0-7 and G0-7 A0-7, saturated to bytes, then
    // woven into B G R A.
    const __m256i br = _mm256_packus_epi16(b, r);
    const __m256i ga = _mm256_packus_epi16(g, k.alpha);
    const __m256i bg = _mm256_unpacklo_epi8(br, ga);
    const __m256i ra = _mm256_unpackhi_epi8(br, ga);
    const __m256i lo = _mm256_unpacklo_epi16(bg, ra); // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(bg, ra); // pixels 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// A row of planar luma with chroma at half the width.
__attribute__((target("avx2"))) void planarRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                               const Factors& f, const Vectors& k, uint8_t* out)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i luma = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
        const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
        const __m256i cu = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8, u8));
        const __m256i cv = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8, v8));
        store16(luma, cu, cv, k, out + static_cast<ptrdiff_t>(x) * 4);
    }
    auto* words = reinterpret_cast<uint32_t*>(out);
    for (; x < width; ++x)
        words[x] = pixel(y[x], u[x / 2], v[x / 2], f);
}

// A row of packed Y U Y V.
__attribute__((target("avx2"))) void packedRow(const uint8_t* in, int width, const Factors& f, const Vectors& k,
                                               uint8_t* out)
{
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + static_cast<ptrdiff_t>(x) * 2));
        const __m256i luma = _mm256_and_si256(p, lowBytes);
        const __m256i chroma = _mm256_srli_epi16(p, 8); // U0 V0 U1 V1 ...
        // Each pair of pixels takes the U (words 0, 2) and V (1, 3) of
        // its four bytes.
        const __m256i cu = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(chroma, 0xA0), 0xA0);
        const __m256i cv = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(chroma, 0xF5), 0xF5);
        store16(luma, cu, cv, k, out + static_cast<ptrdiff_t>(x) * 4);
    }
    auto* words = reinterpret_cast<uint32_t*>(out);
    for (; x < width; ++x) {
        const uint8_t* pair = in + static_cast<ptrdiff_t>(x & ~1) * 2;
        words[x] = pixel(pair[(x & 1) * 2], pair[1], pair[3], f);
    }
}

} // namespace

bool ConvertForDisplay(const Picture& src, int sx, int sy, const Picture& dst, bool fullRange)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const int w = dst.width, h = dst.height;
    if (!avx2 || dst.format != AV_PIX_FMT_BGRA || !dst.data[0] || w <= 0 || h <= 0 || sx < 0 || sy < 0 ||
        sx + w > src.width || sy + h > src.height)
        return false;
    const Factors f = factorsFor(src.colorSpace == AVCOL_SPC_BT709, fullRange);
    const Vectors k = vectorsOf(f);
    switch (src.format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: {
        if ((sx & 1) || !src.data[0] || !src.data[1] || !src.data[2])
            return false;
        const bool halfHeight = src.format == AV_PIX_FMT_YUV420P || src.format == AV_PIX_FMT_YUVJ420P;
        if (halfHeight && (sy & 1))
            return false;
        for (int row = 0; row < h; ++row) {
            const int yRow = sy + row, cRow = halfHeight ? yRow / 2 : yRow;
            planarRow(src.data[0] + static_cast<ptrdiff_t>(yRow) * src.linesize[0] + sx,
                      src.data[1] + static_cast<ptrdiff_t>(cRow) * src.linesize[1] + sx / 2,
                      src.data[2] + static_cast<ptrdiff_t>(cRow) * src.linesize[2] + sx / 2, w, f, k,
                      dst.data[0] + static_cast<ptrdiff_t>(row) * dst.linesize[0]);
        }
        return true;
    }
    case AV_PIX_FMT_YUYV422:
        if ((sx & 1) || (w & 1) || !src.data[0])
            return false;
        for (int row = 0; row < h; ++row)
            packedRow(src.data[0] + static_cast<ptrdiff_t>(sy + row) * src.linesize[0] + static_cast<ptrdiff_t>(sx) * 2,
                      w, f, k, dst.data[0] + static_cast<ptrdiff_t>(row) * dst.linesize[0]);
        return true;
    default: return false;
    }
}

} // namespace codec
