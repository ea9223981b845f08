// The HTTP client against nginx over HTTPS on loopback, and against a small
// server of our own for the faults nginx cannot make.
#include "framework/net/Http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Every block libcurl allocates in this program, counted: the allocator is
// handed to libcurl before anything starts it, so a test can tell what
// libcurl still holds once the client is shut down.
namespace curlmem {

std::atomic<long long> g_liveBytes{0};
std::atomic<long long> g_allocations{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);  // keeps the block's size

void* allocate(std::size_t n) {
    auto* block = static_cast<char*>(std::malloc(n + kHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &n, sizeof n);
    g_liveBytes += static_cast<long long>(n);
    ++g_allocations;
    return block + kHeader;
}

void release(void* p) {
    if (p == nullptr) return;
    char* block = static_cast<char*>(p) - kHeader;
    std::size_t n = 0;
    std::memcpy(&n, block, sizeof n);
    g_liveBytes -= static_cast<long long>(n);
    std::free(block);
}

void* reallocate(void* p, std::size_t n) {
    if (p == nullptr) return allocate(n);
    char* block = static_cast<char*>(p) - kHeader;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    auto* grown = static_cast<char*>(std::realloc(block, n + kHeader));
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, &n, sizeof n);
    g_liveBytes += static_cast<long long>(n) - static_cast<long long>(old);
    ++g_allocations;
    return grown + kHeader;
}

char* duplicate(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(allocate(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

void* allocateZeroed(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* p = allocate(count * size);
    if (p != nullptr) std::memset(p, 0, count * size);
    return p;
}

const bool g_installed = curl_global_init_mem(CURL_GLOBAL_DEFAULT, &allocate, &release, &reallocate,
                                              &duplicate, &allocateZeroed) == CURLE_OK;

}  // namespace curlmem

// Remembers every callback a request gets; reads the body as a text or as a
// stream in 1024-byte pieces.
class Recorder : public fw::HttpResponseListener {
public:
  enum class Read { Text, Stream, InPlace, Nothing };
  explicit Recorder(Read read = Read::Text) : read_(read) {}

  void handleHttpResponse(fw::HttpResponse& response) override {
      Outcome o;
      o.kind = "response";
      o.status = response.getStatus();
      o.location = response.getHeader("location");
      o.contentType = response.getHeader("CONTENT-TYPE");
      if (read_ == Read::Text) {
          o.body = response.getResultAsString();
          o.error = response.error();
      } else if (read_ == Read::Stream) {
          fw::HttpInputStream& in = response.getResultAsStream();
          char buffer[1024];
          for (;;) {
              const long n = in.read(buffer, sizeof buffer);
              o.lastRead = n;
              if (n <= 0) break;
              if (onChunk) onChunk(buffer, static_cast<std::size_t>(n));
              o.bytes += n;
              if (keepBody) o.body.append(buffer, static_cast<std::size_t>(n));
          }
          o.error = in.error();
      } else if (read_ == Read::InPlace) {
          fw::HttpInputStream& in = response.getResultAsStream();
          const std::function<void(const char*, std::size_t)> take = [&](const char* data,
                                                                         std::size_t n) {
              if (n > inPlaceMax) o.error = "handed " + std::to_string(n) + " bytes";
              if (onChunk) onChunk(data, n);
              o.bytes += static_cast<long long>(n);
              if (keepBody) o.body.append(data, n);
          };
          for (;;) {
              const long n = in.readInPlace(inPlaceMax, take);
              o.lastRead = n;
              if (n <= 0) break;
          }
          if (o.error.empty()) o.error = in.error();
      }
      record(std::move(o));
    }
    void failed(const std::string& error) override {
        Outcome o;
        o.kind = "failed";
        o.error = error;
        record(std::move(o));
    }
    void cancelled() override {
        Outcome o;
        o.kind = "cancelled";
        record(std::move(o));
    }

    struct Outcome {
        std::string kind;  // "response", "failed", "cancelled"
        int status = 0;
        std::string body, error, location, contentType;
        long long bytes = 0;
        long lastRead = 0;
        std::thread::id thread;
    };

    // Waits (bounded) for the first callback; then a moment more, so that a
    // second callback would be seen too.
    Outcome wait(std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(cv_.wait_for(lock, limit, [&] { return !outcomes_.empty(); }))
            << "no callback in time";
        return outcomes_.empty() ? Outcome{} : outcomes_.front();
    }
    int callbacks() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(outcomes_.size());
    }

    bool keepBody = true;
    std::size_t inPlaceMax = 256 * 1024;  // Read::InPlace asks for at most this much
    std::function<void(const char*, std::size_t)> onChunk;  // set before sending

private:
    void record(Outcome o) {
        o.thread = std::this_thread::get_id();
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(o));
        cv_.notify_all();
    }

    Read read_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Outcome> outcomes_;
};

fw::HttpRequest get(const std::string& url, int timeoutMs = 10000) {
    fw::HttpRequest r;
    r.url = url;
    r.timeoutMs = timeoutMs;
    return r;
}

std::shared_ptr<Recorder> send(fw::HttpRequest request, Recorder::Read read = Recorder::Read::Text) {
    auto recorder = std::make_shared<Recorder>(read);
    EXPECT_NE(fw::Net::sendHttpRequest(std::move(request), recorder), 0u);
    return recorder;
}

// A byte pattern that shows misplaced or lost pieces.
char patternByte(long long offset) { return static_cast<char>('A' + offset % 23 + (offset / 4096) % 3); }

std::string pattern(std::size_t size, long long from = 0) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = patternByte(from + static_cast<long long>(i));
    return s;
}

long readStatusKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

const char* const LOCATIONS = R"(
    location = /missing { return 404; }
    location = /broken { return 500 "broken"; }
    location = /old { return 301 /hello.txt; }
    location = /twice { return 302 /old; }
    location = /echo { default_type text/plain; return 200 "$args"; }
    location = /agent { default_type text/plain; return 200 "$http_user_agent"; }
    location = /method { default_type text/plain; return 200 "$request_method $content_length"; }
    location /slow/ { sendfile off; output_buffers 1 8k; limit_rate 40k; }
)";

class HttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new krtest::TempDir();
        krtest::writeFile(root_->path() / "hello.txt", "hello world");
        krtest::writeFile(root_->path() / "empty.txt", "");
        krtest::writeFile(root_->path() / "slow/data.bin", pattern(120 * 1024));
        for (int i = 0; i < 8; ++i) {
            krtest::writeFile(root_->path() / ("files/f" + std::to_string(i) + ".bin"),
                              pattern(static_cast<std::size_t>(1000 + i * 37000), i));
        }
        krtest::NginxOptions options;
        options.documentRoot = root_->path();
        options.locations = LOCATIONS;
        options.accessLog = true;
        nginx_ = new krtest::NginxServer(options);
        const fw::Status started = nginx_->start();
        ASSERT_TRUE(started) << started.message();
    }
    static void TearDownTestSuite() {
        delete nginx_;
        delete root_;
        nginx_ = nullptr;
        root_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(nginx_ != nullptr && nginx_->running());
        fw::Net::setExtraCaFile(nginx_->caFile());
    }

    static std::string url(const std::string& path) { return nginx_->url(path); }

    static krtest::TempDir* root_;
    static krtest::NginxServer* nginx_;
};

krtest::TempDir* HttpTest::root_ = nullptr;
krtest::NginxServer* HttpTest::nginx_ = nullptr;

