/*
 * Sends the query-string request and turns each way it can end into one QueryText post tagged with
 * the sending pass. handleHttpResponse(), failed() and cancelled() all end in proceed(). Only a
 * 200 answer with no error text carries its body.
 */
#include "boot/QueryStringListener.h"

#include "boot/BootResult.h"
#include "boot/BootSession.h"
#include "framework/core/Log.h"

std::shared_ptr<QueryStringListener> QueryStringListener::create(
    fw::HttpRequest request, std::shared_ptr<BootSession> session, std::uint64_t pass) {
    // The listener exists before the request is sent, so the HTTP client has it for every
    // callback.
    std::shared_ptr<QueryStringListener> listener(
        new QueryStringListener(std::move(session), pass));
    fw::Net::sendHttpRequest(std::move(request), listener);
    return listener;
}

void QueryStringListener::handleHttpResponse(fw::HttpResponse& response) {
    const int status = response.getStatus();
    fw::Log::debug("QueryStringListener", "StatusCode: " + std::to_string(status));
    if (status != 200) {
        proceed(std::nullopt);
        return;
    }
    std::string body = response.getResultAsString();
    // The body is read before error() is checked; a 200 answer with error text still counts as no
    // answer and keeps the old query text.
    if (std::string error = response.error(); !error.empty()) {
        fw::Log::log("QueryStringListener", "Error ocurred. Message: " + error);
        proceed(std::nullopt);
        return;
    }
    proceed(std::move(body));
}

void QueryStringListener::failed(const std::string& error) {
    fw::Log::log("QueryStringListener", "Error ocurred. Message: " + error);
    proceed(std::nullopt);
}

void QueryStringListener::cancelled() {
    fw::Log::log("QueryStringListener", "Cancelled");
    proceed(std::nullopt);
}

void QueryStringListener::proceed(std::optional<std::string> query) {
    BootResult ended(BootResult::Source::QueryText, pass_);
    ended.text = std::move(query);
    session_->post(std::move(ended));
}
