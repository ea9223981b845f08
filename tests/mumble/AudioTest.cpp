// Voice end to end: one client sends a 1 kHz tone from a capture file, the
// other sees the talk states and plays the tone into a playback file. Each
// client is a process of its own (mumble_voice_client) with SDL's disk audio
// driver; the server is Debian's mumble-server. A sender in the test process
// sends the tone as ready-made packets, for the packet lengths and sequence
// numbering styles that other clients use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "AudioInput.h"
#include "VoicePacket.h"
#include "VoiceRouter.h"
#include "tests/mumble/support/MainQueue.h"
#include "tests/mumble/support/MurmurServer.h"
#include "tests/mumble/support/Process.h"
#include "tests/mumble/support/TestClient.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using krtest::ChildProcess;

constexpr double kRate = 48000.0;
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.5;

struct ToneSegment {
    double seconds = 0;
    double frequency = 0;
    double rmsDb = -200;  // dBFS
};

std::vector<std::int16_t> readSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The longest run of 10 ms windows louder than -30 dBFS, measured over its
// middle (50 ms trimmed at each end): zero-crossing frequency and RMS level.
ToneSegment findTone(const std::vector<std::int16_t>& samples) {
    const std::size_t window = 480;
    const double threshold = 32768.0 * std::pow(10.0, -30.0 / 20.0);
    std::size_t bestStart = 0, bestLength = 0, runStart = 0, runLength = 0;
    for (std::size_t w = 0; (w + 1) * window <= samples.size(); ++w) {
        double energy = 0;
        for (std::size_t i = 0; i < window; ++i) energy += double(samples[w * window + i]) * samples[w * window + i];
        if (std::sqrt(energy / window) > threshold) {
            if (runLength == 0) runStart = w;
            if (++runLength > bestLength) {
                bestLength = runLength;
                bestStart = runStart;
            }
        } else {
            runLength = 0;
        }
    }
    ToneSegment tone;
    tone.seconds = bestLength * window / kRate;
    if (bestLength < 20) return tone;
    const std::size_t begin = (bestStart + 5) * window;
    const std::size_t end = (bestStart + bestLength - 5) * window;
    double energy = 0;
    std::size_t crossings = 0;
    for (std::size_t i = begin; i < end; ++i) {
        energy += double(samples[i]) * samples[i];
        if (i > begin && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    const double seconds = (end - begin) / kRate;
    tone.frequency = crossings / 2.0 / seconds;
    tone.rmsDb = 20.0 * std::log10(std::sqrt(energy / (end - begin)) / 32768.0);
    return tone;
}

std::map<std::string, long> parseStats(const std::vector<std::string>& lines) {
    std::map<std::string, long> stats;
    for (const auto& line : lines) {
        if (line.rfind("stats ", 0) != 0) continue;
        std::istringstream in(line.substr(6));
        std::string field;
        while (in >> field) {
            auto eq = field.find('=');
            stats[field.substr(0, eq)] = std::stol(field.substr(eq + 1));
        }
    }
    return stats;
}

// The position of the first line equal to `text`, if any.
std::optional<std::size_t> lineIndex(const std::vector<std::string>& lines, const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == text) return i;
    }
    return std::nullopt;
}

class AudioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new krtest::MurmurServer();
        started_ = server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started_) << server_->error();
        auto tone = krtest::runCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                        "-t", "raw", (dir_ / "tone.raw").string(), "synth", "20", "sine", "1000",
                                        "vol", std::to_string(kToneAmplitude)});
        ASSERT_EQ(tone.exitCode, 0) << tone.output;
        krtest::writeFile(dir_ / "silence.raw", "");
    }

    bool startClient(ChildProcess& process, const std::string& user, const std::string& capture,
                     const std::string& playback, bool forceTcp) {
        std::vector<std::string> argv = {VOICE_CLIENT_PATH, "--port", std::to_string(server_->port()), "--ca",
                                         server_->caFile(), "--user", user};
        if (forceTcp) argv.push_back("--force-tcp");
        return process.start(argv, {{"SDL_AUDIODRIVER", "disk"},
                                    {"SDL_DISKAUDIOFILEIN", (dir_ / capture).string()},
                                    {"SDL_DISKAUDIOFILE", (dir_ / playback).string()}}) &&
               process.waitForLine("joined", 15s);
    }

    static std::string dump(const ChildProcess& process) {
        std::string text;
        for (const auto& line : process.lines()) text += "  " + line + "\n";
        return text;
    }

    static krtest::MurmurServer* server_;
    static bool started_;
    krtest::TempDir dir_;
};

krtest::MurmurServer* AudioTest::server_ = nullptr;
bool AudioTest::started_ = false;

