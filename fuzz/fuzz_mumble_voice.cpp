// Voice packets as they arrive from the server. The first byte picks the
// path: 0 the packet decoders alone; 1 a datagram decrypted with a fixed key
// (the IV tracking), then decoded; 2 a run of packets, each preceded by its
// length byte, decoded and played through the jitter buffers and Opus
// decoders of the mixer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "AudioInput.h"
#include "AudioMixer.h"
#include "CryptState.h"
#include "VoicePacket.h"

namespace {

using namespace mumble::detail;

void decodeAll(std::span<const std::uint8_t> bytes) {
    decodeVoicePacket(bytes, true);
    decodeVoicePacket(bytes, false);
    decodePing(bytes);
}

void decrypt(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 16> iv{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
    CryptState state;
    state.setKey(key, iv, iv);
    std::vector<std::uint8_t> plain;
    // Twice: the second pass meets the first one's IV history.
    for (int pass = 0; pass < 2; ++pass) {
        if (state.decrypt(bytes, plain)) decodeAll(plain);
    }
}

void play(std::span<const std::uint8_t> bytes) {
    AudioMixer mixer;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t length = std::min<std::size_t>(bytes[pos], bytes.size() - pos - 1);
        if (auto packet = decodeVoicePacket(bytes.subspan(pos + 1, length), true)) {
            mixer.receive(packet->session % 4, *packet, {packet->target % 3, packet->target % 2});
        }
        pos += 1 + length;
    }
    std::int16_t frame[kFrameSamples];
    for (int i = 0; i < 20; ++i) mixer.mix(frame, 1.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: decodeAll(rest); break;
        case 1: decrypt(rest); break;
        default: play(rest); break;
    }
    return 0;
}
