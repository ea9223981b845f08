/*
 * Every network call here does nothing: a request fails at once through its listener and gets id
 * 0.
 */
#include "framework/Http.h"

namespace fw {

HttpRequestId Net::sendHttpRequest(HttpRequest, std::shared_ptr<HttpResponseListener> listener) {
    if (listener) listener->failed("not available yet");
    return 0;
}
void Net::cancelHttpRequest(HttpRequestId) {}
void Net::setExtraCaFile(std::string) {}
void Net::shutdown() {}

}  // namespace fw
