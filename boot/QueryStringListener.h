// The listener of the query-string request that state LOAD_CONFIG sends.
//
// Every end of the request is posted as a QueryText result: an answer with
// status 200 carries its body, which the loading screen takes as the new
// randomQueryString; then, whatever the status, the screen runs getConfig(),
// which starts the download of the server's shell file list. A failed or
// cancelled request goes on the same way as an answer other than 200 (the
// previous query text stays), so the boot never waits in LOAD_CONFIG for an
// answer that will not come. All of it happens on the render thread, and
// only while the pass that sent the request is current.
//
// Threads: create() from any thread; the callbacks run on the HTTP client's
// listener threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/net/Http.h"

class BootSession;

class QueryStringListener : public fw::HttpResponseListener,
                            public std::enable_shared_from_this<QueryStringListener> {
public:
    // Sends `request` (FileHandler::GetQueryStringUrl) with a new listener.
    static std::shared_ptr<QueryStringListener> create(fw::HttpRequest request,
                                                       std::shared_ptr<BootSession> session,
                                                       std::uint64_t pass);

    void handleHttpResponse(fw::HttpResponse& response) override;
    void failed(const std::string& error) override;
    void cancelled() override;

private:
    QueryStringListener(std::shared_ptr<BootSession> session, std::uint64_t pass)
        : session_(std::move(session)), pass_(pass) {}

    // Posts the result with the new query text, if any.
    void proceed(std::optional<std::string> query);

    const std::shared_ptr<BootSession> session_;
    const std::uint64_t pass_;
};
