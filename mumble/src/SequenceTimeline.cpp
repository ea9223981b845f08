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
    // The sequence comes from the network and may jump anywhere: the gap is
    // bounded before it is multiplied, and times are reckoned modulo 2^64,
    // whose low 32 bits are the play time.
    const auto gap = static_cast<std::int64_t>(sequence - newestSequence_);
    const auto step = static_cast<std::uint64_t>(gap);
    const auto frames = static_cast<std::uint64_t>(kFrameSamples);
    // A sender that counts 10 ms frames leaves at least the earlier packet's
    // frames between two sequence numbers.
    if (gap > 0 && gap < newestSamples_ && gap * kFrameSamples < newestSamples_)
        countsPackets_ = true;
    if (gap < 0 && gap > -samples && -gap * kFrameSamples < samples) countsPackets_ = true;

    std::uint64_t time = 0;
    if (!countsPackets_) {
        time = newestTime_ + step * frames;
    } else if (gap > 0) {
        // The newest packet's own length, then packets like this one.
        time = newestTime_ + static_cast<std::uint64_t>(newestSamples_) +
               (step - 1) * static_cast<std::uint64_t>(samples);
    } else {
        time = newestTime_ + step * static_cast<std::uint64_t>(samples);
    }
    if (gap > 0) {
        newestSequence_ = sequence;
        newestTime_ = time;
        newestSamples_ = samples;
    }
    return static_cast<std::uint32_t>(time);
}

}  // namespace mumble::detail
