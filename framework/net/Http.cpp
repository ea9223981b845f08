#include "framework/net/Http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "framework/core/Files.h"
#include "framework/core/Log.h"
#include "framework/core/PresentPages.h"
#include "framework/core/Settings.h"
#include "framework/core/Text.h"
#include "framework/core/ThreadAnnotations.h"

namespace fw {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* TAG = "Http";
// Body bytes kept per transfer before it pauses, and the room a reader must
// free before it resumes (so that a paused transfer does not flap). A pause
// is dear: the reader has to wake the worker to resume it, and the stream's
// data waits in libcurl meanwhile. The buffer is large enough that a reader
// which hashes and writes each piece seldom makes the transfer wait (at a
// quarter of this size a 300 MB boot paused some 750 times), and small
// enough that the rings of all transfers stay warm in the caches.
constexpr std::size_t BODY_BUFFER = 512 * 1024;
constexpr std::size_t RESUME_ROOM = 128 * 1024;
// Bodies announced this short get a ring of their own size.
constexpr std::size_t SMALL_BODY = 16 * 1024;
// A reader is woken once this much of its body has arrived (or the ring has
// less room than this, or the body has ended), not for every piece: on a fast link
// pieces of a few KB arrive many thousand times a second, and a wake-up per
// piece cost more CPU than the bytes themselves. Bytes that wait below this
// are handed over after WAKE_DELAY at the latest.
constexpr std::size_t WAKE_BYTES = 256 * 1024;
constexpr auto WAKE_DELAY = std::chrono::milliseconds(5);
// Spare rings are let go after the client has been idle this long.
constexpr auto SPARE_RING_KEEP = std::chrono::seconds(2);
// Time-outs are checked at most this often (they count in seconds).
constexpr auto TIMEOUT_CHECK_INTERVAL = std::chrono::milliseconds(20);
// Listener threads are started on demand up to this many.
constexpr std::size_t MAX_LISTENER_THREADS = 64;
constexpr long MAX_REDIRECTS = 20;

bool hasHeader(const HttpRequest& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& header) {
        return header.first.size() == name.size() &&
               std::equal(name.begin(), name.end(), header.first.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    });
}

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// ---------------------------------------------------------------------------
// The extra CA certificates, parsed once per setting.

struct CaCertificates {
    std::string path;
    std::vector<X509*> certs;
    CaCertificates() = default;
    CaCertificates(const CaCertificates&) = delete;
    CaCertificates& operator=(const CaCertificates&) = delete;
    ~CaCertificates() {
        for (X509* cert : certs) X509_free(cert);
    }
};

std::shared_ptr<const CaCertificates> loadCaFile(const std::string& path) {
    auto ca = std::make_shared<CaCertificates>();
    ca->path = path;
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) {
        ERR_clear_error();
        Log::error(TAG, "cannot read CA file " + path);
        return ca;
    }
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        ca->certs.push_back(cert);
    }
    ERR_clear_error();  // the end of the file reads as an error
    BIO_free(bio);
    if (ca->certs.empty()) Log::error(TAG, "no certificate in CA file " + path);
    return ca;
}

// Which extra CA file new requests trust. The generation changes with every
// setting, so that connections verified under an older one are not reused.
struct CaSetting {
    std::shared_ptr<const CaCertificates> certificates;  // null: system CAs only
    std::uint64_t generation = 0;
};

fw::Mutex g_caMutex;
bool g_caConfigured GUARDED_BY(g_caMutex) = false;
// Never destroyed: the certificates must not be freed after OpenSSL's own
// clean-up at exit.
CaSetting& g_ca GUARDED_BY(g_caMutex) = *new CaSetting;

void setCaSettingLocked(const std::string& path) REQUIRES(g_caMutex) {
    g_caConfigured = true;
    g_ca.certificates = path.empty() ? nullptr : loadCaFile(path);
    ++g_ca.generation;
}

CaSetting currentCaSetting() {
    fw::MutexLock lock(g_caMutex);
    if (!g_caConfigured) {
        const std::optional<std::string> caFile = Settings::get().caFile;
        setCaSettingLocked(caFile && !caFile->empty()
                               ? FileHandle::internal(*caFile).file().string()
                               : std::string());
    }
    return g_ca;
}

bool curlUsesOpenSsl() {
    static const bool openSsl = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info != nullptr && info->ssl_version != nullptr &&
               std::strncmp(info->ssl_version, "OpenSSL", 7) == 0;
    }();
    return openSsl;
}

