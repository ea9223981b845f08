// The version check's HTTP listener: one GET request to a version endpoint
// with the content "name=orbita_ios" (sent as the URL's query), whose answer
// the boot polls.
//
// create() builds the loader and sends its request: constructing it sends
// the request, and a loader serves that one request. The answer arrives on
// an HTTP listener thread: the body is stored in resultAsString before the
// status code is published (release), so a reader that sees 200 through
// getStatusCode() (acquire) also sees the body. A status other than 200 is
// stored and reported through fail(), as is a request that failed on the
// way (kind Network).
//
// Threads: create() and the getters from any thread; the callbacks run on
// the HTTP client's listener threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/Result.h"
#include "framework/net/Http.h"

class BasedConfigLoader : public fw::HttpResponseListener,
                          public std::enable_shared_from_this<BasedConfigLoader> {
public:
    // The brand and the default language that the launcher stores in its
    // preferences; the loader itself does not use them.
    static inline const std::string BRAND = "ORBITA";
    static inline const std::string DEFAULT_LANGUAGE = "EN";

    // A new loader whose request to `url` is already on its way.
    static std::shared_ptr<BasedConfigLoader> create(const std::string& url);

    // Sent as the GET request's content: the URL's query.
    const std::string requestContent = "name=orbita_ios";
    // 0 until an answer arrived; written last (release).
    std::atomic<std::int32_t> responseStatusCode{0};
    // The body of an answer with status 200; empty until then.
    std::string resultAsString;

    std::int32_t getStatusCode() const { return responseStatusCode.load(std::memory_order_acquire); }

    void handleHttpResponse(fw::HttpResponse& response) override;
    void failed(const std::string& error) override;
    void cancelled() override {}

protected:
    BasedConfigLoader() = default;
    // Builds the request (RequestSettings::get with requestContent) and
    // sends it with this loader as listener.
    void send(const std::string& url);
    // Logs the failure; derived loaders report it further.
    virtual void fail(const fw::Status& why);
};
