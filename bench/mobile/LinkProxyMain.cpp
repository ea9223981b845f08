// link_proxy: a mobile link between a client and a server on loopback (see
// LinkProxy.h). Prints "linkproxy: listening on 127.0.0.1:PORT" once it
// listens and "linkproxy: down N up N connections N resets N stalls N" when it
// stops (SIGTERM, SIGINT or --max-seconds).
//
//   link_proxy --upstream PORT [--listen PORT] [--rate MBIT] [--rtt MS]
//              [--reset-at BYTES,...] [--stall-at BYTES:MS,...]
//              [--max-seconds S] [--status FILE]
#include "bench/mobile/LinkProxy.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

krbench::LinkProxy* running = nullptr;

void onSignal(int) {
    if (running != nullptr) running->stop();
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: link_proxy --upstream PORT [--listen PORT] [--rate MBIT] [--rtt MS]\n"
        "                  [--reset-at BYTES,...] [--stall-at BYTES:MS,...] [--max-seconds S]\n"
        "                  [--status FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    krbench::LinkOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (flag == "--upstream") {
            options.upstreamPort = std::atoi(value.c_str());
        } else if (flag == "--listen") {
            options.listenPort = std::atoi(value.c_str());
        } else if (flag == "--rate") {
            options.rateBitsPerSecond = std::atof(value.c_str()) * 1e6;
        } else if (flag == "--rtt") {
            options.rttMs = std::atoi(value.c_str());
        } else if (flag == "--reset-at") {
            for (const std::string& offset : split(value))
                options.resetOffsets.push_back(std::stoull(offset));
        } else if (flag == "--stall-at") {
            for (const std::string& stall : split(value)) {
                const auto colon = stall.find(':');
                if (colon == std::string::npos) return usage();
                options.stalls.push_back(
                    {std::stoull(stall.substr(0, colon)), std::atoi(stall.c_str() + colon + 1)});
            }
        } else if (flag == "--max-seconds") {
            options.maxSeconds = std::atof(value.c_str());
        } else if (flag == "--status") {
            options.statusFile = value;
        } else {
            return usage();
        }
    }
    std::string error;
    auto proxy = krbench::LinkProxy::create(options, error);
    if (!proxy) {
        std::fprintf(stderr, "link_proxy: %s\n", error.c_str());
        return 1;
    }
    running = proxy.get();
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::printf("linkproxy: listening on 127.0.0.1:%d\n", proxy->port());
    std::fflush(stdout);
    proxy->run();
    std::printf("linkproxy: %s\n", krbench::formatStats(proxy->stats()).c_str());
    return 0;
}