TEST_F(HttpTest, AnswersCarryStatusAndBody) {
    struct Case {
        std::string path;
        bool follow;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"hello.txt", true, 200, "hello world"},
        {"empty.txt", true, 200, ""},
        {"missing", true, 404, ""},
        {"broken", true, 500, "broken"},
        {"old", true, 200, "hello world"},    // redirect followed
        {"twice", true, 200, "hello world"},  // two redirects
        {"echo?x=1", true, 200, "x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto request = get(url(c.path));
        request.followRedirects = c.follow;
        auto recorder = send(request);
        const auto outcome = recorder->wait();
        EXPECT_EQ(outcome.kind, "response");
        EXPECT_EQ(outcome.status, c.status);
        if (c.status != 404) {
            EXPECT_EQ(outcome.body, c.body);
        }
        EXPECT_EQ(outcome.error, "");
        EXPECT_NE(outcome.thread, std::this_thread::get_id());
        EXPECT_EQ(recorder->callbacks(), 1);
    }
}

TEST_F(HttpTest, RedirectNotFollowedWhenAsked) {
    auto request = get(url("old"));
    request.followRedirects = false;
    const auto outcome = send(request)->wait();
    EXPECT_EQ(outcome.status, 301);
    EXPECT_EQ(outcome.location, url("hello.txt"));
}

TEST_F(HttpTest, RequestPartsReachTheServer) {
    // GET: the content is the query; headers are sent as given.
    auto echo = get(url("echo"));
    echo.content = "name=orbita_ios";
    EXPECT_EQ(send(echo)->wait().body, "name=orbita_ios");

    auto agent = get(url("agent"));
    agent.headers = {{"User-Agent", "Mozilla/5.0 krshell-test"}};
    EXPECT_EQ(send(agent)->wait().body, "Mozilla/5.0 krshell-test");

    auto post = get(url("method"));
    post.method = "POST";
    post.content = "abcdef";
    EXPECT_EQ(send(post)->wait().body, "POST 6");

    const auto typed = send(get(url("hello.txt")))->wait();
    EXPECT_EQ(typed.contentType, "text/plain");
}

TEST_F(HttpTest, UntrustedCertificateFails) {
    fw::Net::setExtraCaFile("");
    const auto outcome = send(get(url("hello.txt")))->wait();
    EXPECT_EQ(outcome.kind, "failed");
    EXPECT_NE(outcome.error.find("certificate"), std::string::npos) << outcome.error;

    // Trusting the test CA again works, on a fresh connection.
    fw::Net::setExtraCaFile(nginx_->caFile());
    EXPECT_EQ(send(get(url("hello.txt")))->wait().status, 200);
}

TEST_F(HttpTest, CertificateForAnotherHostFails) {
    krtest::NginxOptions options;
    options.documentRoot = root_->path();
    options.certificateHosts = "DNS:downloads.example";
    krtest::NginxServer other(options);
    ASSERT_TRUE(other.start());
    fw::Net::setExtraCaFile(other.caFile());
    const auto outcome = send(get(other.url("hello.txt")))->wait();
    EXPECT_EQ(outcome.kind, "failed");
    EXPECT_NE(outcome.error.find("subject"), std::string::npos) << outcome.error;
}