TEST_F(AudioTest, ToneReachesTheOtherClientWithItsTalkStates) {
    struct Case {
        std::string name;
        bool forceTcp;
        std::string receiverCommand;  // what the receiver does while the tone is sent
        bool played;
    };
    const Case cases[] = {
        {"udp", false, "", true},
        {"tcp", true, "", true},
        {"muted", false, "mute on", false},
        {"talking", false, "transmit on", false},  // push-to-talk held: others are not played
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const std::string sender = "sender-" + c.name + "-" + std::to_string(attempt);
            const std::string receiver = "receiver-" + c.name + "-" + std::to_string(attempt);
            const std::string playback = "played-" + c.name + "-" + std::to_string(attempt) + ".raw";
            ChildProcess rx;
            ChildProcess tx;
            ASSERT_TRUE(startClient(rx, receiver, "silence.raw", playback, c.forceTcp)) << dump(rx);
            const std::string unused = "unused-" + c.name + "-" + std::to_string(attempt) + ".raw";
            ASSERT_TRUE(startClient(tx, sender, "tone.raw", unused, c.forceTcp)) << dump(tx);
            if (!c.receiverCommand.empty()) {
                rx.writeLine(c.receiverCommand);
                ASSERT_TRUE(rx.waitForLine("done " + c.receiverCommand, 5s));
            }
            std::this_thread::sleep_for(300ms);

            tx.writeLine("transmit on");
            std::this_thread::sleep_for(2s);
            tx.writeLine("transmit off");
            EXPECT_TRUE(rx.waitForLine("talk " + sender + " 0", 5s)) << dump(rx);
            std::this_thread::sleep_for(300ms);
            tx.writeLine("stats");
            rx.writeLine("stats");
            ASSERT_TRUE(tx.waitForLine("done stats", 5s));
            ASSERT_TRUE(rx.waitForLine("done stats", 5s));
            tx.writeLine("quit");
            rx.writeLine("quit");
            EXPECT_EQ(tx.wait(10s), 0) << dump(tx);
            EXPECT_EQ(rx.wait(10s), 0) << dump(rx);

            // Talk states: the receiver sees the sender talk, then fall silent;
            // the sender sees itself the same way.
            const auto rxLines = rx.lines();
            const auto talking = lineIndex(rxLines, "talk " + sender + " 1");
            const auto silent = lineIndex(rxLines, "talk " + sender + " 0");
            ASSERT_TRUE(talking && silent) << dump(rx);
            EXPECT_LT(*talking, *silent);
            const auto txLines = tx.lines();
            const auto selfTalking = lineIndex(txLines, "talk " + sender + " 1");
            const auto selfSilent = lineIndex(txLines, "talk " + sender + " 0");
            ASSERT_TRUE(selfTalking && selfSilent) << dump(tx);
            EXPECT_LT(*selfTalking, *selfSilent);

            // The transport each side used.
            auto txStats = parseStats(txLines);
            auto rxStats = parseStats(rxLines);
            if (c.forceTcp) {
                EXPECT_GT(txStats["tcpSent"], 50) << dump(tx);
                EXPECT_EQ(txStats["udpSent"], 0);
                EXPECT_GT(rxStats["tcpReceived"], 50) << dump(rx);
                EXPECT_EQ(rxStats["udpReceived"], 0);
            } else {
                EXPECT_EQ(txStats["udp"], 1);
                EXPECT_GT(txStats["udpSent"], 50) << dump(tx);
                EXPECT_EQ(txStats["tcpSent"], 0);
                EXPECT_GT(rxStats["udpReceived"], 50) << dump(rx);
            }

            const ToneSegment tone = findTone(readSamples((dir_ / playback).string()));
            std::cout << c.name << ": " << tone.seconds << " s of tone, " << tone.frequency << " Hz, " << tone.rmsDb
                      << " dBFS" << std::endl;
            if (c.played) {
                // Played in real time: a stall of the machine breaks the tone
                // however right the library is, so it gets a second try; a fault
                // in the library breaks both.
                if (tone.seconds <= 1.5 && attempt == 1) continue;
                EXPECT_GT(tone.seconds, 1.5);
                EXPECT_NEAR(tone.frequency, kToneHz, kToneHz * 0.02);
                const double inputDb = 20.0 * std::log10(kToneAmplitude / std::sqrt(2.0));
                EXPECT_NEAR(tone.rmsDb, inputDb, 3.0);
            } else {
                EXPECT_LT(tone.seconds, 0.2) << "the tone was played";
            }
            break;
        }
    }
}

// The energy share of `hz` in `samples` (Goertzel): 1 for a pure sine of that
// frequency; gaps, concealment and side-bands lower it.
double toneShare(const std::vector<std::int16_t>& samples, double hz) {
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / kRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (auto sample : samples) {
        const double x = sample / 32768.0;
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return energy > 0 ? 2.0 * power / (static_cast<double>(samples.size()) * energy) : 0.0;
}

// From the first to the last 10 ms louder than -30 dBFS.
std::vector<std::int16_t> audible(const std::vector<std::int16_t>& samples) {
    const std::size_t window = 480;
    const double threshold = 32768.0 * std::pow(10.0, -30.0 / 20.0);
    std::size_t first = samples.size(), last = 0;
    for (std::size_t w = 0; (w + 1) * window <= samples.size(); ++w) {
        double energy = 0;
        for (std::size_t i = 0; i < window; ++i)
            energy += double(samples[w * window + i]) * samples[w * window + i];
        if (std::sqrt(energy / window) <= threshold) continue;
        first = std::min(first, w * window);
        last = (w + 1) * window;
    }
    return first < last
               ? std::vector<std::int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(first),
                                           samples.begin() + static_cast<std::ptrdiff_t>(last))
               : std::vector<std::int16_t>();
}