// True when the system's CAs can be looked up one by one in curl's hashed
// CA folder (OpenSSL loads only the issuers a chain needs), so that the
// whole bundle file need not be parsed for every new connection.
bool systemCasByFolder() {
    static const bool byFolder = [] {
        if (!curlUsesOpenSsl()) return false;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info == nullptr || info->capath == nullptr) return false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(info->capath, ec)) {
            const std::string name = entry.path().filename().string();
            // Subject-hash links: eight hex digits, ".", a digit.
            if (name.size() == 10 && name[8] == '.' &&
                std::isxdigit(static_cast<unsigned char>(name[0]))) {
                return true;
            }
        }
        return false;
    }();
    return byFolder;
}

CURLcode addExtraCas(CURL*, void* sslContext, void* userData) {
    const auto* ca = static_cast<const CaCertificates*>(userData);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (X509* cert : ca->certs) {
        // A copy for each context: OpenSSL fills caches inside a certificate
        // while it verifies with it, so one certificate shared by the lanes'
        // concurrent handshakes would be written by two threads at once.
        X509* copy = X509_dup(cert);
        if (copy == nullptr) {
            ERR_clear_error();
            continue;
        }
        // A certificate that is already there is fine.
        if (X509_STORE_add_cert(store, copy) != 1) ERR_clear_error();
        X509_free(copy);
    }
    return CURLE_OK;
}

// ---------------------------------------------------------------------------
// Listener threads: run callbacks, started on demand and kept until stop.

class ListenerThreads {
  public:
    void post(std::function<void()> task) EXCLUDES(mutex_) {
        {
            fw::MutexLock lock(mutex_);
            if (stopping_) return;
            tasks_.push_back(std::move(task));
            if (idle_ < tasks_.size() && threads_.size() < MAX_LISTENER_THREADS) {
                threads_.emplace_back([this] { loop(); });
                return;
            }
        }
        // Woken after the lock is let go, so that the thread does not wake
        // only to wait for it.
        wake_.notify_one();
    }

    // Runs (or drops) the tasks still queued, then joins the threads.
    void stop(bool runPending) EXCLUDES(mutex_) {
        std::vector<std::thread> threads;
        {
            fw::MutexLock lock(mutex_);
            stopping_ = true;
            if (!runPending) tasks_.clear();
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (auto& thread : threads) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();  // stopped from one of its own callbacks
            } else {
                thread.join();
            }
        }
    }

  private:
    void loop() EXCLUDES(mutex_) {
        fw::MutexLock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this]() REQUIRES(mutex_) { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    fw::Mutex mutex_;
    fw::CondVar wake_;
    std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
    std::vector<std::thread> threads_ GUARDED_BY(mutex_);
    std::size_t idle_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
};

// Memory of a ring. Full-size rings come with their pages present
// (fw::mapPresentPages). The deleter knows which it was.
struct RingRelease {
    std::size_t size = 0;
    bool mapped = false;
    void operator()(char* data) const {
        if (mapped) {
            fw::unmapPresentPages(data, size);
        } else {
            delete[] data;
        }
    }
};
using RingMemory = std::unique_ptr<char[], RingRelease>;

RingMemory newRing(std::size_t size) {
    if (size >= BODY_BUFFER) {
        if (void* mapped = fw::mapPresentPages(size)) {
            return RingMemory(static_cast<char*>(mapped), {size, true});
        }
    }
    // Not zero-filled: a ring is written before it is read.
    return RingMemory(new char[size], {size, false});
}

// A fixed ring of body bytes between the worker (writer) and the listener
// thread (reader). Full-size rings are kept for the next bodies while
// transfers go on, and let go once the client is idle.
class BodyBuffer {
  public:
    bool allocated() const { return capacity_ != 0; }
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    std::size_t room() const { return capacity_ - size_; }

    void allocate(std::size_t capacity);
    void release();

    void write(const char* data, std::size_t n) {
        const std::size_t tail = (head_ + size_) % capacity_;
        const std::size_t first = std::min(n, capacity_ - tail);
        std::memcpy(ring_.get() + tail, data, first);
        std::memcpy(ring_.get(), data + first, n - first);
        size_ += n;
    }
    // The oldest bytes, up to `n`, as far as they lie in one piece. The
    // writer only writes to the room, so they stay put until consume().
    std::pair<const char*, std::size_t> front(std::size_t n) const {
        return {ring_.get() + head_, std::min({n, size_, capacity_ - head_})};
    }
    void consume(std::size_t n) {
        head_ = (head_ + n) % capacity_;
        size_ -= n;
        if (size_ == 0) head_ = 0;
    }

