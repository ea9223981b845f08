// HTTP download benchmark helper; bench/http/run drives it.
//
//   http_bench generate DIR LIST      writes 300 files of 1 KB to 5 MB (60 MB
//                                     in all) under DIR, names in LIST
//   http_bench serve DIR INFO         serves DIR with nginx over HTTPS on
//                                     loopback; writes "PORT CAFILE" to INFO;
//                                     runs until SIGTERM or SIGINT
//   http_bench fetch BASEURL LIST OUT CAFILE
//                                     downloads every file of LIST with
//                                     fw::Net into OUT, bodies streamed to
//                                     disk in pieces of up to 256 KiB, as
//                                     the launcher stores them; prints the
//                                     wall time and the peak RSS
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/Files.h"
#include "framework/net/Http.h"
#include "tests/support/NginxServer.h"

namespace fs = std::filesystem;

namespace {

constexpr int FILE_COUNT = 300;
constexpr double MIN_SIZE = 1024;
constexpr double MAX_SIZE = 5.0 * 1024 * 1024;
constexpr double TOTAL = 60.0 * 1024 * 1024;
constexpr std::size_t PIECE_SIZE = 256 * 1024;

// Sizes spread over 1 KB .. 5 MB on a log scale, skewed towards small files
// so that they add up to 60 MB.
std::vector<std::size_t> fileSizes() {
    auto sizesFor = [](double skew) {
        std::vector<std::size_t> sizes;
        for (int i = 0; i < FILE_COUNT; ++i) {
            const double u = std::pow(static_cast<double>(i) / (FILE_COUNT - 1), skew);
            sizes.push_back(static_cast<std::size_t>(MIN_SIZE * std::pow(MAX_SIZE / MIN_SIZE, u)));
        }
        return sizes;
    };
    auto total = [](const std::vector<std::size_t>& s) {
        double t = 0;
        for (auto x : s) t += static_cast<double>(x);
        return t;
    };
    double low = 1, high = 50;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (total(sizesFor(mid)) > TOTAL ? low : high) = mid;
    }
    return sizesFor(high);
}

int generate(const fs::path& dir, const fs::path& list) {
    fs::create_directories(dir);
    std::ofstream names(list);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::size_t total = 0;
    int index = 0;
    auto sizes = fileSizes();
    // Interleave sizes so that large and small files are requested together.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        order.push_back(i % 2 == 0 ? i / 2 : sizes.size() - 1 - i / 2);
    for (std::size_t i : order) {
        const std::size_t size = sizes[i];
        const std::string name = "file" + std::to_string(index++) + ".bin";
        std::ofstream out(dir / name, std::ios::binary);
        std::vector<char> data(size);
        for (std::size_t k = 0; k < size; k += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(data.data() + k, &state, std::min<std::size_t>(8, size - k));
        }
        out.write(data.data(), static_cast<std::streamsize>(size));
        names << name << "\n";
        total += size;
    }
    std::printf("generated %d files, %.1f MB, %zu .. %zu bytes\n", FILE_COUNT,
                static_cast<double>(total) / (1024 * 1024), sizes.front(), sizes.back());
    return 0;
}

std::atomic<bool> g_stop{false};

int serve(const fs::path& dir, const fs::path& info) {
    krtest::NginxServer server(dir);
    const fw::Status started = server.start();
    if (!started) {
        std::cerr << started.message() << "\n";
        return 1;
    }
    signal(SIGTERM, [](int) { g_stop = true; });
    signal(SIGINT, [](int) { g_stop = true; });
    {
        std::ofstream out(info.string() + ".tmp");
        out << server.port() << " " << server.caFile() << "\n";
    }
    fs::rename(info.string() + ".tmp", info);
    // Bounded: a benchmark run never takes an hour.
    for (int i = 0; i < 36000 && !g_stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}

class FileWriter : public fw::HttpResponseListener {
  public:
    FileWriter(fs::path target, std::atomic<int>& left, std::atomic<int>& failures,
               std::mutex& mutex, std::condition_variable& cv)
        : target_(std::move(target)), left_(left), failures_(failures), mutex_(mutex), cv_(cv) {}

    void handleHttpResponse(fw::HttpResponse& response) override {
        bool ok = response.getStatus() == 200;
        if (ok) {
            ok = store(response.getResultAsStream());
        } else {
            std::cerr << target_ << ": status " << response.getStatus() << "\n";
        }
        done(ok);
    }
    void failed(const std::string& error) override {
        std::cerr << target_ << ": " << error << "\n";
        done(false);
    }
    void cancelled() override { done(false); }

  private:
    // As the launcher stores a body: each piece written from where the
    // client keeps it, one write(2) each, no copy in between.
    bool store(fw::HttpInputStream& in) {
        auto file = fw::FileHandle::absolute(target_.string()).writeDirect(false);
        if (!file) {
            std::cerr << file.error() << "\n";
            return false;
        }
        fw::Status written = fw::Status::ok();
        const std::function<void(const char*, std::size_t)> write =
            [&](const char* data, std::size_t size) { written = file->write(data, size); };
        for (;;) {
            const long n = in.readInPlace(PIECE_SIZE, write);
            if (n < 0) {
                std::cerr << target_ << ": " << in.error() << "\n";
                return false;
            }
            if (n == 0) break;
            if (!written) {
                std::cerr << written.message() << "\n";
                return false;
            }
        }
        if (fw::Status closed = file->close(); !closed) {
            std::cerr << closed.message() << "\n";
            return false;
        }
        return true;
    }

    void done(bool ok) {
        if (!ok) ++failures_;
        if (--left_ == 0) {
            std::lock_guard lock(mutex_);
            cv_.notify_all();
        }
    }

    fs::path target_;
    std::atomic<int>& left_;
    std::atomic<int>& failures_;
    std::mutex& mutex_;
    std::condition_variable& cv_;
};

int fetch(const std::string& baseUrl, const fs::path& list, const fs::path& outDir,
          const std::string& caFile) {
    // As the launcher does first thing: the client readies itself while the
    // list is read.
    const std::jthread preparing = fw::Net::prepare();
    std::vector<std::string> names;
    {
        std::ifstream in(list);
        std::string name;
        while (std::getline(in, name)) {
            if (!name.empty()) names.push_back(name);
        }
    }
    fs::create_directories(outDir);
    fw::Net::setExtraCaFile(caFile);
    std::atomic<int> left{static_cast<int>(names.size())};
    std::atomic<int> failures{0};
    std::mutex mutex;
    std::condition_variable cv;

    const auto start = std::chrono::steady_clock::now();
    for (const auto& name : names) {
        fw::HttpRequest request;
        request.url = baseUrl + name;
        request.timeoutMs = 10000;
        fw::Net::sendHttpRequest(
            request, std::make_shared<FileWriter>(outDir / name, left, failures, mutex, cv));
    }
    {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::minutes(10), [&] { return left.load() == 0; });
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fw::Net::shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("fetched %zu files in %.3f s, %d failed, peak RSS %ld kB\n", names.size(), seconds,
                failures.load() + left.load(), usage.ru_maxrss);
    return failures.load() + left.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "generate") return generate(args[1], args[2]);
    if (args.size() == 3 && args[0] == "serve") return serve(args[1], args[2]);
    if (args.size() == 5 && args[0] == "fetch") return fetch(args[1], args[2], args[3], args[4]);
    std::cerr
        << "usage: http_bench generate DIR LIST | serve DIR INFO | fetch BASEURL LIST OUT CAFILE\n";
    return 2;
}
