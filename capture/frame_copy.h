#pragma once
// The copying of frames into pool memory, past the caches for large ones.
//
// Threads: any; the copy touches only the memory it is given.

#include <cstdint>

// Copies a frame into pool memory. Frames of at least `streamFrom` bytes
// are written past the caches (non-temporal stores): the pools rotate
// through far more memory than the caches hold, so an ordinary copy would
// first read every destination line from memory only to overwrite it, and
// would push the copying thread's own data out for bytes that another
// thread (the writer) or a later pass reads once.
void CopyFrame(void* to, const void* from, uint32_t size, uint32_t streamFrom);
// Frames at least this large go to IoBuffers past the caches.
inline constexpr uint32_t StreamToIoBufferBytes = 256u << 10;