  private:
    RingMemory ring_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

fw::Mutex g_spareMutex;
std::vector<RingMemory>& spareRings() REQUIRES(g_spareMutex) {
    static auto& spares = *new std::vector<RingMemory>;
    return spares;
}

void dropSpareRings() EXCLUDES(g_spareMutex) {
    std::vector<RingMemory> dropped;
    fw::MutexLock lock(g_spareMutex);
    dropped.swap(spareRings());
}

void BodyBuffer::allocate(std::size_t capacity) {
    release();
    if (capacity == BODY_BUFFER) {
        fw::MutexLock lock(g_spareMutex);
        auto& spares = spareRings();
        if (!spares.empty()) {
            ring_ = std::move(spares.back());
            spares.pop_back();
        }
    }
    if (!ring_) ring_ = newRing(capacity);
    capacity_ = capacity;
}

void BodyBuffer::release() {
    if (ring_ && capacity_ == BODY_BUFFER) {
        fw::MutexLock lock(g_spareMutex);
        auto& spares = spareRings();
        if (spares.size() < static_cast<std::size_t>(Net::MAX_ACTIVE_TRANSFERS)) {
            spares.push_back(std::move(ring_));
        }
    }
    ring_.reset();
    capacity_ = head_ = size_ = 0;
}

class Client;

// True on the client's worker thread.
thread_local bool t_onWorker = false;

// One request from submission to the end of its body.
struct Transfer {
    HttpRequestId id = 0;
    HttpRequest request;
    CaSetting ca;
    Client* client = nullptr;

    // Guarded by the client's mutex while queued; moved out exactly once,
    // by whoever answers the request.
    std::shared_ptr<HttpResponseListener> listener;

    // Worker thread only.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    bool connected = false;
    Clock::time_point lastActivity;
    std::vector<std::pair<std::string, std::string>> headersSoFar;

    // Written by the worker before the response is handed to the listener
    // thread, read-only afterwards.
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    fw::Mutex mutex;
    fw::CondVar dataReady;
    BodyBuffer body GUARDED_BY(mutex);
    bool paused GUARDED_BY(mutex) = false;
    bool resumeRequested GUARDED_BY(mutex) = false;
    bool done GUARDED_BY(mutex) = false;
    std::string error GUARDED_BY(mutex);  // set with done on failure
    bool readerGone GUARDED_BY(mutex) = false;
    bool woken = true;             // worker only: no wake-up pending since the reader was told
    std::size_t unannounced = 0;   // worker only: bytes written since the reader was last woken
    Clock::time_point unannouncedSince;  // worker only: when the first of them arrived
    bool responseGiven = false;    // worker only: handleHttpResponse was dispatched
    bool discarding = false;       // worker only: the handle is going, onBody refuses all data
};

// ---------------------------------------------------------------------------

class ResponseStream final : public HttpInputStream {
  public:
    explicit ResponseStream(Transfer& transfer);
    long read(char* buffer, std::size_t n) override;
    long readInPlace(std::size_t n,
                     const std::function<void(const char*, std::size_t)>& take) override;
    std::string error() const override {
        fw::MutexLock lock(transfer_.mutex);
        return failed_ ? transfer_.error : std::string();
    }

