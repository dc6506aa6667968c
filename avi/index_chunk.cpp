// Each block goes to its own offset, so a short write never shifts what
// follows it.
#include "avi/index_chunk.h"

namespace {

bool writeAt(HANDLE file, uint64_t offset, const void* bytes, uint32_t count, uint64_t* written)
{
    // Stays 0 when the seek fails, so the total grows just by what the system reported, a short
    // write's bytes included.
    uint32_t w = 0;
    const bool ok = SetFilePointer(file, static_cast<int64_t>(offset), FILE_BEGIN) == static_cast<int64_t>(offset) &&
                    WriteFile(file, bytes, count, &w) && w == count;
    *written += w;
    return ok;
}

} // namespace

IndexChunkWriter::IndexChunkWriter(HANDLE file, uint64_t at, uint32_t count) : file_(file), at_(at)
{
    // No header is written either; ok_ is still true, so finish() reports success.
    if (count == 0)
        return;
    uint8_t header[8];
    // The size is fixed here from count, so the caller must add exactly that many entries: 3
    // entries declare 48 bytes.
    PutChunkHeader(header, FourCC("idx1"), static_cast<uint32_t>(sizeof(AVIINDEXENTRY)) * count);
    ok_ = writeAt(file_, at_, header, sizeof header, &written_);
    at_ += sizeof header;
}

void IndexChunkWriter::add(uint8_t kind, uint32_t offset, uint32_t size)
{
    if (!ok_)
        return;
    block_[held_++] = {kind == INDEX_AUDIO ? FourCC("01wb") : FourCC("00db"), IndexEntryFlags(kind), offset, size};
    // A full block is 512 x 16 = 8192 bytes; flushing it here leaves room in the array for the
    // next entry.
    if (held_ == IndexBlockEntries)
        flush();
}

void IndexChunkWriter::flush()
{
    const uint32_t bytes = held_ * static_cast<uint32_t>(sizeof(AVIINDEXENTRY));
    held_ = 0;
    if (!ok_ || bytes == 0)
        return;
    ok_ = writeAt(file_, at_, block_, bytes, &written_);
    at_ += bytes;
}

bool IndexChunkWriter::finish()
{
    flush();
    return ok_;
}
