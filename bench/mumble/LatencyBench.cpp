// Mouth-to-ear latency through the server on loopback: one client whose
// capture device reads a file of tone bursts (SDL's disk audio driver) sends
// each burst as one transmission (voice activity) to the server's loopback
// target, which echoes the voice back; its playback device writes a file. The latency of a burst runs from the
// moment its first sample was "spoken" (the end of the capture buffer that
// holds it, minus the samples after it) to the moment it is "heard" (the
// playback buffer that holds it starts playing when it is handed over, plus
// the samples before it): capture buffer, packet gathering, encoding,
// network, jitter buffer, decoding, playback buffer.
// Goal: frames per packet x 10 ms + 30 ms at most.
//
// The times come from the engine's audio taps and the clock, not from sample
// positions in the two files: the disk driver paces its capture and playback
// threads with separate sleeps, so their sample counts drift apart by a
// percent or two, which a file comparison would add to the latency. For the
// same reason each burst is a transmission of its own: within one long
// transmission that drift (some 100 times a real sound card's) would pile up
// in the jitter buffer.
//
//   build/<dir>/bench/mumble/bench_mumble_latency [frames per packet ...]
//   (default 1 2 4 6; LATENCY_TRACE=1 prints every burst)
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <mutex>
#include <vector>

#include "mumble/AudioEngine.h"
#include "mumble/Version.h"
#include "tests/mumble/support/MainQueue.h"
#include "tests/mumble/support/MurmurServer.h"
#include "tests/mumble/support/TestClient.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kBursts = 12;
constexpr int kLeadIn = kRate * 6 / 10;   // 600 ms of silence first
constexpr int kBurst = kRate * 15 / 100;  // 150 ms of tone
constexpr int kPeriod = kRate / 2;        // one burst every 500 ms
constexpr double kAmplitude = 0.5;

std::vector<std::int16_t> makeInput(std::vector<int>& onsets) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kLeadIn + kBursts * kPeriod + kRate / 2), 0);
    for (int k = 0; k < kBursts; ++k) {
        const int start = kLeadIn + k * kPeriod;
        onsets.push_back(start);
        for (int i = 0; i < kBurst; ++i) {
            samples[static_cast<std::size_t>(start + i)] =
                static_cast<std::int16_t>(kAmplitude * 32767 * std::sin(2 * M_PI * 1000.0 * i / kRate));
        }
    }
    return samples;
}

// Finds the onsets of the tone bursts in a stream of audio buffers and
// dates them: a burst starts at a sample above half the tone's amplitude after
// 100 ms below it.
class OnsetClock {
public:
    explicit OnsetClock(bool capture) : capture_(capture) {}

    void scan(const std::int16_t* samples, std::size_t count) {
        const double now = seconds();
        const int threshold = static_cast<int>(kAmplitude * 32767 / 2);
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count; ++i) {
            if (std::abs(static_cast<int>(samples[i])) <= threshold) {
                if (++quiet_ > kRate / 10) inTone_ = false;
                continue;
            }
            quiet_ = 0;
            if (inTone_) continue;
            inTone_ = true;
            const double offset = static_cast<double>(i) / kRate;
            const double buffer = static_cast<double>(count) / kRate;
            onsets_.push_back(capture_ ? now - (buffer - offset) : now + offset);
        }
    }

    std::vector<double> onsets() const {
        std::lock_guard lock(mutex_);
        return onsets_;
    }

private:
    static double seconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    const bool capture_;
    mutable std::mutex mutex_;
    bool inTone_ = false;
    int quiet_ = 0;
    std::vector<double> onsets_;  // guarded by mutex_
};

bool measure(krtest::MurmurServer& server, const krtest::TempDir& dir, int frames) {
    std::vector<int> onsets;
    const auto input = makeInput(onsets);
    const std::string inPath = (dir / "in.raw").string();
    const std::string outPath = (dir / ("out-" + std::to_string(frames) + ".raw")).string();
    {
        std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * 2));
    }
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", inPath.c_str(), 1);
    ::setenv("SDL_DISKAUDIOFILE", outPath.c_str(), 1);

    krtest::MainQueue main;
    krtest::ClientSetup setup;
    setup.username = "latency" + std::to_string(frames);
    setup.caFile = server.caFile();
    krtest::TestClient client(setup);
    client.connect("127.0.0.1", server.port());
    if (!main.runUntil([&] { return client.has("joined"); }, 10s)) {
        std::cerr << "no sync from the server" << std::endl;
        return false;
    }

    auto& engine = mumble::AudioEngine::shared();
    OnsetClock mouth(true);
    OnsetClock ear(false);
    engine.setTaps([&mouth](const std::int16_t* s, std::size_t n) { mouth.scan(s, n); },
                   [&ear](const std::int16_t* s, std::size_t n) { ear.scan(s, n); });
    mumble::AudioSettings settings;
    settings.transmitType = mumble::kTransmitVoiceActivity;
    settings.audioPerPacket = frames;
    settings.quality = 40000;
    engine.setSettings(settings);
    engine.setVoiceTarget(31);  // the server's loopback
    if (!engine.start()) return false;
    main.runFor(std::chrono::milliseconds(1000LL * static_cast<long long>(input.size()) / kRate + 300));
    engine.stop();
    engine.setTaps({}, {});
    const auto stats = client.connection.transportStats();
    client.connection.disconnect();

    std::vector<double> latencies;
    const auto heard = ear.onsets();
    for (double spoken : mouth.onsets()) {
        auto it = std::find_if(heard.begin(), heard.end(), [spoken](double t) { return t >= spoken; });
        if (it != heard.end() && *it - spoken < 0.4) latencies.push_back((*it - spoken) * 1000.0);
        if (std::getenv("LATENCY_TRACE") != nullptr) {
            std::cout << "  burst: " << (it != heard.end() ? (*it - spoken) * 1000.0 : -1.0) << " ms\n";
        }
    }
    if (latencies.empty()) {
        std::cerr << "frames " << frames << ": no burst came back" << std::endl;
        return false;
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
    const double goal = frames * 10.0 + 30.0;
    std::cout << std::fixed << std::setprecision(1) << "frames per packet " << frames << ": mouth-to-ear median "
              << median << " ms (min " << latencies.front() << ", max " << latencies.back() << ", "
              << latencies.size() << "/" << onsets.size() << " bursts), goal " << goal << " ms, "
              << (median <= goal ? "met" : "MISSED") << "; voice over " << (stats.udpActive ? "UDP" : "TCP")
              << std::endl;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> frameCounts;
    for (int i = 1; i < argc; ++i) frameCounts.push_back(std::atoi(argv[i]));
    if (frameCounts.empty()) frameCounts = {1, 2, 4, 6};

    mumble::Version::setOpusEnabled(true);
    krtest::MurmurServer server;
    if (!server.start()) {
        std::cerr << "cannot start mumble-server: " << server.error() << std::endl;
        return 1;
    }
    krtest::TempDir dir;
    bool ok = true;
    for (int frames : frameCounts) ok = measure(server, dir, frames) && ok;
    return ok ? 0 : 1;
}
