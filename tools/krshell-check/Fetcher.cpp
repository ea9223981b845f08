/*
 * Runs the checker's HTTP requests and waits for their outcomes. Fetcher::fetch sends one request
 * and blocks on a promise until its listener calls `done`. fetchAll keeps at most `parallel`
 * listeners in flight and waits on Batch's condition variable. Each `done` closure stores its
 * outcome at its own index. FetchListener turns the client's callbacks into one Fetched; in Status
 * mode it sends a HEAD first and falls back to a GET. Every closure holds a shared_ptr to the
 * Batch, so the state outlives any callback.
 */
#include "tools/krshell-check/Fetcher.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "framework/core/Crypto.h"
#include "framework/core/Text.h"
#include "framework/core/ThreadAnnotations.h"

namespace {

constexpr std::size_t READ_PIECE = 64 * 1024;
constexpr auto PROGRESS_EVERY = std::chrono::seconds(5);

// Streams a body through MD5 into fetched.digest, or says why it broke off.
void readDigest(fw::HttpInputStream& body, Fetched& fetched) {
    Md5Digest md5;
    if (fw::Status reset = md5.reset(); !reset) {
        fetched.bodyFailure = reset.message();
        return;
    }
    std::vector<char> buffer(READ_PIECE);
    for (;;) {
        const long n = body.read(buffer.data(), buffer.size());
        if (n < 0) {
            fetched.bodyFailure = body.error();
            return;
        }
        if (n == 0) break;
        if (fw::Status fed = md5.update(buffer.data(), static_cast<std::size_t>(n)); !fed) {
            fetched.bodyFailure = fed.message();
            return;
        }
    }
    fw::Result<std::vector<std::uint8_t>> bytes = md5.finish();
    if (!bytes) {
        fetched.bodyFailure = bytes.error();
        return;
    }
    fetched.digest = fw::toHex(*bytes);
}

// One fetch: its request (two for Status: HEAD, then the GET when the HEAD
// was not answered 200) and the one call of `done` with the outcome.
class FetchListener : public fw::HttpResponseListener,
                      public std::enable_shared_from_this<FetchListener> {
  public:
    using Done = std::function<void(Fetched)>;

    FetchListener(fw::HttpRequest request, FetchMode mode, Done done)
        : request_(std::move(request)), mode_(mode), done_(std::move(done)) {}

    // shared_from_this needs the listener to be owned by a shared_ptr already, which both callers
    // ensure with make_shared. asking_head_ is set before the HEAD is sent, so the HEAD's callback
    // always sees it.
    void start() {
        if (mode_ != FetchMode::Status) {
            fw::Net::sendHttpRequest(request_, shared_from_this());
            return;
        }
        asking_head_.store(true);
        fw::HttpRequest head = request_;
        head.method = "HEAD";
        fw::Net::sendHttpRequest(std::move(head), shared_from_this());
    }

    void handleHttpResponse(fw::HttpResponse& response) override {
        Fetched fetched;
        fetched.status = response.getStatus();
        // A HEAD answered with anything but 200 is replaced by a GET, and `done` waits for that
        // GET. A HEAD answered 200 goes on, and Status mode then reads nothing.
        if (askGetAfterHead(fetched.status == 200)) return;
        try {
            if (fetched.status == 200) read(response, fetched);
        } catch (const std::exception& error) {
            // An exception while reading becomes bodyFailure, so `done` is still called.
            fetched.bodyFailure = error.what();
        }
        done_(std::move(fetched));
    }

    void failed(const std::string& error) override {
        if (askGetAfterHead(false)) return;
        Fetched fetched;
        fetched.failure = error;
        done_(std::move(fetched));
    }

    void cancelled() override {
        if (askGetAfterHead(false)) return;
        Fetched fetched;
        fetched.failure = "cancelled";
        done_(std::move(fetched));
    }

  private:
    // After the HEAD of a Status fetch: true when the outcome was not 200
    // and the GET has been sent in its place, whose answer decides.
    bool askGetAfterHead(bool answeredOk) {
        // exchange(false) clears the flag, so the GET's own callback is final. For example, a HEAD
        // answered 405 sends the GET, and a 404 on that GET is what gets reported.
        if (!asking_head_.exchange(false) || answeredOk) return false;
        fw::Net::sendHttpRequest(request_, shared_from_this());
        return true;
    }

    void read(fw::HttpResponse& response, Fetched& fetched) const {
        switch (mode_) {
            case FetchMode::Text:
                fetched.body = response.getResultAsString();
                fetched.bodyFailure = response.error();
                return;
            case FetchMode::Digest:
                readDigest(response.getResultAsStream(), fetched);
                return;
            case FetchMode::Status:
                return;  // the rest of the body is dropped
        }
    }

    const fw::HttpRequest request_;
    const FetchMode mode_;
    const Done done_;
    // True from sending a Status fetch's HEAD to its callback.
    std::atomic<bool> asking_head_{false};
};

// The state of fetchAll(), shared with the listeners' callbacks.
struct Batch {
    using Clock = std::chrono::steady_clock;

