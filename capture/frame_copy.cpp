// The copying of frames into pool memory, past the caches for large ones.
#include "capture/frame_copy.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)
// Unaligned loads, aligned streaming stores of whole 64-byte lines; the
// caller copies the unaligned head and the short end.
__attribute__((target("avx2"))) void streamLinesAvx2(uint8_t* to, const uint8_t* from, size_t lines)
{
    for (size_t i = 0; i < lines; ++i, to += 64, from += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + 32), b);
    }
}

void streamLinesSse2(uint8_t* to, const uint8_t* from, size_t lines)
{
    for (size_t i = 0; i < lines; ++i, to += 64, from += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
}

const bool haveAvx2 = [] {
    __builtin_cpu_init(); // this may run before the library's own initialiser
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

} // namespace

void CopyFrame(void* to, const void* from, uint32_t size, uint32_t streamFrom)
{
#if defined(__x86_64__)
    if (size >= streamFrom && size >= 4096) {
        auto* out = static_cast<uint8_t*>(to);
        const auto* in = static_cast<const uint8_t*>(from);
        const size_t head = (64 - (reinterpret_cast<uintptr_t>(out) & 63)) & 63;
        std::memcpy(out, in, head);
        out += head;
        in += head;
        const size_t lines = (size - head) / 64;
        if (haveAvx2)
            streamLinesAvx2(out, in, lines);
        else
            streamLinesSse2(out, in, lines);
        // The stores are weakly ordered: they must be visible before the
        // buffer is handed to another thread.
        _mm_sfence();
        std::memcpy(out + lines * 64, in + lines * 64, size - head - lines * 64);
        return;
    }
#endif
    (void)streamFrom;
    std::memcpy(to, from, size);
}
