/*
 * Turns a compressor's option values into a checksummed byte record and back. SaveState appends
 * the fields in order and closes with a checksum over them. LoadState checks the frame of the
 * record first, then reads the entries over a set of defaults, which reaches the caller only once
 * every byte is accounted for.
 */
#include "platform/codec/codec_state.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavutil/crc.h>
}

namespace codec {

namespace {

constexpr uint32_t Magic = FourCC("KCST");
constexpr size_t HeaderBytes = 12;
constexpr size_t CrcBytes = 4;
constexpr size_t MaxKeyLength = 63;

// av_crc neither presets nor inverts the register, so both steps of the standard CRC-32 are done
// here.
uint32_t checksum(const uint8_t* bytes, size_t size)
{
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0xFFFFFFFFu, bytes, size) ^ 0xFFFFFFFFu;
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The top byte is widened first: shifted as an int, 0x80 or more would reach the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// With choices the value is an index into them, so three choices allow 0 to 2 and minimum and
// maximum are not consulted.
bool inRange(const OptionSpec& o, int32_t v)
{
    if (!o.choices.empty())
        return v >= 0 && static_cast<size_t>(v) < o.choices.size();
    return v >= o.minimum && v <= o.maximum;
}

} // namespace

OptionValues DefaultOptions(const CompressorDescription& d)
{
    OptionValues v;
    for (const OptionSpec& o : d.options)
        v.push_back(o.defaultValue);
    return v;
}

std::vector<uint8_t> SaveState(const CompressorDescription& d, const OptionValues& values)
{
    std::vector<uint8_t> out;
    put32(out, Magic);
    put16(out, StateVersion);
    put16(out, static_cast<uint16_t>(d.options.size()));
    put32(out, d.fccHandler);
    for (size_t i = 0; i < d.options.size(); ++i) {
        const std::string& key = d.options[i].key;
        out.push_back(static_cast<uint8_t>(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        // A vector shorter than the option list still gives a complete record, filled up with
        // defaults.
        put32(out, static_cast<uint32_t>(i < values.size() ? values[i] : d.options[i].defaultValue));
    }
    put32(out, checksum(out.data(), out.size()));
    return out;
}

bool LoadState(const CompressorDescription& d, const uint8_t* bytes, size_t size, OptionValues* values)
{
    // At least 16 bytes, so the fixed offsets and the subtractions below stay inside the buffer.
    if (!bytes || size < HeaderBytes + CrcBytes)
        return false;
    if (get32(bytes) != Magic || get16(bytes + 4) != StateVersion)
        return false;
    if (get32(bytes + size - CrcBytes) != checksum(bytes, size - CrcBytes))
        return false;
    if (!SameFourCC(get32(bytes + 8), d.fccHandler))
        return false;

    OptionValues result = DefaultOptions(d);
    std::vector<bool> seen(d.options.size(), false);
    const unsigned count = get16(bytes + 6);
    const size_t end = size - CrcBytes;
    size_t pos = HeaderBytes;
    for (unsigned n = 0; n < count; ++n) {
        if (pos >= end)
            return false;
        const size_t k = bytes[pos++];
        // The key and its value must both fit before the checksum: a 3-byte key needs 7 bytes
        // left. As pos is below or at end, the subtraction cannot wrap.
        if (k == 0 || k > MaxKeyLength || end - pos < k + 4)
            return false;
        const std::string key(reinterpret_cast<const char*>(bytes + pos), k);
        pos += k;
        const auto value = static_cast<int32_t>(get32(bytes + pos));
        pos += 4;
        for (size_t i = 0; i < d.options.size(); ++i) {
            if (d.options[i].key != key)
                continue;
            // A known key given twice refuses the state; an unknown one never gets here.
            if (seen[i] || !inRange(d.options[i], value))
                return false;
            seen[i] = true;
            result[i] = value;
        }
    }
    if (pos != end)
        return false;
    *values = std::move(result);
    return true;
}

} // namespace codec