// The tone as Opus packets of `frames` 10 ms frames, made by the library's
// own capture side; with `perPacket` their sequence numbers count packets
// instead of 10 ms frames, as some clients count them.
std::vector<std::string> tonePackets(double seconds, int frames, bool perPacket) {
    using namespace mumble::detail;
    std::vector<std::int16_t> tone(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<std::int16_t>(kToneAmplitude * 32767.0 *
                                            std::sin(2.0 * M_PI * kToneHz * i / kRate));
    }
    AudioInput::Context context;
    context.forceTransmit = true;
    context.settings.audioPerPacket = frames;
    context.maxBandwidth = 72000;  // the test server's limit
    std::vector<std::string> packets;
    AudioInput input([&packets](const std::string& packet) { packets.push_back(packet); },
                     [](bool) {});
    input.feed(tone.data(), tone.size(), context);
    input.stopTransmitting(context);
    if (!perPacket) return packets;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& bytes = packets[i];
        auto packet = decodeVoicePacket(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, false);
        if (!packet) return {};
        packets[i] = encodeOpusPacket(packet->target, i, packet->audio, packet->terminator);
    }
    return packets;
}

// A second client, in this process, sends the tone through the server as
// packets of each length and with each way of counting sequence numbers; the
// receiver (a voice client process) plays it. The played tone holds nearly
// all its energy at its frequency: no concealment between packets.
TEST_F(AudioTest, ToneInPacketsOfEachLengthAndSequenceStylePlaysWhole) {
    constexpr double kSeconds = 2.0;
    krtest::MainQueue main;
    krtest::ClientSetup setup;
    setup.username = "packetsender";
    setup.caFile = server_->caFile();
    krtest::TestClient sender(setup);
    sender.connect("127.0.0.1", server_->port());
    ASSERT_TRUE(main.runUntil([&] { return sender.has("joined"); }, 10s));

    std::ostringstream table;
    for (const int frames : {1, 2, 4, 6}) {
        for (const bool perPacket : {false, true}) {
            const std::string name =
                std::to_string(frames * 10) + "ms-" + (perPacket ? "per-packet" : "per-10ms");
            SCOPED_TRACE(name);
            const auto packets = tonePackets(kSeconds, frames, perPacket);
            ASSERT_FALSE(packets.empty());
            // Sound played in real time: a stall of the machine (the sender,
            // the server or the receiver not scheduled for a few packet
            // times) breaks the tone however right the library is. A case
            // gets a second try; a fault in the library breaks both.
            double seconds = 0, share = 0;
            for (int attempt = 1; attempt <= 2; ++attempt) {
                ChildProcess rx;
                const std::string playback =
                    "played-" + name + "-" + std::to_string(attempt) + ".raw";
                const std::string listener = "listener-" + name + "-" + std::to_string(attempt);
                ASSERT_TRUE(startClient(rx, listener, "silence.raw", playback, false))
                    << dump(rx);
                main.runFor(300ms);

                // Paced like a live sender: one packet per packet time.
                const auto start = std::chrono::steady_clock::now();
                for (std::size_t i = 0; i < packets.size(); ++i) {
                    std::this_thread::sleep_until(start +
                                                  std::chrono::milliseconds(10 * frames) * i);
                    mumble::detail::VoiceRouter::sendVoice(packets[i]);
                }
                EXPECT_TRUE(rx.waitForLine("talk packetsender 0", 5s)) << dump(rx);
                std::this_thread::sleep_for(300ms);
                rx.writeLine("quit");
                EXPECT_EQ(rx.wait(10s), 0) << dump(rx);

                const auto tone = audible(readSamples((dir_ / playback).string()));
                seconds = static_cast<double>(tone.size()) / kRate;
                ASSERT_GT(seconds, 0.5) << "no tone was played";
                // Past the codec's start-up and before the end.
                const std::vector<std::int16_t> middle(
                    tone.begin() + static_cast<std::ptrdiff_t>(kRate / 10),
                    tone.end() - static_cast<std::ptrdiff_t>(kRate / 10));
                share = toneShare(middle, kToneHz);
                table << "  " << name << " (try " << attempt << "): " << seconds
                      << " s of tone, " << 100.0 * share << " % of its energy at " << kToneHz
                      << " Hz\n";
                if (std::abs(seconds - kSeconds) <= 0.25 && share >= 0.97) break;
            }
            EXPECT_NEAR(seconds, kSeconds, 0.25);
            // Whole, it holds above 99.5 %; every other 10 ms concealed
            // gives about 55 %, and even the mildest mistiming (40 ms
            // packets) stays below 96.5 %.
            EXPECT_GE(share, 0.97);
        }
    }
    std::cout << "played tone per packet length and sequence style:\n" << table.str() << std::flush;
}

}  // namespace