  private:
    Transfer& transfer_;
    bool failed_ = false;  // the reading thread only
};

class Response final : public HttpResponse {
  public:
    explicit Response(Transfer& transfer) : transfer_(transfer), stream_(transfer) {}
    int getStatus() const override { return transfer_.status; }
    std::string getHeader(const std::string& name) const override {
        for (const auto& [key, value] : transfer_.headers) {
            if (fw::equalsIgnoreCase(key, name)) return value;
        }
        return {};
    }
    std::string getResultAsString() override {
        std::string text;
        char buffer[64 * 1024];
        for (;;) {
            const long n = stream_.read(buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    HttpInputStream& getResultAsStream() override { return stream_; }
    std::string error() const override { return stream_.error(); }

  private:
    Transfer& transfer_;
    ResponseStream stream_;
};

// ---------------------------------------------------------------------------

class Client {
  public:
    explicit Client(std::size_t maxActive) : maxActive_(maxActive) {
        multi_ = newMulti();
        worker_ = std::thread([this] { run(); });
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() = default;

    void send(HttpRequestId id, HttpRequest request, std::shared_ptr<HttpResponseListener> listener)
        EXCLUDES(mutex_) {
        auto transfer = std::make_shared<Transfer>();
        transfer->id = id;
        transfer->request = std::move(request);
        transfer->listener = std::move(listener);
        transfer->ca = currentCaSetting();
        transfer->client = this;
        fw::MutexLock lock(mutex_);
        queued_.push_back(transfer);
        wakeWorkerLocked();
    }

    // Requests given to this client and not over yet: queued, running, or
    // with their listener still reading (those two as the worker last
    // counted them).
    std::size_t load() EXCLUDES(mutex_) {
        fw::MutexLock lock(mutex_);
        return queued_.size() + running_.load(std::memory_order_relaxed);
    }

    void cancel(HttpRequestId id) EXCLUDES(mutex_) {
        std::shared_ptr<HttpResponseListener> listener;
        {
            fw::MutexLock lock(mutex_);
            auto it = std::find_if(queued_.begin(), queued_.end(),
                                   [id](const auto& t) { return t->id == id; });
            if (it == queued_.end()) {
                // Started (or finished): the worker sorts it out.
                cancels_.push_back(id);
                wakeWorkerLocked();
                return;
            }
            listener = std::move((*it)->listener);
            queued_.erase(it);
        }
        answerCancelled(std::move(listener));
    }

    // From a reader that freed room in a paused transfer's buffer.
    void requestResume(HttpRequestId id) EXCLUDES(mutex_) {
        fw::MutexLock lock(mutex_);
        resumes_.push_back(id);
        wakeWorkerLocked();
    }

    // From the listener thread once handleHttpResponse has returned.
    void responseClosed(Transfer& transfer) EXCLUDES(mutex_, transfer.mutex) {
        bool running = false;
        {
            fw::MutexLock lock(transfer.mutex);
            transfer.readerGone = true;
            running = !transfer.done;
            transfer.body.release();
        }
        fw::MutexLock lock(mutex_);
        // A transfer still running is stopped; one that has ended frees its
        // slot now that its reader is done too.
        (running ? aborts_ : closed_).push_back(transfer.id);
        wakeWorkerLocked();
    }

    // Stops the worker and the listener threads. With `answer`, listeners
    // not called yet get cancelled(); otherwise they are dropped.
    void stop(bool answer) EXCLUDES(mutex_) {
        {
            fw::MutexLock lock(mutex_);
            stopping_ = true;
            answerOnStop_ = answer;
            curl_multi_wakeup(multi_);
        }
        if (worker_.joinable()) {
            if (worker_.get_id() == std::this_thread::get_id()) {
                worker_.detach();
            } else {
                worker_.join();
            }
        }
        listeners_.stop(answer);
    }

    // Has the worker look at its queues. One wake-up is enough until the
    // worker takes them: a burst of requests costs one, not one each.
    void wakeWorkerLocked() REQUIRES(mutex_) {
        if (wakePending_) return;
        wakePending_ = true;
        curl_multi_wakeup(multi_);
    }

    // --- curl callbacks (worker thread) ---

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        t.lastActivity = Clock::now();
        const std::string_view line(data, length);
        if (line.rfind("HTTP/", 0) == 0) {
            t.headersSoFar.clear();  // a new response (after a redirect or 1xx)
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            t.headersSoFar.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        return length;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        if (t.discarding) return 0;
        t.lastActivity = Clock::now();
        t.client->lastData_ = t.lastActivity;
        if (t.listener) t.client->answerResponse(t);
        fw::MutexLock lock(t.mutex);
        if (t.readerGone) return 0;  // nobody reads: stop the transfer
        if (!t.body.allocated()) {
            // Small bodies of known length get a ring of their own size; the
            // others share the pool of full-size rings.
            curl_off_t expected = -1;
            curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            const bool small = expected >= 0 && static_cast<std::size_t>(expected) <= SMALL_BODY;
            t.body.allocate(small
                                ? std::max<std::size_t>(static_cast<std::size_t>(expected), length)
                                : BODY_BUFFER);
        }
        if (t.body.room() < length) {
            if (t.body.size() > 0) {
                t.paused = true;
                t.client->wake(t);
                return CURL_WRITEFUNC_PAUSE;
            }
            t.body.allocate(std::max(length, BODY_BUFFER));  // longer than announced
        }
        t.body.write(data, length);
        if (t.unannounced == 0) t.unannouncedSince = t.lastActivity;
        t.unannounced += length;
        if (t.unannounced >= WAKE_BYTES || t.body.room() < WAKE_BYTES) t.client->wake(t);
        return length;
    }

    static int onConnected(void* user, char*, char*, int, int) {
        auto& t = *static_cast<Transfer*>(user);
        t.connected = true;
        t.lastActivity = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
        // Only uploads need this: a request body being sent counts as activity.
        auto& t = *static_cast<Transfer*>(user);
        if (ulnow > 0) t.lastActivity = Clock::now();
        return 0;
    }

  private:
    CURLM* newMulti() {
        CURLM* multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 32L);
        return multi;
    }

    void run() EXCLUDES(mutex_) {
        t_onWorker = true;
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> starting;
            std::vector<HttpRequestId> cancels, resumes, aborts;
            std::optional<std::uint64_t> newGeneration;
            bool idle = false;
            {
                fw::MutexLock lock(mutex_);
                if (stopping_) break;
                wakePending_ = false;  // what is asked from here on wakes it again
                cancels.swap(cancels_);
                resumes.swap(resumes_);
                aborts.swap(aborts_);
                for (HttpRequestId id : closed_) reading_.erase(id);
                closed_.clear();
                while (!queued_.empty() &&
                       active_.size() + reading_.size() + starting.size() < maxActive_) {
                    const auto& next = queued_.front();
                    if (next->ca.generation != multiGeneration_) {
                        // Connections of the old CA setting must go: wait
                        // until the transfers on them end, then start afresh.
                        if (active_.empty() && reading_.empty() && starting.empty()) {
                            newGeneration = next->ca.generation;
                        }
                        break;
                    }
                    starting.push_back(next);
                    queued_.pop_front();
                }
                idle = queued_.empty() && reading_.empty() && starting.empty();
            }
            if (newGeneration) {
                replaceMulti(*newGeneration);
                continue;
            }
            // Spare rings go once the client has had nothing to do for a
            // while; the pauses between the boot's batches keep them.
            if (!idle || !active_.empty()) {
                idleSince_.reset();
            } else if (!idleSince_) {
                idleSince_ = Clock::now();
            } else if (Clock::now() - *idleSince_ >= SPARE_RING_KEEP) {
                dropSpareRings();
            }
            for (auto& transfer : starting) start(std::move(transfer));
            running_.store(active_.size() + reading_.size(), std::memory_order_relaxed);
            const std::size_t activeAtStart = active_.size();
            for (HttpRequestId id : resumes) resume(id);
            for (HttpRequestId id : aborts) abortIfActive(id, "the response was closed", false);
            for (HttpRequestId id : cancels) abortIfActive(id, "cancelled", true);

            int running = 0;
            curl_multi_perform(multi_, &running);
            collectFinished();
            int waitMs = checkTimeouts();
            waitMs = wakeWaitingReaders(waitMs);
            deliver();
            // A slot freed in this round lets a queued request start now.
            if (active_.size() < activeAtStart) continue;
            curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
        }
        shutDownTransfers();
    }

    // Has the reader of `t` woken at the end of this round (once a round).
    void wake(Transfer& t) {
        t.unannounced = 0;
        if (!t.woken) return;
        t.woken = false;
        toWake_.push_back(active_.at(t.id));
    }

    // Wakes the readers whose few bytes have waited WAKE_DELAY; returns how
    // long the worker may wait before the next of them is due.
    int wakeWaitingReaders(int waitMs) {
        const auto now = Clock::now();
        for (auto& [id, transfer] : active_) {
            Transfer& t = *transfer;
            if (t.unannounced == 0) continue;
            const auto due = t.unannouncedSince + WAKE_DELAY;
            if (due <= now) {
                wake(t);
            } else {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
                waitMs = std::min(waitMs, static_cast<int>(left.count()) + 1);
            }
        }
        return waitMs;
    }

    void wakeReaders() {
        for (auto& t : toWake_) {
            t->woken = true;
            t->dataReady.notify_one();
        }
        toWake_.clear();
    }

    void replaceMulti(std::uint64_t generation) EXCLUDES(mutex_) {
        CURLM* fresh = newMulti();
        CURLM* old = nullptr;
        {
            fw::MutexLock lock(mutex_);
            old = multi_;
            multi_ = fresh;
            multiGeneration_ = generation;
        }
        curl_multi_cleanup(old);
    }

    void start(std::shared_ptr<Transfer> transfer) {
        Transfer& t = *transfer;
        CURL* easy = curl_easy_init();
        if (easy == nullptr) {
            answerFailed(t, "cannot create a transfer");
            return;
        }
        t.easy = easy;
        t.lastActivity = Clock::now();
        const HttpRequest& r = t.request;
        std::string url = r.url;
        const bool isGet = r.method == "GET" || r.method == "HEAD";
        if (isGet && !r.content.empty()) url += "?" + r.content;

        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Client::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Client::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Client::onConnected);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
        if (r.timeoutMs > 0)
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.timeoutMs));