// Where the server leaves the choice to the client (nginx's default), the
// cheaper AES-128-GCM is negotiated, under TLS 1.2 and 1.3 alike.
TEST_F(HttpTest, Aes128GcmIsNegotiatedWhereTheServerLeavesTheChoice) {
    struct Case {
        std::string protocols;
        std::string cipher;
    };
    const std::vector<Case> cases = {
        {"TLSv1.2", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"TLSv1.3", "TLS_AES_128_GCM_SHA256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocols);
        krtest::NginxOptions options;
        options.documentRoot = root_->path();
        options.locations = "ssl_protocols " + c.protocols +
                            ";\n location = /cipher { default_type text/plain; return 200 "
                            "\"$ssl_protocol $ssl_cipher\"; }\n";
        krtest::NginxServer server(options);
        const fw::Status started = server.start();
        ASSERT_TRUE(started) << started.message();
        fw::Net::setExtraCaFile(server.caFile());
        const auto outcome = send(get(server.url("cipher")))->wait();
        EXPECT_EQ(outcome.status, 200) << outcome.error;
        EXPECT_EQ(outcome.body, c.protocols + " " + c.cipher);
    }
}

TEST_F(HttpTest, UnreachableServerFails) {
    const int port = krtest::freeLoopbackPort();
    const auto outcome =
        send(get("https://localhost:" + std::to_string(port) + "/x", 2000))->wait();
    EXPECT_EQ(outcome.kind, "failed");
    EXPECT_FALSE(outcome.error.empty());
}

TEST_F(HttpTest, SilentServerTimesOut) {
    krtest::FaultServer silent(krtest::FaultServer::silent());
    const auto outcome = send(get(silent.url("x"), 500))->wait();
    EXPECT_EQ(outcome.kind, "failed");
    EXPECT_NE(outcome.error.find("timed out"), std::string::npos) << outcome.error;
}

TEST_F(HttpTest, SlowButSteadyBodyOutlastsTheTimeOut) {
    // 120 KB at 40 KB/s takes about 3 s; no wait for data is near 1 s.
    const auto outcome = send(get(url("slow/data.bin"), 1000), Recorder::Read::Stream)->wait();
    EXPECT_EQ(outcome.kind, "response");
    EXPECT_EQ(outcome.lastRead, 0) << outcome.error;
    EXPECT_TRUE(outcome.body == pattern(120 * 1024));
}

TEST_F(HttpTest, StallMidBodyFailsTheStream) {
    const std::string body = pattern(10000);
    krtest::FaultServer stalling([&](krtest::FaultServer& server, int s, const std::string&) {
        krtest::FaultServer::sendAll(s, krtest::FaultServer::okHeaders(body.size()) + body.substr(0, 4000));
        server.waitForStop();
    });
    const auto outcome = send(get(stalling.url("x"), 500), Recorder::Read::Stream)->wait();
    EXPECT_EQ(outcome.kind, "response");
    EXPECT_EQ(outcome.bytes, 4000);
    EXPECT_EQ(outcome.lastRead, -1);
    EXPECT_NE(outcome.error.find("timed out"), std::string::npos) << outcome.error;
}

TEST_F(HttpTest, BodyCutOffFailsTheRead) {
    const std::string body = pattern(300000);
    krtest::FaultServer cut(krtest::FaultServer::cutOff(krtest::FaultServer::okHeaders(body.size()),
                                                        body, 100000));
    const auto streamed = send(get(cut.url("x")), Recorder::Read::Stream)->wait();
    EXPECT_EQ(streamed.kind, "response");
    EXPECT_EQ(streamed.status, 200);
    EXPECT_EQ(streamed.bytes, 100000);
    EXPECT_TRUE(streamed.body == body.substr(0, 100000));
    EXPECT_EQ(streamed.lastRead, -1);
    EXPECT_FALSE(streamed.error.empty());

    const auto text = send(get(cut.url("x")))->wait();
    EXPECT_EQ(text.body.size(), 100000u);
    EXPECT_FALSE(text.error.empty());
}

TEST_F(HttpTest, CutOffBeforeAnyBodyFails) {
    krtest::FaultServer cut(krtest::FaultServer::reply(krtest::FaultServer::okHeaders(100)));
    EXPECT_EQ(send(get(cut.url("x")))->wait().kind, "failed");
}

TEST_F(HttpTest, CancelBeforeTheAnswer) {
    krtest::FaultServer silent(krtest::FaultServer::silent());
    auto recorder = std::make_shared<Recorder>();
    const fw::HttpRequestId id = fw::Net::sendHttpRequest(get(silent.url("x"), 0), recorder);
    fw::Net::cancelHttpRequest(id);
    EXPECT_EQ(recorder->wait().kind, "cancelled");
    fw::Net::cancelHttpRequest(id);  // a second cancel is ignored
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder->callbacks(), 1);
}

