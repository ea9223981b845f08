// CPU time of one second of voice through the audio engine's codec path:
// capture side (framing, transmit decision, Opus encoding, packetising) and
// playback side (jitter buffer, Opus decoding, mixing), for the frames per
// packet and bit rates of the quality presets.
//
//   build/<dir>/bench/mumble/bench_mumble_codec
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "AudioInput.h"
#include "AudioMixer.h"
#include "VoicePacket.h"

namespace {

using namespace mumble::detail;

std::vector<std::int16_t> voiceLikeSecond() {
    // Two tones with a slow amplitude swing: enough to keep the encoder busy.
    std::vector<std::int16_t> out(kSampleRate);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double envelope = 0.3 + 0.2 * std::sin(2 * M_PI * 3 * t);
        out[i] = static_cast<std::int16_t>(
            32767 * envelope * (0.6 * std::sin(2 * M_PI * 220 * t) + 0.4 * std::sin(2 * M_PI * 1330 * t)));
    }
    return out;
}

void encodeDecode(benchmark::State& state) {
    const auto audio = voiceLikeSecond();
    AudioInput::Context context;
    context.forceTransmit = true;
    context.settings.quality = static_cast<int>(state.range(0));
    context.settings.audioPerPacket = static_cast<int>(state.range(1));
    context.settings.opusForceCELTMode = state.range(2) != 0;

    std::vector<VoicePacket> packets;
    AudioInput input([&](const std::string& packet) {
        std::string relayed(1, packet[0]);
        relayed.push_back(1);
        relayed += packet.substr(1);
        auto decoded =
            decodeVoicePacket({reinterpret_cast<const std::uint8_t*>(relayed.data()), relayed.size()}, true);
        if (decoded) packets.push_back(std::move(*decoded));
    },
                     {});
    AudioMixer mixer;
    std::int16_t frame[kFrameSamples];
    for (auto _ : state) {
        packets.clear();
        for (std::size_t pos = 0; pos < audio.size(); pos += kFrameSamples) {
            input.feed(audio.data() + pos, kFrameSamples, context);
        }
        for (const auto& packet : packets) mixer.receive(1, packet, {});
        for (int i = 0; i < 100; ++i) mixer.mix(frame, 1.0f);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["packets"] = static_cast<double>(packets.size());
    state.SetLabel("per second of voice");
}

}  // namespace

// quality (bits/s), frames per packet, low-delay (CELT-only) mode
BENCHMARK(encodeDecode)
    ->ArgNames({"bitrate", "frames", "celt"})
    ->Args({16000, 6, 1})
    ->Args({40000, 2, 1})
    ->Args({72000, 1, 1})
    ->Args({40000, 2, 0})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
