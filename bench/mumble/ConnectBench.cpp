// Joining a voice server on loopback, against a private mumble-server:
//
//   serverFloor            what the server itself takes: a bare TLS client
//                          (context made once, no verification) sends Version
//                          and Authenticate and waits for ServerSync;
//   moduleConnect/later:0  what a player waits for: a fresh process whose
//                          frame loop runs at 60 frames per second, from a
//                          module's ConnectMumble call to its
//                          didReceivedConnectServer callback; one process per
//                          repetition. The process sets up the voice service
//                          as the host does at launch, 100 ms (6 frames)
//                          before the call;
//   moduleConnect/later:1  the same for the connections that follow the first
//                          one in a process;
//   connectToSync          the voice library alone, repeated in this process:
//                          connect() to the server's sync, plain and with a
//                          client certificate and chain verification.
//
// Each repetition is one connection; the median is the figure to read. The
// module's figures include the wait for the next frame, up to 16.7 ms.
//
//   build/<dir>/bench/mumble/bench_mumble_connect
//   (CONNECT_TRACE=1 prints the helper processes' log lines, timed from
//   each ConnectMumble call, and the CPU time each connection took)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gfx/Application.h"
#include "framework/gfx/ApplicationListener.h"
#include "framework/core/Log.h"
#include "framework/core/Settings.h"
#include "platform/ios/Simulator.h"
#include "tests/mumble/support/MainQueue.h"
#include "tests/mumble/support/MurmurServer.h"
#include "tests/mumble/support/Process.h"
#include "tests/mumble/support/TestClient.h"
#include "tests/support/TempDir.h"
#include "voice/HostVoiceService.h"
#include "voice/MumbleCallback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kModuleMode = "--module-connections";
constexpr const char* kModuleLine = "module connection ms ";
constexpr int kLaterPerProcess = 10;  // later connections measured per helper process

// Started by the first benchmark that needs it, stopped at the end of main.
std::unique_ptr<krtest::MurmurServer> g_server;

krtest::MurmurServer* server() {
    if (!g_server) {
        g_server = std::make_unique<krtest::MurmurServer>();
        if (!g_server->start()) {
            std::cerr << "cannot start mumble-server: " << g_server->error() << std::endl;
            std::exit(1);
        }
        if (!g_server->pki().makeCertificate("client", "bench-client", "ca", "")) std::exit(1);
    }
    return g_server.get();
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- The server's floor: a bare client --------------------------------------------

void putVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// A control frame: type and length (big-endian), then the payload.
std::string frame(std::uint16_t type, const std::string& payload) {
    std::string out;
    out += static_cast<char>(type >> 8);
    out += static_cast<char>(type & 0xFF);
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
    return out + payload;
}

// Version {1: 1.3.4} and Authenticate {1: username, 5: opus}.
std::string helloFrames(const std::string& username) {
    std::string version;
    putVarint(version, 1 << 3 | 0);
    putVarint(version, (1u << 16) | (3u << 8) | 4u);
    std::string authenticate;
    putVarint(authenticate, 1 << 3 | 2);
    putVarint(authenticate, username.size());
    authenticate += username;
    putVarint(authenticate, 5 << 3 | 0);
    putVarint(authenticate, 1);
    return frame(0, version) + frame(2, authenticate);
}

class BareClient {
public:
    BareClient() : context_(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    }
    ~BareClient() { SSL_CTX_free(context_); }

    // Milliseconds from the TCP connect to the whole ServerSync frame, or none.
    std::optional<double> connectToSync(std::uint16_t port, const std::string& username) {
        const auto start = Clock::now();
        const auto deadline = start + 10s;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval limit{10, 0};  // bounds every blocking call below
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::optional<double> result;
        SSL* ssl = nullptr;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            ssl = SSL_new(context_);
            SSL_set_fd(ssl, fd);
            const std::string hello = helloFrames(username);
            if (SSL_connect(ssl) == 1 && SSL_write(ssl, hello.data(), static_cast<int>(hello.size())) > 0 &&
                readUntilSync(ssl, deadline)) {
                result = millisSince(start);
            }
        }
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::close(fd);
        return result;
    }

private:
    static bool readUntilSync(SSL* ssl, Clock::time_point deadline) {
        std::string buffer;
        char chunk[16384];
        for (int reads = 0; reads < 1000 && Clock::now() < deadline; ++reads) {
            const int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            while (buffer.size() >= 6) {
                const auto type = static_cast<std::uint16_t>(static_cast<std::uint8_t>(buffer[0]) << 8 |
                                                             static_cast<std::uint8_t>(buffer[1]));
                std::uint32_t length = 0;
                for (int i = 2; i < 6; ++i) length = length << 8 | static_cast<std::uint8_t>(buffer[i]);
                if (buffer.size() < 6 + length) break;
                if (type == 5) return true;  // ServerSync
                buffer.erase(0, 6 + length);
            }
        }
        return false;
    }

    SSL_CTX* context_;
};

