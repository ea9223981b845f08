// The framework's HTTP client: asynchronous requests with listeners.
//
// Net::sendHttpRequest() queues a request and returns at once with its id.
// The transfers run on two lanes, each a worker thread that drives libcurl
// with connections of its own; up to Net::MAX_ACTIVE_TRANSFERS requests are
// in progress at a time, half on each lane (a request counts until its
// listener's callback has returned; more wait, in submission order within
// a lane). A request takes the first lane with a free slot, so requests one
// after another share a connection, and a busy client spreads its load over
// both. Connections are kept and reused, and a lane's HTTP/2 streams share
// one connection when the server offers it. TLS is verified against the system's
// CAs plus an optional extra CA file (Net::setExtraCaFile; by default the
// "caFile" deployment setting, resolved against the asset folder), host names
// included.
//
// Threading contract:
// - Net's functions may be called from any thread, listener callbacks
//   included.
// - Every request gets exactly one of handleHttpResponse, failed or
//   cancelled. They run on the client's listener threads, never on the render
//   thread nor on a worker thread; callbacks of different requests may run
//   at the same time on different listener threads, so a listener shared by
//   several requests must be thread safe.
// - handleHttpResponse runs once the final status is known (after any
//   followed redirect) and the first body byte, or the end of an empty body,
//   has arrived; the rest of the body may still be arriving. A transfer that
//   fails before any body byte gets failed() instead. The
//   HttpResponse and its stream are valid only during that call: read what is
//   needed before returning; whatever is left unread is dropped and the
//   transfer stopped.
// - A body is held in a bounded buffer per transfer; the transfer pauses while
//   the buffer is full and resumes as the listener reads, so a body read as a
//   stream is never whole in memory.
// - Cancelling a request whose listener has not been called yet gives
//   cancelled(). Once handleHttpResponse runs, cancelling makes its stream
//   fail (read() returns -1) instead; the listener gets no second callback.
// - The time-out bounds connecting and each wait for data, not the whole
//   transfer: a request fails when neither it nor any other request on
//   its lane received a byte for timeoutMs (on a slow link that many requests
//   share, one that waits its turn has not stalled). 0: no time-out.
// - At process exit the client stops: requests still queued or running are
//   dropped without callbacks and the listener threads are joined. A listener
//   must therefore return once its stream fails. Net::shutdown() stops it
//   earlier and gives cancelled() to listeners that were not called yet;
//   it must not be called from a listener callback.
// - A listener that throws is logged (tag "Http") and gets no other callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fw {

using HttpRequestId = std::uint64_t;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // For GET (and HEAD), appended to the URL as "?" + content when not
    // empty; for other methods, the request body.
    std::string content;
    int timeoutMs = 0;
    bool followRedirects = true;
    // Offers every content coding libcurl can decode (gzip, deflate, ...);
    // the listener always reads the decoded body. A request with a "Range"
    // header asks for the identity coding whatever this says, since byte
    // ranges of a coded body do not fit the decoded file.
    bool acceptCompressed = true;
};

// The body of a response, read in pieces. Valid during handleHttpResponse.
class HttpInputStream {
  public:
    virtual ~HttpInputStream() = default;
    // Copies up to `n` bytes into `buffer`, waiting for data when none has
    // arrived yet. Returns the count, 0 at the end of the body, or -1 when
    // the transfer failed (cut off, timed out, cancelled); error() tells why.
    virtual long read(char* buffer, std::size_t n) = 0;
    // As read(), but hands up to `n` of the bytes that have arrived to
    // `take` where they lie instead of copying them out (it may be fewer
    // than have arrived). `take` must not keep the pointer. The default
    // reads into a buffer of its own.
    virtual long readInPlace(std::size_t n,
                             const std::function<void(const char* data, std::size_t size)>& take);
    // Why read() returned -1; empty otherwise.
    virtual std::string error() const = 0;
};

class HttpResponse {
  public:
    virtual ~HttpResponse() = default;
    // The final status code (after followed redirects).
    virtual int getStatus() const = 0;
    // The value of a header of the final response (name compared without
    // regard to case); empty when absent.
    virtual std::string getHeader(const std::string& name) const = 0;
    // Reads the rest of the body into one text. A transfer failure gives the
    // part read so far and sets error().
    virtual std::string getResultAsString() = 0;
    virtual HttpInputStream& getResultAsStream() = 0;
    // The transfer failure met while reading the body; empty otherwise.
    virtual std::string error() const = 0;
};

class HttpResponseListener {
  public:
    virtual ~HttpResponseListener() = default;
    virtual void handleHttpResponse(HttpResponse& response) = 0;
    virtual void failed(const std::string& error) = 0;
    virtual void cancelled() = 0;
};

class Net {
  public:
    static constexpr int MAX_ACTIVE_TRANSFERS = 16;

    // Queues the request and returns at once. The listener is kept until its
    // callback has returned. A null listener is refused (returns 0).
    static HttpRequestId sendHttpRequest(HttpRequest request,
                                         std::shared_ptr<HttpResponseListener> listener);
    // Cancels a queued or running request; unknown or finished ids are
    // ignored.
    static void cancelHttpRequest(HttpRequestId id);
    // Trusts the certificates of this PEM file beside the system's CAs, for
    // requests sent from now on ("" trusts only the system's). Connections
    // opened under the previous setting are not reused.
    static void setExtraCaFile(const std::string& path);
    // Readies the client for the first request, on a thread of its own and
    // without sending anything: libcurl and OpenSSL set up (OpenSSL gathers
    // its TLS ciphers and digests for the first context it makes), the
    // extra CA file read, a worker started. An application calls it first
    // thing, so that this overlaps its own start instead of delaying its
    // first request; a request sent meanwhile waits for it. The returned
    // thread must be kept until the client may be stopped.
    [[nodiscard]] static std::jthread prepare();
    // Cancels everything (listeners not yet called get cancelled()), waits
    // for running callbacks and stops the threads. A later request starts
    // the client again.
    static void shutdown();
};

}  // namespace fw
