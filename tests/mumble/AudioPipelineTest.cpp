// The audio engine's capture and playback halves without a sound device:
// the transmit decision, packetising, Opus and the per-user jitter buffers
// and mixing.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "AudioInput.h"
#include "AudioMixer.h"
#include "SequenceTimeline.h"
#include "VoicePacket.h"
#include "mumble/AudioEngine.h"

namespace {

using namespace mumble::detail;
using mumble::AudioSettings;

// Builds a sine with peak `amplitude` of full scale, scaled by 32767 so amplitude 1.0 peaks at the
// largest int16; the sample count is truncated, so 0.5 s gives kSampleRate / 2 samples.
std::vector<std::int16_t> sine(double seconds, double hz, double amplitude) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * kSampleRate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::int16_t>(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / kSampleRate));
    }
    return out;
}

// Relative power of `hz` in `samples` (Goertzel), normalised so that a full
// scale sine gives about 0.25.
double powerAt(const std::vector<std::int16_t>& samples, double hz) {
    // Goertzel recursion: s0 = x + 2cos(ω)·s1 − s2 resonates at `hz`, and after the loop the last
    // two states give the squared magnitude of the DFT term at that frequency.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / kSampleRate);
    double s1 = 0, s2 = 0;
    for (auto sample : samples) {
        const double s0 = sample / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(samples.size());
    // Dividing by n² removes the length: a sine of amplitude A at `hz` has magnitude about A·n/2,
    // so the result is A²/4, 0.25 at full scale and 0.0625 for the 0.5 tones below.
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

// The share of the energy of `samples` that lies at `hz`: 1 for a pure sine
// of that frequency, lower for gaps, concealment and distortion.
double toneShare(const std::vector<std::int16_t>& samples, double hz) {
    // A sine of amplitude A carries A²/2 energy per sample, so 2 · (A²/4) · n over n·A²/2 is 1;
    // off-tone energy lowers the share, and silent input returns 0 instead of dividing by zero.
    double energy = 0;
    for (auto sample : samples) energy += (sample / 32768.0) * (sample / 32768.0);
    return energy > 0 ? 2.0 * powerAt(samples, hz) * static_cast<double>(samples.size()) / energy
                      : 0.0;
}

// The samples between the first and the last 10 ms louder than -30 dBFS.
std::vector<std::int16_t> audible(const std::vector<std::int16_t>& samples) {
    // -30 dBFS as an RMS level in sample units, about 1036.
    const double threshold = 32768.0 * std::pow(10.0, -30.0 / 20.0);
    std::size_t first = samples.size(), last = 0;
    // Only whole 10 ms windows are tested; a shorter tail after the last whole window is ignored.
    for (std::size_t w = 0; (w + 1) * kFrameSamples <= samples.size(); ++w) {
        const std::vector<std::int16_t> window(samples.begin() + w * kFrameSamples,
                                               samples.begin() + (w + 1) * kFrameSamples);
        double energy = 0;
        for (auto sample : window) energy += double(sample) * sample;
        if (std::sqrt(energy / kFrameSamples) <= threshold) continue;
        // first keeps the earliest loud window and last the end of the latest, so quiet windows
        // between them stay inside the result.
        first = std::min(first, w * kFrameSamples);
        last = (w + 1) * kFrameSamples;
    }
    // With no loud window first stays at size and last at 0, giving an empty vector.
    return first < last ? std::vector<std::int16_t>(samples.begin() + first, samples.begin() + last)
                        : std::vector<std::int16_t>();
}

// RMS relative to 32768: a sine of amplitude 0.5 gives 20·log10(0.5/√2), about -9 dBFS.
double rmsDb(const std::vector<std::int16_t>& samples) {
    double energy = 0;
    for (auto sample : samples) energy += double(sample) * sample;
    return 20.0 * std::log10(std::sqrt(energy / samples.size()) / 32768.0);
}

// packets holds each decoded packet in sending order; transmit holds each transmit state
// AudioInput reported, in order.
struct Captured {
    std::vector<VoicePacket> packets;
    std::vector<bool> transmit;
};

// Feeds `audio` through an AudioInput in 10 ms pieces; stops at the end.
Captured capture(const std::vector<std::int16_t>& audio, const AudioInput::Context& context) {
    Captured out;
    // The first callback receives each outgoing packet's bytes, the second each change of transmit
    // state.
    AudioInput input([&](const std::string& packet) {
        // Received as the server relays it: the sender's session after the header.
        std::string relayed(1, packet[0]);
        // Byte 7 goes in as the sender's session, so every captured packet carries session 7; the
        // mixing test gives its second speaker session 8 to tell them apart.
        relayed.push_back(7);
        relayed += packet.substr(1);
        auto decoded = decodeVoicePacket(
            {reinterpret_cast<const std::uint8_t*>(relayed.data()), relayed.size()}, true);
        // An ASSERT inside the lambda returns only from the lambda, so a failed decode records a
        // failure while capture goes on.
        ASSERT_TRUE(decoded.has_value());
        out.packets.push_back(*decoded);
    },
                     [&](bool transmitting) { out.transmit.push_back(transmitting); });
    // The last piece is shorter than kFrameSamples when the audio is not a whole number of frames.
    for (std::size_t pos = 0; pos < audio.size(); pos += kFrameSamples) {
        input.feed(audio.data() + pos, std::min<std::size_t>(kFrameSamples, audio.size() - pos), context);
    }
    // Ending the stream here is what the tests rely on for the final terminator packet and the
    // closing transmit false.
    input.stopTransmitting(context);
    return out;
}

// Pulls seconds·100 mixes of one 10 ms frame each, truncated to an int, so 0.1 s gives 10 frames.
std::vector<std::int16_t> play(AudioMixer& mixer, double seconds, float volume = 1.0f) {
    std::vector<std::int16_t> out;
    std::int16_t frame[kFrameSamples];
    for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
        mixer.mix(frame, volume);
        out.insert(out.end(), frame, frame + kFrameSamples);
    }
    return out;
}

// A case that sends must report transmit on then off once; a case that never sends must report no
// change at all.
TEST(AudioInput, TransmitsAccordingToTheTransmitType) {
    struct Case {
        const char* name;
        int transmitType;
        bool forceTransmit;
        bool tone;
        bool opus;
        bool sends;
    };
    const Case cases[] = {
        {"push-to-talk released", mumble::kTransmitPushToTalk, false, true, true, false},
        {"push-to-talk held", mumble::kTransmitPushToTalk, true, true, true, true},
        {"push-to-talk held, silence", mumble::kTransmitPushToTalk, true, false, true, true},
        {"continuous", mumble::kTransmitContinuous, false, false, true, true},
        {"voice activity, silence", mumble::kTransmitVoiceActivity, false, false, true, false},
        {"voice activity, voice", mumble::kTransmitVoiceActivity, false, true, true, true},
        {"Opus not enabled", mumble::kTransmitPushToTalk, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioInput::Context context;
        context.settings.transmitType = c.transmitType;
        context.forceTransmit = c.forceTransmit;
        context.opusEnabled = c.opus;
        // kSampleRate / 2 zeros make the silent input as long as the 0.5 s tone.
        const auto audio = c.tone ? sine(0.5, 440, 0.5) : std::vector<std::int16_t>(kSampleRate / 2, 0);
        const auto captured = capture(audio, context);
        EXPECT_EQ(!captured.packets.empty(), c.sends);
        const std::vector<bool> expected = c.sends ? std::vector<bool>{true, false} : std::vector<bool>();
        EXPECT_EQ(captured.transmit, expected);
    }
}

// The cases expect audioPerPacket to be held to 1, 2, 4 or 6 frames: 0 gives 1, 3 gives 2 and 9
// gives 6.
TEST(AudioInput, PacketsHoldTheFramesPerPacketAndTheLastOneEnds) {
    struct Case {
        int setting;
        int frames;
    };
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{4, 4}, Case{6, 6}, Case{0, 1}, Case{9, 6}}) {
        SCOPED_TRACE(c.setting);
        AudioInput::Context context;
        context.settings.audioPerPacket = c.setting;
        context.forceTransmit = true;
        const auto captured = capture(sine(1.25, 440, 0.3), context);
        ASSERT_GE(captured.packets.size(), 3u);
        for (std::size_t i = 0; i < captured.packets.size(); ++i) {
            const auto& packet = captured.packets[i];
            EXPECT_EQ(packet.type, VoiceType::Opus);
            EXPECT_EQ(packet.target, 0);
            // Sequence numbers count 10 ms frames, so with 4 frames per packet the third packet
            // has sequence 8.
            EXPECT_EQ(packet.sequence, i * c.frames);
            // opus_packet_get_nb_samples at kSampleRate gives the packet's duration in samples,
            // checking each packet holds exactly its frames.
            EXPECT_EQ(opus_packet_get_nb_samples(packet.audio.data(), static_cast<opus_int32>(packet.audio.size()),
                                                 kSampleRate),
                      c.frames * kFrameSamples);
            // Only the final packet, flushed by stopTransmitting, is a terminator.
            EXPECT_EQ(packet.terminator, i + 1 == captured.packets.size());
        }
    }
}

