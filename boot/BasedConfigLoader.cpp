#include "boot/BasedConfigLoader.h"

#include "boot/RequestSettings.h"
#include "framework/core/Log.h"

namespace {

// A version answer is a short text; anything longer is cut in the log.
constexpr std::size_t kMaxLoggedBody = 256;

}  // namespace

std::shared_ptr<BasedConfigLoader> BasedConfigLoader::create(const std::string& url) {
    std::shared_ptr<BasedConfigLoader> loader(new BasedConfigLoader());
    loader->send(url);
    return loader;
}

void BasedConfigLoader::send(const std::string& url) {
    fw::HttpRequest request = RequestSettings::get(url);
    request.content = requestContent;
    fw::Log::debug("<><><><><>", "url: " + url);
    fw::Net::sendHttpRequest(std::move(request), shared_from_this());
}

void BasedConfigLoader::handleHttpResponse(fw::HttpResponse& response) {
    const int status = response.getStatus();
    if (status != 200) {
        responseStatusCode.store(status, std::memory_order_release);
        fw::Log::log("BasedConfigLoader", "Error ocurred. StatusCode: " + std::to_string(status));
        // The status code is the whole message, and it is logged above.
        fail(fw::Status::failure(fw::ErrorKind::Network, ""));
        return;
    }
    std::string body = response.getResultAsString();
    // A body cut off on the way is no answer: it could read as another
    // version.
    if (std::string error = response.error(); !error.empty()) {
        fail(fw::Status::failure(fw::ErrorKind::Network, error));
        return;
    }
    resultAsString = std::move(body);
    responseStatusCode.store(200, std::memory_order_release);
    fw::Log::log("BasedConfigLoader", "Success " + resultAsString.substr(0, kMaxLoggedBody));
}

void BasedConfigLoader::failed(const std::string& error) {
    fail(fw::Status::failure(fw::ErrorKind::Network, error));
}

void BasedConfigLoader::fail(const fw::Status& why) {
    fw::Log::log("BasedConfigLoader", "Error ocurred. Message: " + why.message());
}