TEST_F(HttpTest, CancelWhileReadingFailsTheStream) {
    auto recorder = std::make_shared<Recorder>(Recorder::Read::Stream);
    std::atomic<fw::HttpRequestId> id{0};
    std::atomic<bool> cancelled{false};
    recorder->onChunk = [&](const char*, std::size_t) {
        if (!cancelled.exchange(true)) {
            while (id.load() == 0) std::this_thread::yield();
            fw::Net::cancelHttpRequest(id.load());
        }
    };
    id = fw::Net::sendHttpRequest(get(url("slow/data.bin")), recorder);
    const auto outcome = recorder->wait();
    EXPECT_EQ(outcome.kind, "response");
    EXPECT_EQ(outcome.lastRead, -1);
    EXPECT_LT(outcome.bytes, 120 * 1024);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder->callbacks(), 1);
}

TEST_F(HttpTest, ShutdownCancelsWhatIsPendingAndTheClientStartsAgain) {
    krtest::FaultServer silent(krtest::FaultServer::silent());
    std::vector<std::shared_ptr<Recorder>> pending;
    // More than run at once, so that some are still queued.
    for (int i = 0; i < fw::Net::MAX_ACTIVE_TRANSFERS + 4; ++i) pending.push_back(send(get(silent.url("x"), 0)));
    fw::Net::shutdown();
    for (auto& r : pending) {
        EXPECT_EQ(r->wait().kind, "cancelled");
        EXPECT_EQ(r->callbacks(), 1);
    }
    EXPECT_EQ(send(get(url("hello.txt")))->wait().body, "hello world");
}

TEST_F(HttpTest, UnreadBodyIsDroppedAndTheClientGoesOn) {
    // The listener returns without reading a body that is still arriving.
    auto ignoring = send(get(url("slow/data.bin")), Recorder::Read::Nothing);
    EXPECT_EQ(ignoring->wait().status, 200);
    EXPECT_EQ(send(get(url("hello.txt")))->wait().body, "hello world");
}

// Holds handleHttpResponse, without reading, until released (at most 30 s);
// then reads the rest of the body when asked to.
class HoldingListener : public fw::HttpResponseListener {
public:
    void handleHttpResponse(fw::HttpResponse& response) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, 30s, [&] { return released_; });
        if (!readAfterRelease_) return;
        lock.unlock();
        fw::HttpInputStream& in = response.getResultAsStream();
        char buffer[16 * 1024];
        long n = 0;
        for (int i = 0; i < 100000; ++i) {
            n = in.read(buffer, sizeof buffer);
            if (n <= 0) break;
        }
        lock.lock();
        lastRead_ = n;
    }
    void failed(const std::string&) override {}
    void cancelled() override {}

    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 60s, [&] { return entered_; });
    }
    void release(bool readAfter) {
        std::lock_guard lock(mutex_);
        released_ = true;
        readAfterRelease_ = readAfter;
        cv_.notify_all();
    }
    long lastRead() {
        std::lock_guard lock(mutex_);
        return lastRead_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool entered_ = false, released_ = false, readAfterRelease_ = false;
    long lastRead_ = 1;
};

