// Time from connect() to the server's sync ("joined server") on loopback,
// against a private mumble-server: plain, and with a client certificate and
// chain verification. Each repetition is one connection; the median of 20 is
// the figure to read.
//
//   build/<dir>/bench/mumble/bench_mumble_connect
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "tests/mumble/support/MainQueue.h"
#include "tests/mumble/support/MurmurServer.h"
#include "tests/mumble/support/TestClient.h"

namespace {

krtest::MurmurServer* server() {
    static krtest::MurmurServer* instance = [] {
        auto* s = new krtest::MurmurServer();
        if (!s->start()) {
            std::cerr << "cannot start mumble-server: " << s->error() << std::endl;
            std::exit(1);
        }
        if (!s->pki().makeCertificate("client", "bench-client", "ca", "")) std::exit(1);
        return s;
    }();
    return instance;
}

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
        const auto start = std::chrono::steady_clock::now();
        client.connect("127.0.0.1", server()->port());
        if (!main.runUntil([&] { return client.has("joined"); }, std::chrono::seconds(10))) {
            state.SkipWithError("no sync from the server");
            break;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        state.PauseTiming();
        client.connection.disconnect();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(connectToSync)
    ->ArgName("client_certificate")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
