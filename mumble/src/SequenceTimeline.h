// The play times of one speaker's voice packets, for the jitter buffer.
//
// Senders do not all count the voice packet's sequence number alike: some
// advance it by the 10 ms frames a packet holds (a 20 ms packet: +2), others
// by one per packet. A receiver that assumes one style plays the other with
// overlaps or holes. The timeline therefore times each packet by its own
// duration and uses the sequence only for order and loss: it learns the
// sender's style from the gap between neighbouring packets (a gap smaller
// than the earlier packet's frames can only come from a per-packet count)
// and places each packet relative to the newest one it has seen.
//
// Times are in samples at 48 kHz and wrap at 32 bits, as the jitter buffer
// compares them. Used by one thread at a time (the mixer locks it).
#pragma once

#include <cstdint>

namespace mumble::detail {

class SequenceTimeline {
  public:
    // The play time of a packet with `sequence` that holds `samples` samples
    // (a whole number of 10 ms frames, from the Opus packet itself).
    std::uint32_t place(std::uint64_t sequence, int samples);

    // A new transmission: the next packet starts the timeline afresh. The
    // sender's counting style is kept.
    void restart() { started_ = false; }

    // True once the sender is known to count one per packet.
    bool countsPackets() const { return countsPackets_; }

  private:
    bool started_ = false;
    bool countsPackets_ = false;
    // The packet with the highest sequence so far: its sequence, play time
    // and duration.
    std::uint64_t newestSequence_ = 0;
    std::uint64_t newestTime_ = 0;
    int newestSamples_ = 0;
};

}  // namespace mumble::detail
