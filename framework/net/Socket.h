// A client TCP socket with blocking input and output streams.
//
// Socket::connect() resolves the host, connects within the hints' connect
// time-out and applies the other hints. The streams block: read() returns as
// soon as some bytes have arrived (a partial read), write() returns once every
// byte has been handed to the system, or fails when the system took no byte
// for the hints' write time-out.
//
// isConnected() is true from a successful connect until dispose(); it does
// not notice the peer closing its side (a read then returns end of stream).
//
// Threads: one thread may read while another writes and a third disposes.
// dispose() shuts the connection down before closing it, so a read or write
// blocked in another thread returns at once and fails with "Socket closed";
// the descriptor itself is released only when no call is using it any more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "framework/core/Result.h"
#include "framework/core/ThreadAnnotations.h"

namespace fw {

// Settings of a client socket. Sizes and times <= 0 leave the system's value.
struct SocketHints {
    // Milliseconds allowed for the TCP handshake once the name is resolved.
    int connectTimeout = 5000;
    // Relative weights of connection time, latency and bandwidth. Linux has no
    // equivalent: accepted and ignored.
    int performancePrefConnectionTime = 0;
    int performancePrefLatency = 1;
    int performancePrefBandwidth = 0;
    // IP_TOS (IPv4) or IPV6_TCLASS (IPv6).
    int trafficClass = 0x14;
    bool keepAlive = true;
    bool tcpNoDelay = true;
    // SO_SNDBUF / SO_RCVBUF in bytes, set before connecting. Linux reports
    // twice the value through getsockopt (it counts its bookkeeping).
    int sendBufferSize = 4096;
    int receiveBufferSize = 4096;
    // SO_LINGER: when on, close() waits up to lingerDuration seconds for
    // unsent data.
    bool linger = false;
    int lingerDuration = 0;
    // Read time-out in milliseconds (SO_RCVTIMEO); 0: reads wait for ever.
    int socketTimeout = 0;
    // Write time-out in milliseconds (SO_SNDTIMEO): a write fails with
    // "Write timed out" when the system takes no byte of it for this long (a
    // peer that stops reading fills the buffers); 0: writes wait for ever.
    int writeTimeout = 0;
};

class InputStream {
  public:
    virtual ~InputStream() = default;
    // Reads up to buffer.size() bytes, blocking until at least one byte has
    // arrived. Returns the count, 0 at the end of the stream (or when
    // `buffer` is empty), or the failure.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

class OutputStream {
  public:
    virtual ~OutputStream() = default;
    // Writes every byte of `data`, blocking while the system's buffer is full
    // (when the stream has a write time-out, until no byte was taken for that
    // long).
    virtual Status write(std::span<const std::uint8_t> data) = 0;
};

class Socket {
  public:
    static Result<std::unique_ptr<Socket>> connect(const std::string& host, int port,
                                                   const SocketHints& hints);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    InputStream& getInputStream() { return input_; }
    OutputStream& getOutputStream() { return output_; }

    bool isConnected() const EXCLUDES(mutex_);
    // "address:port" of the peer.
    const std::string& getRemoteAddress() const { return remoteAddress_; }
    // The descriptor, for inspecting options; -1 once disposed.
    int nativeHandle() const EXCLUDES(mutex_);

    // Closes the connection. Safe to call more than once and from any thread.
    void dispose() EXCLUDES(mutex_);

  private:
    class Input : public InputStream {
      public:
        explicit Input(Socket& socket) : socket_(socket) {}
        Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

      private:
        Socket& socket_;
    };
    class Output : public OutputStream {
      public:
        explicit Output(Socket& socket) : socket_(socket) {}
        Status write(std::span<const std::uint8_t> data) override;

      private:
        Socket& socket_;
    };

    Socket(int fd, std::string remoteAddress);
    // Registers a call on the descriptor; -1 when disposed.
    int beginCall() EXCLUDES(mutex_);
    // Ends it, closing the descriptor when it was the last call after dispose().
    void endCall() EXCLUDES(mutex_);

    Input input_{*this};
    Output output_{*this};
    const std::string remoteAddress_;
    mutable fw::Mutex mutex_;
    int fd_ GUARDED_BY(mutex_);
    bool disposed_ GUARDED_BY(mutex_) = false;
    int activeCalls_ GUARDED_BY(mutex_) = 0;
};

}  // namespace fw
