// The client's version record, one per process: what the client announces
// when it authenticates. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace mumble {

class Version {
public:
    // With Opus enabled the client announces Opus when it authenticates, and
    // the audio engine encodes with Opus. Off until enabled.
    static void setOpusEnabled(bool enabled);
    static bool isOpusEnabled();

    // The protocol version the client announces: (major << 16) | (minor << 8) | patch.
    static std::uint32_t protocolVersion();
    // The client's release text, e.g. "krmumble 1.0".
    static std::string release();

    Version() = delete;
};

}  // namespace mumble