void serverFloor(benchmark::State& state) {
    static BareClient client;
    static int n = 0;
    for (auto _ : state) {
        const auto elapsed = client.connectToSync(server()->port(), "floor" + std::to_string(n++));
        if (!elapsed) {
            state.SkipWithError("no sync from the server");
            break;
        }
        state.SetIterationTime(*elapsed / 1000.0);
    }
}

// --- A module in a fresh process --------------------------------------------------

// User and system time of this process, all threads.
double processCpuMillis() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto millis = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return millis(usage.ru_utime) + millis(usage.ru_stime);
}

bool tracing() { return std::getenv("CONNECT_TRACE") != nullptr; }

// The helper's log lines on standard output, timed from the last call.
class TraceSink : public fw::LogSink {
public:
    void write(int, std::string_view tag, std::string_view message) override {
        std::cout << "  +" << millisSince(since.load()) << " ms " << tag << ": " << message << std::endl;
    }
    std::atomic<Clock::time_point> since{Clock::now()};
};

// Runs as the helper process: the launcher's voice service as a module sees
// it, driven from the frames of a 60 fps loop. Connects `count` times, one
// after the other, and prints each time from the call to the callback.
class ModuleDriver : public fw::ApplicationListener, public MumbleCallback {
public:
    ModuleDriver(std::uint16_t port, int count, TraceSink* trace) : port_(port), count_(count), trace_(trace) {}

    void render() override {
        fw::Application& application = *fw::Application::current();
        if (waiting_) {
            if (millisSince(calledAt_) > 10000) fail(application, "no callback within 10 s");
            return;
        }
        if (++idleFrames_ < kIdleFrames) return;  // the frame loop settles, the server forgets the last user
        idleFrames_ = 0;
        waiting_ = true;
        calledAt_ = Clock::now();
        cpuAtCall_ = processCpuMillis();
        if (trace_ != nullptr) trace_->since = calledAt_;
        voice_.ConnectMumble("127.0.0.1", port_, "", 0,
                             "module" + std::to_string(::getpid()) + "-" + std::to_string(times.size()));
    }

    void didReceivedConnectServer() override {
        times.push_back(millisSince(calledAt_));
        if (trace_ != nullptr) {
            std::cout << "  process CPU from the call: " << processCpuMillis() - cpuAtCall_ << " ms" << std::endl;
        }
        waiting_ = false;
        voice_.disconnect();
        if (static_cast<int>(times.size()) == count_) fw::Application::current()->exit();
    }
    void didReceivedDisconectServer() override { fail(*fw::Application::current(), "rejected"); }
    void didReceivedVoicePacket(const std::string&, std::int32_t) override {}

    HostVoiceService& voice() { return voice_; }
    std::vector<double> times;
    std::string problem;

private:
    static constexpr int kIdleFrames = 6;

    void fail(fw::Application& application, const std::string& why) {
        problem = why;
        application.exit();
    }

    HostVoiceService voice_;
    const std::uint16_t port_;
    const int count_;
    TraceSink* const trace_;
    bool waiting_ = false;
    int idleFrames_ = 0;
    Clock::time_point calledAt_{};
    double cpuAtCall_ = 0;
};