        if (r.method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (r.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.content.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, r.content.c_str());
        } else if (r.method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            if (!r.content.empty()) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(r.content.size()));
                curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, r.content.c_str());
            }
        }
        if (!isGet && !r.content.empty()) {
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Client::onProgress);
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        }
        for (const auto& [name, value] : r.headers) {
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            t.headerList = curl_slist_append(t.headerList, line.c_str());
        }
        if (t.headerList != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING,
                         r.acceptCompressed && !hasHeader(r, "Range") ? "" : "identity");

        if (curlUsesOpenSsl()) {
            // OpenSSL's own lists, in the order browsers use: AES-128-GCM
            // first. Servers that leave the choice to the client then pick
            // it over AES-256-GCM, which costs both ends about a tenth more
            // per byte; every suite of the default lists stays offered.
            curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST,
                             "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                             "ALL:!COMPLEMENTOFDEFAULT:!eNULL");
            curl_easy_setopt(easy, CURLOPT_TLS13_CIPHERS,
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                             "TLS_CHACHA20_POLY1305_SHA256");
        }
        if (systemCasByFolder()) curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        if (t.ca.certificates) {
            if (curlUsesOpenSsl()) {
                curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addExtraCas);
                curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, t.ca.certificates.get());
            } else {
                curl_easy_setopt(easy, CURLOPT_CAINFO, t.ca.certificates->path.c_str());
            }
        }

        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            releaseEasy(t);
            answerFailed(t, "cannot start the transfer");
            return;
        }
        active_.emplace(t.id, std::move(transfer));
    }

    void releaseEasy(Transfer& t) {
        if (t.easy != nullptr) {
            discardHeldBody(t);
            curl_multi_remove_handle(multi_, t.easy);
            curl_easy_cleanup(t.easy);
            t.easy = nullptr;
        }
        curl_slist_free_all(t.headerList);
        t.headerList = nullptr;
    }

    // While a transfer is paused, libcurl keeps what goes on arriving for it
    // in buffers of its own. It frees them when the transfer is resumed or
    // ends in full, but not when the handle is removed (or cleaned up) while
    // another transfer still uses the same HTTP/2 connection (libcurl 7.88):
    // a transfer dropped while paused would leak them. So it is resumed
    // first, into onBody refusing everything, which makes libcurl hand them
    // over and free them.
    void discardHeldBody(Transfer& t) {
        {
            fw::MutexLock lock(t.mutex);
            if (!t.paused) return;
            t.paused = false;
        }
        t.discarding = true;
        curl_easy_pause(t.easy, CURLPAUSE_CONT);  // fails with a write error, as meant
    }

    // Ends an active transfer: the body reader sees the end (or `error`).
    void finish(const std::shared_ptr<Transfer>& transfer, const std::string& error) {
        Transfer& t = *transfer;
        releaseEasy(t);
        bool stillRead = false;
        {
            fw::MutexLock lock(t.mutex);
            t.done = true;
            t.error = error;
            stillRead = t.responseGiven && !t.readerGone;
        }
        t.dataReady.notify_all();
        active_.erase(t.id);
        // Its listener still reads the rest of the body: the request keeps
        // its slot until then.
        if (stillRead) reading_.insert(t.id);
    }

    void resume(HttpRequestId id) {
        auto it = active_.find(id);
        if (it == active_.end()) return;
        Transfer& t = *it->second;
        {
            fw::MutexLock lock(t.mutex);
            t.resumeRequested = false;
            if (!t.paused) return;
            t.paused = false;
        }
        t.lastActivity = Clock::now();
        // May deliver the held-back data at once, and pause again.
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }

    void abortIfActive(HttpRequestId id, const std::string& why, bool cancelling) {
        auto it = active_.find(id);
        if (it == active_.end()) return;
        std::shared_ptr<Transfer> transfer = it->second;
        std::shared_ptr<HttpResponseListener> listener = std::move(transfer->listener);
        finish(transfer, why);
        if (cancelling) answerCancelled(std::move(listener));
    }

    void collectFinished() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            const CURLcode code = msg->data.result;
            auto it = raw != nullptr ? active_.find(raw->id) : active_.end();
            if (it == active_.end()) continue;
            std::shared_ptr<Transfer> transfer = it->second;
            Transfer& t = *transfer;
            if (code == CURLE_OK) {
                if (t.listener) answerResponse(t);
                finish(transfer, "");
            } else {
                std::string error = curl_easy_strerror(code);
                if (t.errorText[0] != '\0') error += ": " + std::string(t.errorText);
                finish(transfer, error);
                answerFailed(t, error);
            }
        }
    }

    // Fails transfers that waited too long for data; returns how long the
    // worker may wait before the next check.
    int checkTimeouts() {
        long curlWait = -1;
        curl_multi_timeout(multi_, &curlWait);
        int waitMs = curlWait >= 0 ? static_cast<int>(std::min<long>(curlWait, 1000)) : 1000;
        const auto now = Clock::now();
        if (now - lastTimeoutCheck_ < TIMEOUT_CHECK_INTERVAL) {
            const auto interval =
                std::chrono::duration_cast<std::chrono::milliseconds>(TIMEOUT_CHECK_INTERVAL);
            return std::min(waitMs, static_cast<int>(interval.count()));
        }
        lastTimeoutCheck_ = now;
        std::vector<std::shared_ptr<Transfer>> expired;
        for (auto& [id, transfer] : active_) {
            Transfer& t = *transfer;
            if (t.request.timeoutMs <= 0 || !t.connected) continue;
            {
                fw::MutexLock lock(t.mutex);
                if (t.paused) continue;  // waiting for the reader, not the server
            }
            // A transfer waits its turn on a link that many share: it has
            // stalled only when the whole client has had no data either.
            const auto deadline = std::max(t.lastActivity, lastData_) +
                                  std::chrono::milliseconds(t.request.timeoutMs);
            if (deadline <= now) {
                expired.push_back(transfer);
            } else {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
                waitMs = std::min(waitMs, static_cast<int>(left.count()) + 1);
            }
        }
        for (auto& transfer : expired) {
            const std::string error =
                "timed out: no data for " + std::to_string(transfer->request.timeoutMs) + " ms";
            finish(transfer, error);
            answerFailed(*transfer, error);
        }
        return expired.empty() ? waitMs : 0;
    }

    void shutDownTransfers() EXCLUDES(mutex_) {
        std::deque<std::shared_ptr<Transfer>> queued;
        bool answer = false;
        {
            fw::MutexLock lock(mutex_);
            queued.swap(queued_);
            answer = answerOnStop_;
        }
        std::vector<std::shared_ptr<Transfer>> active;
        for (auto& [id, transfer] : active_) active.push_back(transfer);
        for (auto& transfer : active) {
            std::shared_ptr<HttpResponseListener> listener = std::move(transfer->listener);
            finish(transfer, "the HTTP client was shut down");
            if (listener && answer) answerCancelled(std::move(listener));
        }
        for (auto& transfer : queued) {
            if (transfer->listener && answer) answerCancelled(std::move(transfer->listener));
        }
        CURLM* multi = nullptr;
        {
            fw::MutexLock lock(mutex_);
            multi = multi_;
            multi_ = nullptr;
        }
        curl_multi_cleanup(multi);
        deliver();
    }

    // --- answers: each moves the listener out, so a request gets one ---

    // Callbacks decided on the worker are handed over at the end of its
    // round, together with the readers' wake-ups, so that woken listener
    // threads do not interrupt the round; elsewhere they go at once.
    void dispatch(std::function<void()> task) {
        if (t_onWorker) {
            outbox_.push_back(std::move(task));
        } else {
            listeners_.post(std::move(task));
        }
    }

    void deliver() {
        for (auto& task : outbox_) listeners_.post(std::move(task));
        outbox_.clear();
        wakeReaders();
    }

    void answerResponse(Transfer& t) {
        std::shared_ptr<HttpResponseListener> listener = std::move(t.listener);
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        t.status = static_cast<int>(status);
        t.headers = std::move(t.headersSoFar);
        t.responseGiven = true;
        auto transfer = active_.at(t.id);
        dispatch([transfer, listener = std::move(listener)] {
            {
                Response response(*transfer);
                try {
                    listener->handleHttpResponse(response);
                } catch (const std::exception& e) {
                    Log::error(TAG, std::string("a response listener threw: ") + e.what());
                } catch (...) {
                    Log::error(TAG, "a response listener threw");
                }
            }
            transfer->client->responseClosed(*transfer);
        });
    }

    void answerFailed(Transfer& t, const std::string& error) {
        std::shared_ptr<HttpResponseListener> listener = std::move(t.listener);
        if (!listener) return;
        dispatch([listener = std::move(listener), error] {
            try {
                listener->failed(error);
            } catch (...) {
                Log::error(TAG, "a response listener threw");
            }
        });
    }

    void answerCancelled(std::shared_ptr<HttpResponseListener> listener) {
        if (!listener) return;
        dispatch([listener = std::move(listener)] {
            try {
                listener->cancelled();
            } catch (...) {
                Log::error(TAG, "a response listener threw");
            }
        });
    }

    std::thread worker_;
    ListenerThreads listeners_;

    fw::Mutex mutex_;
    // Written under mutex_ by the worker, which alone reads it without.
    CURLM* multi_ = nullptr;
    // When the last body bytes of any transfer arrived (worker thread only).
    Clock::time_point lastData_{};
    // When checkTimeouts() last looked at every transfer (worker thread only).
    Clock::time_point lastTimeoutCheck_{};
    std::optional<Clock::time_point> idleSince_;  // worker only: since when nothing was going on
    std::uint64_t multiGeneration_ GUARDED_BY(mutex_) = 0;
    const std::size_t maxActive_;
    // Running and still read (active_ and reading_), as the worker last counted.
    std::atomic<std::size_t> running_{0};
    std::deque<std::shared_ptr<Transfer>> queued_ GUARDED_BY(mutex_);
    std::vector<HttpRequestId> cancels_ GUARDED_BY(mutex_);
    std::vector<HttpRequestId> resumes_ GUARDED_BY(mutex_);
    std::vector<HttpRequestId> aborts_ GUARDED_BY(mutex_);
    std::vector<HttpRequestId> closed_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool answerOnStop_ GUARDED_BY(mutex_) = false;
    // A wake-up was sent that the worker has not answered yet.
    bool wakePending_ GUARDED_BY(mutex_) = false;

    // Worker thread only.
    std::unordered_map<HttpRequestId, std::shared_ptr<Transfer>> active_;
    // Ended transfers whose listeners are still reading their bodies.
    std::unordered_set<HttpRequestId> reading_;
    // Callbacks waiting for the end of the round.
    std::vector<std::function<void()>> outbox_;
    // Transfers whose readers have new data this round.
    std::vector<std::shared_ptr<Transfer>> toWake_;
};