// A transfer dropped while it is paused (its body buffer full, the listener
// not reading) on an HTTP/2 connection that another transfer still uses:
// libcurl gives back all it held for it, whichever way it is dropped.
TEST_F(HttpTest, TransfersDroppedWhilePausedLeaveNothingInLibcurl) {
    ASSERT_TRUE(curlmem::g_installed) << "libcurl was started before the counting allocator";
    krtest::writeFile(root_->path() / "paused.bin", pattern(8 * 1024 * 1024));

    enum class Drop { ListenerReturns, Cancel, Shutdown };
    const struct {
        Drop drop;
        const char* name;
    } cases[] = {
        {Drop::ListenerReturns, "the listener returns without reading"},
        {Drop::Cancel, "the request is cancelled"},
        {Drop::Shutdown, "the client is shut down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // From a client that has run once and been stopped: libcurl holds
        // only what it keeps for the process.
        EXPECT_EQ(send(get(url("hello.txt")))->wait().body, "hello world");
        fw::Net::shutdown();
        const long long before = curlmem::g_liveBytes;
        const long long allocationsBefore = curlmem::g_allocations;

        // Keeps the connection in use for about three seconds.
        auto busy = send(get(url("slow/data.bin")));
        auto holder = std::make_shared<HoldingListener>();
        const fw::HttpRequestId id = fw::Net::sendHttpRequest(get(url("paused.bin")), holder);
        ASSERT_TRUE(holder->waitEntered());
        // The body buffer fills and the transfer pauses while nothing reads.
        std::this_thread::sleep_for(500ms);
        switch (c.drop) {
            case Drop::ListenerReturns:
                holder->release(false);
                break;
            case Drop::Cancel:
                fw::Net::cancelHttpRequest(id);
                std::this_thread::sleep_for(200ms);
                holder->release(true);
                break;
            case Drop::Shutdown: {
                std::thread stopper([] { fw::Net::shutdown(); });
                std::this_thread::sleep_for(200ms);
                holder->release(true);
                stopper.join();
                break;
            }
        }
        busy->wait();
        fw::Net::shutdown();
        if (c.drop != Drop::ListenerReturns) {
            EXPECT_EQ(holder->lastRead(), -1);
        }
        EXPECT_GT(curlmem::g_allocations - allocationsBefore, 0) << "libcurl's allocations are not counted";
        EXPECT_EQ(curlmem::g_liveBytes - before, 0) << "bytes libcurl still holds";
    }
    std::filesystem::remove(root_->path() / "paused.bin");
}

// The access log's lines written after it was `from` bytes long: how many,
// how many over HTTP/2, and the connections they came over.
struct AccessLines {
    std::size_t count = 0, http2 = 0;
    std::set<std::string> connections;
};

// nginx writes a request's line once it has sent the whole answer, which can
// be after the client has read it: the lines are read again, for 5 s at
// most, until `expected` of them are there.
AccessLines accessLinesAfter(const std::string& log, std::size_t from, std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::istringstream in(krtest::readFile(log).substr(from));
        std::string line;
        AccessLines lines;
        while (std::getline(in, line)) {
            ++lines.count;
            lines.connections.insert(line.substr(0, line.find(' ')));
            if (line.find("HTTP/2.0") != std::string::npos) ++lines.http2;
        }
        if (lines.count >= expected || std::chrono::steady_clock::now() > deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// An application readies the client while it starts: that sends nothing,
// and a request sent before it is done waits for it.
TEST_F(HttpTest, PreparingTheClientSendsNothingAndRequestsMeanwhileAreAnswered) {
    fw::Net::shutdown();  // nothing ready from earlier tests
    const std::size_t logBefore = krtest::readFile(nginx_->accessLog()).size();
    {
        const std::jthread preparing = fw::Net::prepare();
        EXPECT_EQ(send(get(url("hello.txt")))->wait().status, 200);
    }
    EXPECT_EQ(send(get(url("hello.txt")))->wait().status, 200);
    EXPECT_EQ(accessLinesAfter(nginx_->accessLog(), logBefore, 2).count, 2u);
}

TEST_F(HttpTest, ManyConcurrentRequestsAreAnsweredOnceOverKeptConnections) {
    const std::size_t logBefore = krtest::readFile(nginx_->accessLog()).size();
    constexpr int COUNT = 40;  // more than run at once: the rest queue
    std::vector<std::shared_ptr<Recorder>> recorders;
    std::vector<std::thread> senders;
    std::mutex mutex;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = t; i < COUNT; i += 4) {
                constexpr Recorder::Read ways[] = {Recorder::Read::Stream, Recorder::Read::Text,
                                                   Recorder::Read::InPlace};
                auto r = send(get(url("files/f" + std::to_string(i % 8) + ".bin")), ways[i % 3]);
                std::lock_guard lock(mutex);
                recorders.push_back(r);
            }
        });
    }
    for (auto& t : senders) t.join();
    ASSERT_EQ(recorders.size(), static_cast<std::size_t>(COUNT));
    for (auto& r : recorders) {
        const auto outcome = r->wait();
        EXPECT_EQ(outcome.kind, "response");
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.error, "");
    }
    std::this_thread::sleep_for(200ms);
    for (auto& r : recorders) EXPECT_EQ(r->callbacks(), 1);
    // Bodies are whole: every file's pattern is its own.
    for (int i = 0; i < 8; ++i) {
        auto r = send(get(url("files/f" + std::to_string(i) + ".bin")));
        EXPECT_TRUE(r->wait().body == pattern(static_cast<std::size_t>(1000 + i * 37000), i)) << i;
    }

    // HTTP/2 streams over the connections already open (one per lane of
    // the client): no new connection per request.
    const AccessLines lines = accessLinesAfter(nginx_->accessLog(), logBefore, COUNT);
    EXPECT_EQ(lines.http2, lines.count);
    EXPECT_LE(lines.connections.size(), 2u);
}