int runModuleConnections(std::uint16_t port, const std::string& caFile, int count) {
    krtest::TempDir sandbox;
    ios::Simulator::setSandboxRoot(sandbox.str());
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    fw::Settings settings;
    settings.caFile = caFile;
    fw::Settings::set(settings);

    TraceSink trace;
    if (tracing()) {
        fw::Log::setLevel(fw::LOG_DEBUG);
        fw::Log::setSink(&trace);
    }
    auto driver = std::make_shared<ModuleDriver>(port, count, tracing() ? &trace : nullptr);
    driver->voice().setMumbleCallback(driver);
    fw::ApplicationConfiguration config;
    config.type = fw::ApplicationType::iOS;
    config.display = fw::DisplayMode::None;
    config.framesPerSecond = 60;
    config.maxFrames = 60LL * 20 * count;  // bounds the run: 20 s per connection
    fw::Application application(*driver, config);
    application.run();
    driver->voice().setMumbleCallback(nullptr);
    driver->voice().disconnect();
    fw::Log::setSink(nullptr);
    for (double ms : driver->times) std::cout << kModuleLine << ms << std::endl;
    if (static_cast<int>(driver->times.size()) != count) {
        std::cerr << "module connections: " << (driver->problem.empty() ? "ran out of frames" : driver->problem)
                  << std::endl;
        return 1;
    }
    return 0;
}

// Runs a helper process for `count` connections; their times, or none.
std::optional<std::vector<double>> moduleConnectionsInFreshProcess(int count) {
    static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto result = krtest::runCommand({self, kModuleMode, std::to_string(server()->port()),
                                            server()->caFile(), std::to_string(count)},
                                           {}, std::chrono::seconds(30 + 20 * count));
    std::vector<double> times;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kModuleLine, 0) == 0) times.push_back(std::stod(line.substr(std::strlen(kModuleLine))));
    }
    if (tracing()) std::cout << result.output << std::flush;
    if (result.exitCode != 0 || static_cast<int>(times.size()) != count) {
        std::cerr << "the module helper failed:\n" << result.output << std::endl;
        return std::nullopt;
    }
    return times;
}

void moduleConnect(benchmark::State& state) {
    const bool later = state.range(0) != 0;
    static std::deque<double> laterTimes;  // measured, not yet reported
    for (auto _ : state) {
        std::optional<double> elapsed;
        if (!later) {
            if (auto times = moduleConnectionsInFreshProcess(1)) elapsed = times->front();
        } else {
            if (laterTimes.empty()) {
                if (auto times = moduleConnectionsInFreshProcess(1 + kLaterPerProcess)) {
                    laterTimes.assign(times->begin() + 1, times->end());
                }
            }
            if (!laterTimes.empty()) {
                elapsed = laterTimes.front();
                laterTimes.pop_front();
            }
        }
        if (!elapsed) {
            state.SkipWithError("the module did not connect");
            break;
        }
        state.SetIterationTime(*elapsed / 1000.0);
    }
}

// --- The library alone, repeated ----------------------------------------------------

void connectToSync(benchmark::State& state) {
    const bool withCertificate = state.range(0) != 0;
    krtest::ClientSetup setup;
    setup.username = "bench";
    setup.caFile = server()->caFile();
    // The identity and its issuer: the server drops a CA-issued certificate
    // that comes without its chain.
    if (withCertificate) setup.chain = {*server()->pki().load("client", true), *server()->pki().load("ca", false)};
    krtest::MainQueue main;
    for (auto _ : state) {
        krtest::TestClient client(setup);
        const auto start = Clock::now();
        client.connect("127.0.0.1", server()->port());
        if (!main.runUntil([&] { return client.has("joined"); }, std::chrono::seconds(10))) {
            state.SkipWithError("no sync from the server");
            break;
        }
        state.SetIterationTime(millisSince(start) / 1000.0);
        state.PauseTiming();
        client.connection.disconnect();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(serverFloor)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(moduleConnect)
    ->ArgName("later")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(connectToSync)
    ->ArgName("client_certificate")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], kModuleMode) == 0) {
        return runModuleConnections(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_server.reset();
    return 0;
}