ResponseStream::ResponseStream(Transfer& transfer) : transfer_(transfer) {}

long ResponseStream::read(char* buffer, std::size_t n) {
    return readInPlace(
        n, [buffer](const char* data, std::size_t size) { std::memcpy(buffer, data, size); });
}

long ResponseStream::readInPlace(std::size_t n,
                                 const std::function<void(const char*, std::size_t)>& take) {
    if (n == 0) return 0;
    Transfer& t = transfer_;
    const char* data = nullptr;
    std::size_t count = 0;
    {
        fw::MutexLock lock(t.mutex);
        t.dataReady.wait(lock, [&]() REQUIRES(t.mutex) { return t.body.size() > 0 || t.done; });
        if (t.body.size() == 0) {
            if (t.error.empty()) return 0;
            failed_ = true;
            return -1;
        }
        std::tie(data, count) = t.body.front(n);
    }
    // Outside the lock: the worker goes on filling the rest of the ring
    // meanwhile, and only this thread releases or consumes it.
    take(data, count);
    fw::MutexLock lock(t.mutex);
    t.body.consume(count);
    if (t.paused && !t.resumeRequested &&
        t.body.room() >= std::min(RESUME_ROOM, t.body.capacity() / 2)) {
        t.resumeRequested = true;
        lock.unlock();
        t.client->requestResume(t.id);
    }
    return static_cast<long>(count);
}

