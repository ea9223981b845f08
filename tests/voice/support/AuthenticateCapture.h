// A voice server stand-in that only listens: it serves TLS on 127.0.0.1 (a
// free port) with a given certificate, takes one client, and keeps what the
// client's Authenticate message carried. For checks the real server cannot
// show (an empty password against an absent one, the exact token list).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace krtest {

struct CapturedAuthenticate {
    std::string username;
    std::optional<std::string> password;  // none: the field was absent
    std::vector<std::string> tokens;
    bool opus = false;
};

class AuthenticateCapture {
public:
    AuthenticateCapture() = default;
    ~AuthenticateCapture();
    AuthenticateCapture(const AuthenticateCapture&) = delete;
    AuthenticateCapture& operator=(const AuthenticateCapture&) = delete;

    // Listens with the PEM certificate and key; false when that fails.
    bool start(const std::string& certificateFile, const std::string& keyFile);
    std::uint16_t port() const { return port_; }

    // The first Authenticate of the client, once it arrived (bounded wait).
    std::optional<CapturedAuthenticate> waitForAuthenticate(std::chrono::milliseconds timeout);

private:
    void serve(void* context);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<CapturedAuthenticate> captured_;  // guarded by mutex_
};

}  // namespace krtest