    // Waits for a callback to change something, or until the next progress
    // report is due, and reports when it is.
    void awaitChange(fw::MutexLock& lock, const std::function<void(std::size_t)>& progress)
        REQUIRES(mutex) {
        // wait_until can return early on a notify or a spurious wake. Progress is reported only
        // once the deadline has passed, and the deadline then moves 5 seconds on. Callers loop on
        // their own condition.
        changed.wait_until(lock, nextProgress);
        if (Clock::now() < nextProgress) return;
        nextProgress = Clock::now() + PROGRESS_EVERY;
        progress(answered);
    }

    fw::Mutex mutex;
    fw::CondVar changed;
    std::size_t running GUARDED_BY(mutex) = 0;
    std::size_t answered GUARDED_BY(mutex) = 0;
    std::vector<Fetched> answers GUARDED_BY(mutex);
    Clock::time_point nextProgress GUARDED_BY(mutex) = Clock::now() + PROGRESS_EVERY;
};

}  // namespace

Fetched Fetcher::fetch(fw::HttpRequest request, FetchMode mode) {
    // The promise sits in a shared_ptr because std::function needs a copyable callable and
    // std::promise cannot be copied. get() blocks until `done` runs.
    auto promise = std::make_shared<std::promise<Fetched>>();
    std::future<Fetched> answer = promise->get_future();
    std::make_shared<FetchListener>(std::move(request), mode, [promise](Fetched fetched) {
        promise->set_value(std::move(fetched));
    })->start();
    return answer.get();
}

std::vector<Fetched> Fetcher::fetchAll(std::size_t count,
                                       const std::function<fw::HttpRequest(std::size_t)>& request,
                                       FetchMode mode, std::size_t parallel,
                                       const std::function<void(std::size_t)>& progress) {
    auto batch = std::make_shared<Batch>();
    // A limit of 0 would make the wait below never end, so it is raised to 1.
    if (parallel == 0) parallel = 1;
    {
        fw::MutexLock lock(batch->mutex);
        // The answers are sized up front so that each callback writes only its own slot.
        batch->answers.resize(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        {
            fw::MutexLock lock(batch->mutex);
            while (batch->running >= parallel) batch->awaitChange(lock, progress);
            // running is counted under the lock before the listener starts, so a fast callback's
            // decrement always follows this increment.
            ++batch->running;
        }
        auto done = [batch, i](Fetched fetched) {
            fw::MutexLock lock(batch->mutex);
            batch->answers[i] = std::move(fetched);
            --batch->running;
            ++batch->answered;
            batch->changed.notify_all();
        };
        // request(i) runs on this thread, outside the lock.
        std::make_shared<FetchListener>(request(i), mode, std::move(done))->start();
    }
    fw::MutexLock lock(batch->mutex);
    while (batch->answered < count) batch->awaitChange(lock, progress);
    return std::move(batch->answers);
}