// ---------------------------------------------------------------------------
// The process-wide client: LANES clients, each with its own worker thread
// and connections, started on first use and stopped at exit. A request goes
// to the first lane with a free slot, so that requests one after another
// share a connection; when every lane is full, to the one with the least to
// do. One worker thread decrypting and parsing a fast download was the limit
// on two cores; a second lane lets another core take half of it.

constexpr std::size_t LANES = 2;
fw::Mutex g_clientMutex;
std::array<Client*, LANES> g_lanes GUARDED_BY(g_clientMutex) = {};
std::atomic<HttpRequestId> g_nextId{1};

void stopLanes(bool answer) {
    std::array<Client*, LANES> lanes = {};
    {
        fw::MutexLock lock(g_clientMutex);
        std::swap(lanes, g_lanes);
    }
    for (Client* lane : lanes) {
        if (lane != nullptr) lane->stop(answer);
    }
    for (Client* lane : lanes) delete lane;
}

void stopAtExit() {
    stopLanes(false);
}

Client& laneLocked() REQUIRES(g_clientMutex) {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        std::atexit(&stopAtExit);
    });
    constexpr std::size_t perLane = static_cast<std::size_t>(Net::MAX_ACTIVE_TRANSFERS) / LANES;
    std::size_t best = 0;
    std::size_t bestLoad = SIZE_MAX;
    for (std::size_t i = 0; i < LANES; ++i) {
        const std::size_t load = g_lanes[i] != nullptr ? g_lanes[i]->load() : 0;
        if (load < bestLoad) {
            best = i;
            bestLoad = load;
        }
        if (load < perLane) break;  // a free slot: taken at once
    }
    if (g_lanes[best] == nullptr) g_lanes[best] = new Client(perLane);
    return *g_lanes[best];
}

}  // namespace

