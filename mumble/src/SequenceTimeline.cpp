#include "SequenceTimeline.h"

#include "AudioInput.h"

namespace mumble::detail {

std::uint32_t SequenceTimeline::place(std::uint64_t sequence, int samples) {
    if (!started_) {
        started_ = true;
        newestSequence_ = sequence;
        newestSamples_ = samples;
        // Times continue across transmissions; the jitter buffer was reset.
        newestTime_ += kSampleRate;
        return static_cast<std::uint32_t>(newestTime_);
    }
    const auto gap = static_cast<std::int64_t>(sequence - newestSequence_);
    // A sender that counts 10 ms frames leaves at least the earlier packet's
    // frames between two sequence numbers.
    if (gap > 0 && gap * kFrameSamples < newestSamples_) countsPackets_ = true;
    if (gap < 0 && -gap * kFrameSamples < samples) countsPackets_ = true;

    std::int64_t time = 0;
    if (!countsPackets_) {
        time = newestTime_ + gap * kFrameSamples;
    } else if (gap > 0) {
        // The newest packet's own length, then packets like this one.
        time = newestTime_ + newestSamples_ + (gap - 1) * samples;
    } else {
        time = newestTime_ + gap * samples;
    }
    if (gap > 0) {
        newestSequence_ = sequence;
        newestTime_ = time;
        newestSamples_ = samples;
    }
    return static_cast<std::uint32_t>(time);
}

}  // namespace mumble::detail
