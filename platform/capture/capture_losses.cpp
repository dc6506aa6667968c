// What the device lost reaches the callbacks where it was lost: a lost
// frame as an empty header, lost sound as silence of its length. So the
// picture and the sound each keep the length of the stream time, and the
// sound lost cannot pull the picture along with it.
#include <algorithm>

#include "platform/capture/capture_window.h"

namespace capture {

void CaptureWindow::deliverLosses(const SequencePlan& plan, const StreamQueue::Item& item)
{
    // In the order they were lost: the sound's clock is what the picture
    // is compared with, and it must not see the picture short by frames it
    // is about to get, nor long by frames lost after the sound.
    deliverLostFrames(plan, item.framesLostBefore);
    const uint32_t align = plan.request.audioFormat.nBlockAlign;
    if (plan.request.captureAudio && wave && align != 0 && queue_.silence()) {
        const uint64_t perBuffer = plan.request.audioBufferBytes / align;
        for (uint64_t left = item.samplesLostBefore; left > 0;) {
            const uint64_t n = std::min(left, perBuffer);
            WAVEHDR hdr;
            hdr.lpData = reinterpret_cast<char*>(const_cast<uint8_t*>(queue_.silence()));
            hdr.dwBufferLength = plan.request.audioBufferBytes;
            hdr.dwBytesRecorded = static_cast<uint32_t>(n * align);
            hdr.dwFlags = WHDR_DONE | WHDR_LOST;
            deliverStream([&] { wave(ToHandle(this), &hdr); });
            left -= n;
        }
    }
    deliverLostFrames(plan, item.framesLostAfterSound);
}

void CaptureWindow::deliverLostFrames(const SequencePlan& plan, uint32_t count)
{
    for (uint32_t i = 0; i < count && video; ++i) {
        VIDEOHDR hdr;
        hdr.dwBufferLength = plan.format.biSizeImage;
        hdr.dwTimeCaptured = static_cast<uint32_t>(streamTimeUs_ / 1000);
        hdr.dwFlags = VHDR_DONE | VHDR_LOST;
        deliverStream([&] { video(ToHandle(this), &hdr); });
    }
}

} // namespace capture
