// A voice client in a process of its own, for the audio tests: the audio
// engine is one per process, so each client that sends or plays sound runs
// as one of these, with SDL's disk audio driver in place of a sound card.
//
//   mumble_voice_client --port N --ca FILE --user NAME [--force-tcp]
//                       [--continuous] [--target N] [--frames N]
//
// Standard input takes commands: "transmit on|off", "mute on|off", "stats",
// "quit". Standard output reports: "audio started", "joined SESSION",
// "talk NAME STATE", "closed", "stats udp=... udpSent=... ...".
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "mumble/AudioEngine.h"
#include "mumble/Version.h"
#include "tests/mumble/support/MainQueue.h"
#include "tests/mumble/support/TestClient.h"

namespace {

class Reporter : public mumble::ServerModelDelegate {
public:
    void serverModelJoinedServer(mumble::ServerModel&, const mumble::User& user) override {
        std::cout << "joined " << user.session << std::endl;
    }
    void serverModelUserTalkStateChanged(mumble::ServerModel&, const mumble::User& user) override {
        std::cout << "talk " << user.name << " " << static_cast<int>(user.talkState) << std::endl;
    }
};

void printStats(const mumble::Connection& connection) {
    const auto s = connection.transportStats();
    std::cout << "stats udp=" << s.udpActive << " udpSent=" << s.udpVoiceSent << " tcpSent=" << s.tcpVoiceSent
              << " udpReceived=" << s.udpVoiceReceived << " tcpReceived=" << s.tcpVoiceReceived << " good=" << s.good
              << " late=" << s.late << " lost=" << s.lost << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    krtest::ClientSetup setup;
    std::uint16_t port = 0;
    mumble::AudioSettings settings;
    int target = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--port") port = static_cast<std::uint16_t>(std::stoi(value()));
        else if (arg == "--ca") setup.caFile = value();
        else if (arg == "--user") setup.username = value();
        else if (arg == "--force-tcp") setup.forceTcp = true;
        else if (arg == "--continuous") settings.transmitType = mumble::kTransmitContinuous;
        else if (arg == "--target") target = std::stoi(value());
        else if (arg == "--frames") settings.audioPerPacket = std::stoi(value());
    }

    krtest::MainQueue main;
    mumble::Version::setOpusEnabled(true);
    auto& engine = mumble::AudioEngine::shared();
    engine.setSettings(settings);
    engine.setVoiceTarget(static_cast<std::uint8_t>(target));
    if (!engine.start()) {
        std::cout << "audio failed" << std::endl;
        return 1;
    }
    std::cout << "audio started" << std::endl;

    krtest::TestClient client(setup);
    Reporter reporter;
    client.model->addDelegate(&reporter);
    client.connect("127.0.0.1", port);

    // Commands are read on a thread of their own and run on the main queue.
    // The reader ends after "quit" or at the end of the input, and is joined
    // before the queue goes.
    std::atomic<bool> quit{false};
    std::thread reader([&main, &quit, &engine, &client] {
        std::string line;
        while (std::getline(std::cin, line)) {
            main.post([line, &quit, &engine, &client] {
                if (line == "transmit on") engine.setForceTransmit(true);
                else if (line == "transmit off") engine.setForceTransmit(false);
                else if (line == "mute on") engine.setMuted(true);
                else if (line == "mute off") engine.setMuted(false);
                else if (line == "stats") printStats(client.connection);
                else if (line == "quit") quit = true;
                std::cout << "done " << line << std::endl;
            });
            if (line == "quit") return;
        }
        main.post([&quit] { quit = true; });
    });

    if (!main.runUntil([&] { return quit.load(); }, std::chrono::minutes(3))) {
        std::cout << "timed out" << std::endl;
        std::_Exit(2);
    }
    reader.join();
    client.model->removeDelegate(&reporter);
    engine.stop();
    return 0;
}