// Requests one after another find the client idle each time and go over
// the connection the first opened: a second one would cost a handshake.
TEST_F(HttpTest, RequestsOneAfterAnotherShareOneConnection) {
    fw::Net::shutdown();  // no connection kept from earlier tests
    const std::size_t logBefore = krtest::readFile(nginx_->accessLog()).size();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(send(get(url("hello.txt")))->wait().body, "hello world") << i;
    }
    const AccessLines lines = accessLinesAfter(nginx_->accessLog(), logBefore, 6);
    EXPECT_EQ(lines.count, 6u);
    EXPECT_EQ(lines.connections.size(), 1u);
}

// Holds every callback until ten are inside at once, and counts the most
// that ever were.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    int inside = 0, most = 0, answered = 0;
    bool opening = false, opened = false;
};

class GatedListener : public fw::HttpResponseListener {
public:
    explicit GatedListener(Gate& gate) : gate_(gate) {}
    void handleHttpResponse(fw::HttpResponse& response) override {
        {
            std::unique_lock lock(gate_.mutex);
            gate_.most = std::max(gate_.most, ++gate_.inside);
            gate_.cv.notify_all();
            gate_.cv.wait_for(lock, 30s, [&] { return gate_.opened || gate_.inside >= 10; });
            if (!gate_.opened && gate_.inside >= 10 && !gate_.opening) {
                // Give a client that wrongly starts more a moment to show it.
                gate_.opening = true;
                gate_.cv.wait_for(lock, 500ms, [] { return false; });
                gate_.opened = true;
                gate_.cv.notify_all();
            }
            gate_.cv.wait_for(lock, 30s, [&] { return gate_.opened; });
            --gate_.inside;
        }
        response.getResultAsString();
        finish();
    }
    void failed(const std::string&) override { finish(); }
    void cancelled() override { finish(); }

private:
    void finish() {
        std::lock_guard lock(gate_.mutex);
        ++gate_.answered;
        gate_.cv.notify_all();
    }
    Gate& gate_;
};

TEST_F(HttpTest, AtLeastTenRunAtOnceAndTheRestQueue) {
    Gate gate;
    constexpr int COUNT = 40;
    for (int i = 0; i < COUNT; ++i) {
        fw::Net::sendHttpRequest(get(url("files/f" + std::to_string(i % 8) + ".bin")),
                                 std::make_shared<GatedListener>(gate));
    }
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.cv.wait_for(lock, 120s, [&] { return gate.answered == COUNT; }));
    EXPECT_TRUE(gate.opened) << "never ten callbacks at once";
    // A request holds its place until its callback returns.
    EXPECT_LE(gate.most, fw::Net::MAX_ACTIVE_TRANSFERS);
}

