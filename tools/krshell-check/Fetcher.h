// Requests through the launcher's HTTP client (fw::Net), waited for: one at a
// time, or many in parallel with a bound.
//
// Each request is the launcher's GET. What is kept of the answer depends on
// the mode:
//   Text    the whole body (the version, the query text, the list);
//   Status  only the status: the request goes out as HEAD first, and an
//           answer other than 200 is asked again as the GET itself, whose
//           status is the one reported (a server may answer HEAD
//           differently); the GET is dropped after its first body bytes;
//   Digest  the body's MD5, streamed, never whole in memory.
//
// Threads: call from one thread at a time (the HTTP client's listener threads
// do the reading); every function blocks until its answers are in. Every
// request ends by the client's time-outs, so every call returns.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "framework/net/Http.h"

enum class FetchMode { Text, Status, Digest };

struct Fetched {
    // Why no answer came (the client's text: libcurl's, with its detail);
    // empty when one did.
    std::string failure;
    int status = 0;
    // Text: the body of a 200 answer.
    std::string body;
    // Digest: the MD5 of a 200 answer's body, 32 lowercase hexadecimal digits.
    std::string digest;
    // Why the body of a 200 answer broke off; empty when it arrived whole.
    std::string bodyFailure;
};

class Fetcher {
  public:
    Fetcher() = delete;

    static Fetched fetch(fw::HttpRequest request, FetchMode mode);

    // Fetches request(0) .. request(count - 1), at most `parallel` at a time,
    // and returns the answers in the same order. request() is called on the
    // calling thread, just before its request is sent. `progress` is called
    // on the calling thread every few seconds with the number answered.
    static std::vector<Fetched> fetchAll(std::size_t count,
                                         const std::function<fw::HttpRequest(std::size_t)>& request,
                                         FetchMode mode, std::size_t parallel,
                                         const std::function<void(std::size_t)>& progress);
};
