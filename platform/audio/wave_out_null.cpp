// The null wave output: a sound card without sound. It takes samples into a
// buffer of 100 ms and plays them at the nominal rate on the monotonic
// clock, optionally fast or slow by a ppm figure, so playback can be tested
// against a card whose crystal is off, or against a device that is busy,
// missing or refuses the format; its count may start anywhere, so a test
// meets the 32-bit wrap of the position within a second.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/audio/wave_out.h"
#include "platform/audio/wave_out_backend.h"

namespace waveout {

namespace {

using Clock = std::chrono::steady_clock;

struct NullOptions {
    double ppm = 0;
    int busy = 0;
    bool missing = false;  // as a machine without a sound card
    uint32_t onlyRate = 0; // plays this rate only; 0: any
    uint32_t timeType = 0;
    bool keep = false;
    uint64_t startBytes = 0;
};

// Applies a comma list such as "ppm=200,time=ms" over the defaults. Empty items are skipped and a
// repeated key takes its last value. An unknown key or a refused value ends the parse with the
// reason in *why.
bool parse(const std::string& text, NullOptions* out, std::string* why)
{
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item.empty())
            continue;
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
        char* end = nullptr;
        if (key == "ppm") {
            out->ppm = std::strtod(value.c_str(), &end);
            // strtod reads an empty value as 0 without complaint, hence the separate test. An
            // offset of -1e6 would make the clock factor 0, and NullSink divides by the resulting
            // rate.
            if (value.empty() || *end || out->ppm <= -1e6 || out->ppm > 1e6)
                return *why = "null sound output: ppm=" + value + " is not a clock offset", false;
        } else if (key == "busy") {
            out->busy = static_cast<int>(std::strtol(value.c_str(), &end, 10));
            if (value.empty() || *end)
                return *why = "null sound output: busy=" + value + " is not a count", false;
        } else if (key == "time") {
            if (value == "ms")
                out->timeType = TIME_MS;
            else if (value == "samples")
                out->timeType = TIME_SAMPLES;
            else if (value == "bytes")
                out->timeType = TIME_BYTES;
            else if (value == "smpte")
                out->timeType = TIME_SMPTE;
            else
                return *why = "null sound output: time=" + value + " is not ms, samples, bytes or smpte", false;
        } else if (key == "start") {
            const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
            // strtoull accepts a minus sign and wraps the number around, so a leading '-' is
            // refused by hand; an overflowing number comes back as the largest value and fails the
            // upper bound.
            if (value.empty() || *end || value[0] == '-' || v > (1ull << 62))
                return *why = "null sound output: start=" + value + " is not a byte count", false;
            out->startBytes = v;
        } else if (key == "keep") {
            out->keep = value != "0";
        } else if (key == "missing") {
            out->missing = value != "0";
        } else if (key == "rate") {
            const long rate = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || rate <= 0)
                return *why = "null sound output: rate=" + value + " is not a sample rate", false;
            out->onlyRate = static_cast<uint32_t>(rate);
        } else {
            return *why = "null sound output: unknown option \"" + key + "\"", false;
        }
    }
    return true;
}

// Shared by the null sinks rather than held in one, so the bytes can still be fetched after a sink
// is gone.
std::mutex deliveredMutex;
std::vector<uint8_t> delivered;

// Opens in a row since the options last changed, for busy=N.
std::mutex busyMutex;
std::string busyOptions;
uint64_t busyAttempts = 0;

class NullSink : public Sink {
public:
    // The buffer is sized by the nominal rate but drained at the adjusted one: at 48000 with
    // ppm=100 it holds 4800 blocks and plays 48004.8 a second. origin_ is computed from align_, so
    // align_ must stay declared before it.
    NullSink(const WAVEFORMATEX& f, const NullOptions& o)
        : align_(f.nBlockAlign), rate_(f.nSamplesPerSec * (1.0 + o.ppm / 1e6)), capacity_(f.nSamplesPerSec / 10),
          origin_(align_ ? o.startBytes / align_ : 0), options_(o)
    {
        if (capacity_ == 0)
            capacity_ = 1;
    }