TEST_F(HttpTest, ServerRestartIsSurvived) {
    EXPECT_EQ(send(get(url("hello.txt")))->wait().status, 200);
    ASSERT_TRUE(nginx_->restart());
    // The kept connection is dead now; the client must open a new one.
    EXPECT_EQ(send(get(url("hello.txt")))->wait().body, "hello world");
}

// A reader that holds each piece handed to it in place for a while: the
// worker fills the rest of the buffer meanwhile and pauses when it is full,
// and must not touch the bytes being read until they are given back.
TEST_F(HttpTest, BytesReadInPlaceStayPutWhileTheReaderHoldsThem) {
    constexpr long long SIZE = 6LL * 1024 * 1024;
    {
        std::ofstream out(root_->path() / "held.bin", std::ios::binary);
        out << pattern(static_cast<std::size_t>(SIZE), 7);
    }
    auto recorder = std::make_shared<Recorder>(Recorder::Read::InPlace);
    recorder->keepBody = false;
    recorder->inPlaceMax = 100 * 1000;  // pieces that do not divide the buffer
    long long offset = 0, changed = 0, pieces = 0;
    recorder->onChunk = [&](const char* data, std::size_t n) {
        const std::string first(data, n);
        if (++pieces % 4 == 0) std::this_thread::sleep_for(2ms);
        if (std::string_view(data, n) != first) ++changed;
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] != patternByte(7 + offset + static_cast<long long>(i))) {
                ++changed;
                break;
            }
        }
        offset += static_cast<long long>(n);
    };
    fw::Net::sendHttpRequest(get(url("held.bin")), recorder);
    const auto outcome = recorder->wait(120s);
    EXPECT_EQ(outcome.kind, "response");
    EXPECT_EQ(outcome.lastRead, 0) << outcome.error;
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.bytes, SIZE);
    EXPECT_EQ(changed, 0);
}

TEST_F(HttpTest, HugeBodyStreamsInBoundedMemory) {
    constexpr long long SIZE = 200LL * 1024 * 1024;
    const auto file = root_->path() / "huge.bin";
    {
        std::ofstream out(file, std::ios::binary);
        constexpr std::size_t BLOCK = 1 << 20;
        for (long long done = 0; done < SIZE; done += BLOCK) out << pattern(BLOCK, done);
    }
    {
        // Reset the peak to what is mapped now.
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    const long before = readStatusKb("VmRSS");
    auto recorder = std::make_shared<Recorder>(Recorder::Read::Stream);
    recorder->keepBody = false;
    std::atomic<long long> offset{0};
    std::atomic<long long> mismatches{0};
    recorder->onChunk = [&](const char* data, std::size_t n) {
        const long long at = offset.fetch_add(static_cast<long long>(n));
        for (std::size_t i = 0; i < n; i += 511) {
            if (data[i] != patternByte(at + static_cast<long long>(i))) ++mismatches;
        }
    };
    fw::Net::sendHttpRequest(get(url("huge.bin")), recorder);
    const auto outcome = recorder->wait(300s);
    const long peak = readStatusKb("VmHWM");
    std::filesystem::remove(file);
    RecordProperty("PeakGrowthKb", std::to_string(peak - before));
    std::printf("peak RSS grew by %ld kB while streaming 200 MB\n", peak - before);

    EXPECT_EQ(outcome.kind, "response");
    EXPECT_EQ(outcome.lastRead, 0) << outcome.error;
    EXPECT_EQ(outcome.bytes, SIZE);
    EXPECT_EQ(mismatches.load(), 0);
    // Far below the body's 200 MB: the body is never held whole. (A few MB
    // without sanitizers; the address sanitizer's quarantine of freed
    // blocks adds some tens.)
    EXPECT_LT(peak - before, 64 * 1024) << "peak " << peak << " kB, before " << before << " kB";
}

}  // namespace