long HttpInputStream::readInPlace(std::size_t n,
                                  const std::function<void(const char*, std::size_t)>& take) {
    char buffer[64 * 1024];
    const long count = read(buffer, std::min(n, sizeof buffer));
    if (count > 0) take(buffer, static_cast<std::size_t>(count));
    return count;
}

HttpRequestId Net::sendHttpRequest(HttpRequest request,
                                   std::shared_ptr<HttpResponseListener> listener) {
    if (!listener) return 0;
    const HttpRequestId id = g_nextId.fetch_add(1, std::memory_order_relaxed);
    fw::MutexLock lock(g_clientMutex);
    laneLocked().send(id, std::move(request), std::move(listener));
    return id;
}

void Net::cancelHttpRequest(HttpRequestId id) {
    // The lane that has it acts; the others find nothing to cancel.
    fw::MutexLock lock(g_clientMutex);
    for (Client* lane : g_lanes) {
        if (lane != nullptr) lane->cancel(id);
    }
}

void Net::setExtraCaFile(const std::string& path) {
    fw::MutexLock lock(g_caMutex);
    setCaSettingLocked(path);
}

std::jthread Net::prepare() {
    return std::jthread([] {
        {
            fw::MutexLock lock(g_clientMutex);
            laneLocked();
        }
        currentCaSetting();
        systemCasByFolder();
        if (SSL_CTX* warm = SSL_CTX_new(TLS_client_method())) SSL_CTX_free(warm);
    });
}

void Net::shutdown() {
    stopLanes(true);
}

}  // namespace fw