// The cases imply 296 bits of overhead per packet: 100 packets/s cost 29600 bits/s, leaving 42400
// of 72000; 50 packets/s cost 14800, leaving 57200, the cap on quality 0; six-frame packets under
// 10000 would leave about 5067, lifted to the 8000 floor.
TEST(AudioInput, KeepsTheBitRateWithinTheServersLimit) {
    struct Case {
        int quality;
        int frames;
        std::uint32_t limit;
        int expected;
    };
    const Case cases[] = {
        {40000, 2, 0, 40000},       // no limit known
        {40000, 2, 72000, 40000},   // 50 packets/s leave room for it
        {72000, 1, 72000, 42400},   // 100 packets/s: 29600 bits/s of overhead
        {0, 2, 72000, 57200},       // the encoder's choice, capped
        {16000, 6, 10000, 8000},    // never below 8 kbit/s
    };
    for (const auto& c : cases) {
        AudioSettings settings;
        settings.quality = c.quality;
        settings.audioPerPacket = c.frames;
        EXPECT_EQ(AudioInput::effectiveBitrate(settings, c.limit), c.expected) << c.quality << " " << c.limit;
    }
}

TEST(AudioMixer, PlaysAToneBackAtItsFrequencyAndLevel) {
    for (bool preprocessor : {false, true}) {
        // The level check below runs only without the preprocessor; both runs check frequency and
        // stream end.
        SCOPED_TRACE(preprocessor ? "with preprocessor" : "plain");
        AudioInput::Context context;
        context.forceTransmit = true;
        context.settings.enablePreprocessor = preprocessor;
        const auto captured = capture(sine(1.0, 1000, 0.5), context);
        AudioMixer mixer;
        // Every packet is delivered before any mixing, so playback starts with the whole second
        // queued.
        for (const auto& packet : captured.packets) mixer.receive(1, packet, {});
        const auto played = play(mixer, 1.2);
        // The middle of the tone, past the codec's start-up.
        const std::vector<std::int16_t> middle(played.begin() + kSampleRate / 5, played.begin() + kSampleRate * 4 / 5);
        // 1500 Hz probes noise: the tone must be at least 100 times (20 dB) stronger.
        EXPECT_GT(powerAt(middle, 1000), 100 * powerAt(middle, 1500));
        if (!preprocessor) {
            // A 0.5 amplitude sine has RMS 0.5/√2, about -9 dBFS; playback must land within 3 dB
            // of it.
            EXPECT_NEAR(rmsDb(middle), 20 * std::log10(0.5 / std::sqrt(2.0)), 3.0);
        }
        EXPECT_EQ(mixer.streamCount(), 0u);  // the terminator ended the stream
    }
}

