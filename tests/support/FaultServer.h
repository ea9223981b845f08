// A tiny plain-HTTP server on loopback for faults that nginx cannot make.
//
// It listens on a free port of 127.0.0.1 and handles every connection on a
// thread of its own with a behaviour chosen at construction:
//
//   FaultServer::cutOff(headers, body, sent)  answers `headers` + the first
//       `sent` bytes of `body`, then closes: a body cut off mid-way when the
//       headers promise more (Content-Length).
//   FaultServer::silent()  accepts, reads the request and never answers
//       (holds the connection until stop()).
//   FaultServer::reply(text)  sends `text` as the whole answer, then closes.
//   FaultServer(handler)  anything else: the handler gets the socket and the
//       request head; it must return promptly once stopping() is true.
//
// URLs: url(path) = "http://127.0.0.1:PORT/" + path. stop() (also the
// destructor) closes the listener and every connection and joins the
// threads. Thread safe.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krtest {

class FaultServer {
public:
    // Called on the connection's thread with the socket and the request head
    // (up to the blank line). The server closes the socket afterwards.
    using Handler = std::function<void(FaultServer& server, int socket, const std::string& request)>;

    explicit FaultServer(Handler handler);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    static Handler cutOff(std::string headers, std::string body, std::size_t sent);
    static Handler silent();
    static Handler reply(std::string text);

    // The answer headers of a 200 with a body of `length` bytes.
    static std::string okHeaders(std::size_t length);

    int port() const { return port_; }
    std::string url(const std::string& path = "") const;
    // Connections accepted so far.
    int connections() const { return connections_.load(); }
    bool stopping() const { return stopping_.load(); }
    // Sends all of `data`; false when the peer is gone.
    static bool sendAll(int socket, const std::string& data);
    // Waits (bounded by stop()) until the server stops.
    void waitForStop();

    void stop();

private:
    void acceptLoop();
    void serve(int socket);

    Handler handler_;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;  // guarded by mutex_
    std::vector<int> sockets_;          // guarded by mutex_
};

}  // namespace krtest