    long write(const uint8_t* data, uint32_t frames) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        woken_ = false;
        update(Clock::now());
        uint64_t room = capacity_ - (written_ - played_);
        if (room == 0) {
            // Wait until a tenth of the buffer is free again, or 10 ms.
            const uint64_t want = std::max<uint64_t>(1, capacity_ / 10);
            // The moment played_ will reach written_ - capacity_ + want. With 4800 blocks written
            // since a runBase_ of 0 and a capacity of 4800, want is 480, which falls 10 ms after
            // runStart_ at 48000. The buffer is full here, so written_ - capacity_ equals played_
            // and the unsigned sum cannot wrap.
            const auto until = runStart_ + toDuration(written_ - capacity_ + want - runBase_);
            changed_.wait_until(lock, std::min(until, Clock::now() + std::chrono::milliseconds(10)),
                                [&] { return woken_; });
            if (woken_)
                return 0;
            update(Clock::now());
            room = capacity_ - (written_ - played_);
        }
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(room, frames));
        if (n == 0)
            return 0;
        // Without a new start the idle time would count as playing time: after 50 ms of silence at
        // 48000, the next 2400 blocks would be played the instant they were written. The first
        // write also starts its run here, both counts being 0.
        if (played_ == written_) { // the card ran dry: it plays on from now
            runStart_ = Clock::now();
            runBase_ = played_;
        }
        written_ += n;
        // Just the n blocks taken are kept, so a caller that offers the rest again does not record
        // it twice. deliveredMutex is taken while mutex_ is held; code needing both must keep that
        // order or risk a deadlock.
        if (options_.keep) {
            std::lock_guard<std::mutex> keep(deliveredMutex);
            delivered.insert(delivered.end(), data, data + static_cast<size_t>(n) * align_);
        }
        return n;
    }

    void wake() override
    {
        // Set under the lock, so a write() about to sleep cannot miss it. write() clears the flag
        // on entry, so this ends a wait already begun, not a later one.
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }

    uint64_t played() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        update(Clock::now());
        return origin_ + played_;
    }

    void discard() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The counts go back together because the sums in write() need runBase_ <= played_ <=
        // written_. origin_ stays, so played() answers the start offset again.
        written_ = played_ = runBase_ = 0;
        runStart_ = Clock::now();
    }

    uint32_t answerType() const override { return options_.timeType; }

private:
    Clock::duration toDuration(uint64_t frames) const
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frames / rate_));
    }
    // Needs mutex_ held. The clock's count is kept between the last played_ and written_: with
    // 1000 blocks written at 48000 from base 0, 10 ms gives 480, and 50 ms gives 1000 rather than
    // 2400.
    void update(Clock::time_point now)
    {
        const double seconds = std::chrono::duration<double>(now - runStart_).count();
        const uint64_t byClock = runBase_ + static_cast<uint64_t>(seconds > 0 ? seconds * rate_ : 0);
        played_ = std::min(written_, std::max(played_, byClock));
    }

    const uint32_t align_;
    const double rate_;
    uint64_t capacity_;
    const uint64_t origin_; // where the count starts, at open and after a discard
    const NullOptions options_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    uint64_t written_ = 0;
    uint64_t played_ = 0;
    uint64_t runBase_ = 0; // played_ when the current run began
    Clock::time_point runStart_ = Clock::now();
};

// The refusals are tried in a fixed order: bad options, missing, rate, busy. An open refused by an
// earlier one does not use up a busy attempt.
std::unique_ptr<Sink> openNull(const std::string& text, const WAVEFORMATEX& format, uint32_t* result, std::string* why)
{
    NullOptions options;
    if (!parse(text, &options, why)) {
        *result = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    if (options.missing) {
        *result = MMSYSERR_BADDEVICEID;
        *why = "null sound output: no such device (missing=1)";
        return nullptr;
    }
    if (options.onlyRate && format.nSamplesPerSec != options.onlyRate) {
        *result = WAVERR_BADFORMAT;
        *why = "null sound output: plays " + std::to_string(options.onlyRate) + " samples per second only, not " +
               std::to_string(format.nSamplesPerSec);
        return nullptr;
    }
    if (options.busy != 0) {
        std::lock_guard<std::mutex> lock(busyMutex);
        if (busyOptions != text) {
            busyOptions = text;
            busyAttempts = 0;
        }
        // With busy=2, attempts 0 and 1 fail, 2 opens, 3 and 4 fail, 5 opens. The count starts
        // over when the option text differs from the last one counted.
        const uint64_t attempt = busyAttempts++;
        if (options.busy < 0 ||
            attempt % (static_cast<uint64_t>(options.busy) + 1) < static_cast<uint64_t>(options.busy)) {
            *result = MMSYSERR_ALLOCATED;
            *why = "null sound output: busy";
            return nullptr;
        }
    }
    *result = MMSYSERR_NOERROR;
    return std::make_unique<NullSink>(format, options);
}

} // namespace

const Backend& NullBackend()
{
    static const Backend backend{"null", openNull};
    return backend;
}

std::vector<uint8_t> TakeNullDelivered()
{
    std::lock_guard<std::mutex> lock(deliveredMutex);
    std::vector<uint8_t> out;
    out.swap(delivered);
    return out;
}

} // namespace waveout