// Play times relative to the first packet, from sequence numbers counted in
// 10 ms frames or per packet, in order, reordered and with losses.
TEST(SequenceTimeline, TimesPacketsByTheirLengthInEitherCountingStyle) {
    struct Case {
        const char* name;
        int samples;
        std::vector<std::uint64_t> sequences;
        std::vector<std::int64_t> times;
        bool countsPackets;
    };
    // In the per-10-ms loss case, sequence 30 is 18 frames after 12, so 18 · 480 = 8640 samples;
    // the per-packet case reaches 8640 because 8 is 3 packets after 5. In the last-sequence case
    // ~0 lies 6 steps before 5, giving -2880, and a jump of 2^62 frames times 480 wraps to 0 in 32
    // bits.
    const Case cases[] = {
        {"10 ms, either style", 480, {7, 8, 9}, {0, 480, 960}, false},
        {"20 ms per 10 ms", 960, {0, 2, 4, 6}, {0, 960, 1920, 2880}, false},
        {"20 ms per packet", 960, {0, 1, 2, 3}, {0, 960, 1920, 2880}, true},
        {"60 ms per 10 ms, one lost", 2880, {12, 18, 30}, {0, 2880, 8640}, false},
        {"60 ms per packet, one lost", 2880, {5, 6, 8}, {0, 2880, 8640}, true},
        {"40 ms per packet, swapped", 1920, {0, 2, 1, 3}, {0, 3840, 1920, 5760}, true},
        {"40 ms per 10 ms, swapped", 1920, {0, 8, 4, 12}, {0, 3840, 1920, 5760}, false},
        // A hostile sender's sequence may jump anywhere: the times wrap at 32
        // bits like the jitter buffer's, nothing overflows.
        {"jump by 2^62 and back", 480, {0, 1ull << 62, 1}, {0, 0, 480}, false},
        {"jump to the last sequence", 480, {5, ~0ull, 6}, {0, -2880, 480}, false},
        {"per packet, then a jump", 960, {0, 1, 1ull << 63, 2}, {0, 960, 0, 1920}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceTimeline timeline;
        // Times are differences from the first packet's place, cast to int32 so a 32-bit wrap
        // shows as a negative offset.
        const std::uint32_t first = timeline.place(c.sequences[0], c.samples);
        std::vector<std::int64_t> times{0};
        for (std::size_t i = 1; i < c.sequences.size(); ++i) {
            times.push_back(
                static_cast<std::int32_t>(timeline.place(c.sequences[i], c.samples) - first));
        }
        EXPECT_EQ(times, c.times);
        // With 10 ms packets both counting styles give the same steps, and those cases expect
        // per-10-ms counting.
        EXPECT_EQ(timeline.countsPackets(), c.countsPackets);
    }
}

// Packets arrive as a sender makes them, one packet time apart, while the
// mixer plays 10 ms at a time. Senders count sequence numbers in 10 ms
// frames or one per packet; either way the tone plays whole, without
// concealment between the packets.
TEST(AudioMixer, PlaysEveryPacketLengthFromSendersOfEitherCountingStyle) {
    constexpr double kToneHz = 1000.0;
    for (const int frames : {1, 2, 4, 6}) {
        for (const bool perPacket : {false, true}) {
            SCOPED_TRACE(std::to_string(frames * 10) + " ms, " +
                         (perPacket ? "per packet" : "per 10 ms"));
            AudioInput::Context context;
            context.forceTransmit = true;
            context.settings.audioPerPacket = frames;
            context.settings.quality = 32000;
            auto packets = capture(sine(1.0, kToneHz, 0.5), context).packets;
            // One second in packets of frames·10 ms, with integer division: 6 frames need at least
            // 16 packets.
            ASSERT_GE(packets.size(), 100u / frames);
            if (perPacket) {
                // Renumbering from 1000 makes the sequence count packets instead of 10 ms frames.
                for (std::size_t i = 0; i < packets.size(); ++i) packets[i].sequence = 1000 + i;
            }
            AudioMixer mixer;
            std::vector<std::int16_t> played;
            std::int16_t frame[kFrameSamples];
            std::size_t next = 0;
            // 200 ticks of 10 ms give 2 s of output, room for the 1 s tone plus any buffering
            // delay.
            for (int tick = 0; tick < 200; ++tick) {
                // Packet i is complete once its frames were captured.
                while (next < packets.size() && static_cast<int>((next + 1) * frames) <= tick) {
                    mixer.receive(1, packets[next++], {});
                }
                mixer.mix(frame, 1.0f);
                played.insert(played.end(), frame, frame + kFrameSamples);
            }
            // Measuring only the audible span keeps the mixer's start-up delay out of the tone
            // length.
            const auto tone = audible(played);
            const double seconds = static_cast<double>(tone.size()) / kSampleRate;
            ASSERT_GT(tone.size(), static_cast<std::size_t>(kSampleRate / 5));
            // Past the codec's start-up and the end.
            const std::vector<std::int16_t> middle(tone.begin() + kSampleRate / 10,
                                                   tone.end() - kSampleRate / 10);
            const double share = toneShare(middle, kToneHz);
            // Printed for every case so the margins are visible even when all pass.
            std::cout << frames * 10 << " ms " << (perPacket ? "per packet" : "per 10 ms") << ": "
                      << seconds << " s of tone, " << 100.0 * share << " % of its energy at "
                      << kToneHz << " Hz" << std::endl;
            EXPECT_NEAR(seconds, 1.0, 0.1);
            // A share of 0.98 or more leaves almost no energy off the tone, where gaps or
            // concealed frames would put it.
            EXPECT_GE(share, 0.98);
        }
    }
}

TEST(AudioMixer, MixesSpeakersAndReordersLatePackets) {
    AudioInput::Context context;
    context.forceTransmit = true;
    auto first = capture(sine(1.0, 700, 0.25), context).packets;
    auto second = capture(sine(1.0, 1700, 0.25), context).packets;
    // capture gives every packet session 7, so session 8 makes these a second speaker.
    for (auto& packet : second) packet.session = 8;
    // The second speaker's packets arrive with neighbours swapped.
    for (std::size_t i = 0; i + 1 < second.size(); i += 2) std::swap(second[i], second[i + 1]);

    AudioMixer mixer;
    // The speakers' packets alternate and all arrive before mixing, so both streams exist at once.
    for (std::size_t i = 0; i < first.size(); ++i) {
        mixer.receive(1, first[i], {});
        if (i < second.size()) mixer.receive(1, second[i], {});
    }
    EXPECT_EQ(mixer.streamCount(), 2u);
    const auto played = play(mixer, 1.2);
    const std::vector<std::int16_t> middle(played.begin() + kSampleRate / 5, played.begin() + kSampleRate * 4 / 5);
    // 1200 Hz lies between the tones and measures noise; both were captured at 0.25, so their
    // powers must agree within half.
    const double noise = powerAt(middle, 1200);
    EXPECT_GT(powerAt(middle, 700), 100 * noise);
    EXPECT_GT(powerAt(middle, 1700), 100 * noise);
    EXPECT_NEAR(powerAt(middle, 700), powerAt(middle, 1700), powerAt(middle, 700) * 0.5);
}

TEST(AudioMixer, VolumeScalesAndSilenceWhenNobodySpeaks) {
    AudioMixer mixer;
    // A mixer with no streams must give exact zeros.
    const auto silent = play(mixer, 0.1);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](std::int16_t s) { return s == 0; }));

    AudioInput::Context context;
    context.forceTransmit = true;
    const auto packets = capture(sine(0.6, 1000, 0.5), context).packets;
    for (const auto& packet : packets) mixer.receive(1, packet, {});
    // Volume 0.5 on a 0.5 amplitude tone gives amplitude 0.25, RMS 0.25/√2, about -15 dBFS.
    const auto played = play(mixer, 0.6, 0.5f);
    const std::vector<std::int16_t> middle(played.begin() + kSampleRate / 10, played.begin() + kSampleRate / 2);
    EXPECT_NEAR(rmsDb(middle), 20 * std::log10(0.25 / std::sqrt(2.0)), 3.0);

    // The same packets under source id 2 make streams of that source; ending it must drop one
    // stream.
    for (const auto& packet : packets) mixer.receive(2, packet, {});
    const auto before = mixer.streamCount();
    mixer.sourceEnded(2);  // the connection ended: its speakers go
    EXPECT_EQ(mixer.streamCount(), before - 1);
}

}  // namespace

namespace {

TEST(AudioEngine, StartsOnceWithForceTransmitOffAndStops) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // shared() hands back one engine for the whole process, so state set here carries over to any
    // later use.
    auto& engine = mumble::AudioEngine::shared();
    mumble::AudioSettings settings;
    settings.volume = 0.5f;
    engine.setSettings(settings);
    EXPECT_EQ(engine.settings().volume, 0.5f);

    engine.setForceTransmit(true);
    // The next check expects start to clear force transmit, so setting it beforehand has no
    // effect.
    ASSERT_TRUE(engine.start());
    EXPECT_TRUE(engine.isRunning());
    EXPECT_FALSE(engine.forceTransmit());  // a start begins silent

    engine.setForceTransmit(true);
    // A second start while running returns true and keeps force transmit as set.
    EXPECT_TRUE(engine.start());  // already running: nothing changes
    EXPECT_TRUE(engine.isRunning());
    EXPECT_TRUE(engine.forceTransmit());

    engine.setMuted(true);
    EXPECT_TRUE(engine.isMuted());
    engine.setMuted(false);
    // Unmuted and not transmitting before stop, so the restart below begins from the engine's
    // plain state.
    engine.setForceTransmit(false);
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    engine.stop();  // harmless when stopped
    ASSERT_TRUE(engine.start());  // and it starts again
    engine.stop();
}

}  // namespace
