// The game-server client that the launcher offers to the loaded modules.
//
// A module creates a Communicator, connects it to a game server with
// connectServer(), sends request records with serializerSend() and takes the
// received commands with fetchPacketBody() (for instance once per frame,
// until it returns absent), mapping each onto a record with
// parsePacketBody(). The module owns the client; ShellInfo has a slot through
// which modules share one.
//
// A connected client owns one TCP socket and two threads:
// - the send thread wakes every 10 ms, takes at most one frame off the
//   outgoing queue and writes it (header and body in one write), so about
//   100 frames per second. It writes with the queue's lock released, so no
//   caller ever waits for the network. A write that the server takes no
//   byte of for the write time-out (DEFAULT_WRITE_TIMEOUT_MS, setWriteTimeout)
//   declares the connection down: "Packet Send Exception: Write timed out",
//   an error line, `running` and `isConnect` cleared, the socket closed (so
//   the receive thread ends too) and connectionFailure() set. Other failed
//   writes clear `running` and `isConnect` and end the send thread the same
//   way, without closing the socket. Frames still queued stay queued.
// - the receive thread blocks reading frames (BaseModel/PacketFrameReader.h,
//   bodies up to 16 MiB), decrypts encrypted ones, turns each body into the
//   command text "<cmd> <json>" and appends it to the incoming queue. Only a
//   body that arrived whole is queued: a connection that ends inside a body
//   ends the thread with a failure and the partial frame is dropped.
// Requests are encrypted while `isEncrypted` is set, which the receive thread
// sets from the flag of every frame it reads: the client answers in the mode
// of the last frame it received. The keys are the deployment settings of
// util/KRCryptoHelper.h; when they are missing or do not decode to 16 bytes,
// connectServer() says so in an error line (never with a key), the first
// encrypted frame ends the receive thread and connectionFailure() tells why.
//
// The outgoing queue is bounded, in frames and in bytes (the frame being
// written counts until it is out): DEFAULT_MAX_QUEUED_FRAMES and
// DEFAULT_MAX_QUEUED_BYTES, or setOutgoingQueueLimits(). A request beyond the
// bound is refused: serializerSend() returns a Network failure and queues
// nothing (logged once, and again only after the queue has drained to half
// its bound). This happens when the server stops reading, or when requests
// come faster than the send thread's 100 frames per second.
//
// Watching the connection: isConnect is 0 once a write or a read failed;
// isReceiveThreadAlive() and isSendThreadAlive() show which thread still runs
// (the receive thread also ends quietly, with isConnect still 1, when the
// server closes the connection between frames); connectionFailure() is the
// reason of the first failure since connectServer().
//
// Threads and locks:
// - connectServer() blocks up to the 3000 ms connect time-out (after name
//   resolution); run it on a worker thread and poll checkIsConnnectedFlag()
//   from the render thread if needed. Calls of connectServer() are taken one
//   at a time. On a client that is still connected it first closes the
//   earlier connection and waits for its threads (frames still queued are
//   sent on the new connection).
// - serializerSend() may be called from any thread and never waits for the
//   network; fetchPacketBody() by one consuming thread at a time.
// - Three locks, none held together with another: connectObject (the
//   connection state), testObject (the incoming queue) and testObject02 (the
//   outgoing queue, held only to add or take a frame, never during a write).
//   Header building takes a class-wide lock of its own, only for the 12
//   bytes; private locks guard the socket and connectionFailure(), each held
//   alone.
// - `running`, `isConnect`, `isEncrypted` and `isConnected` are atomics.
// - The destructor closes the connection and joins both threads; a write in
//   progress fails at once.
//
// Failures never end the process: they are written to the log at error level
// (never with a key, a token or a body) and show in the state values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "BaseModel/KRLIBNetPacket.h"
#include "framework/core/Result.h"
#include "framework/core/ThreadAnnotations.h"
#include "framework/net/Socket.h"
#include "network/CommandInfo.h"
#include "util/RecordCodec.h"

class Communicator {
public:
    static constexpr int STATE_IS_CONNECTING = 0;
    static constexpr int STATE_IS_SUCCESS = 1;
    static constexpr int STATE_IS_FAILED = 2;
    static constexpr int CONNECTION_TIMEOUT = 3000;
    static constexpr int SEND_INTERVAL_MS = 10;
    // About 2 s of sending at the send thread's pace, far above what a module
    // sends in a burst; 200 requests of 2 KB take 400 KB.
    static constexpr std::size_t DEFAULT_MAX_QUEUED_FRAMES = 200;
    static constexpr std::size_t DEFAULT_MAX_QUEUED_BYTES = 1024 * 1024;
    static constexpr int DEFAULT_WRITE_TIMEOUT_MS = 10000;

    // The connection state, one value for all clients: set to
    // STATE_IS_CONNECTING by every new client and to the outcome at the end of
    // every connectServer(). Read it with checkIsConnnectedFlag().
    static inline std::atomic<int> isConnectedState{STATE_IS_CONNECTING};

    // The connection, replaced only by connectServer(). Read it on the thread
    // that connects.
    std::shared_ptr<fw::Socket> socketClient;
    fw::SocketHints socketHintsClient;
    // Whether the socket reported itself connected right after connectServer()
    // opened it; never cleared.
    std::atomic<bool> isConnected{false};
    // 1 while the connection is taken to be up; 0 after a failed write or read
    // (a write time-out, a frame cut short and a body that cannot be
    // decrypted included).
    std::atomic<std::int8_t> isConnect{0};
    // The send thread runs while set; cleared by a failed write. A module may
    // clear it to stop the send thread; connectServer() sets it again.
    std::atomic<bool> running{true};
    // Whether requests are encrypted; set from every received header.
    std::atomic<bool> isEncrypted{false};

    // The outgoing queue. Add to it only through serializerSend(), which
    // keeps it within its bound.
    std::deque<std::vector<std::uint8_t>> outputByteArrayToSend GUARDED_BY(testObject02);
    std::vector<std::uint8_t> outputHeaderByteArray GUARDED_BY(testObject02);
    std::vector<std::uint8_t> outputBodyByteArray GUARDED_BY(testObject02);
    std::deque<KRLIBNetPacket> packetArrayList GUARDED_BY(testObject);

    // Receive thread only.
    fw::InputStream* inputstream = nullptr;
    std::vector<std::uint8_t> packetBody;
    KRLIBNetPacket tempPacketStore;

    fw::Mutex connectObject;
    fw::Mutex testObject;
    fw::Mutex testObject02;

    // Kept for the modules; the client never reads or changes them.
    std::string authResponseInfoReq;
    std::atomic<bool> isNewGameResponseResultOK{false};
    std::atomic<bool> isDealGameResponseResultOK{false};
    std::atomic<bool> isOutcomeResponseResultOK{false};
    std::atomic<bool> isBalanceResponseResultOK{false};

    Communicator();
    ~Communicator();
    Communicator(const Communicator&) = delete;
    Communicator& operator=(const Communicator&) = delete;

    // Connects to `ip` (a host name or address) and starts the receive and
    // send threads. Reports nothing: the outcome is isConnectedState. A
    // failed attempt starts no thread and logs nothing.
    void connectServer(const std::string& ip, int port) EXCLUDES(connectCallMutex_);
    int checkIsConnnectedFlag() EXCLUDES(connectObject);
    bool getConnected() const;
    // Closes the socket if it is connected. Nothing else changes: the
    // receive thread's pending read fails ("Received Packet Exception"), the
    // send thread keeps waking until a write fails.
    void disconnectServer() EXCLUDES(socketMutex_);
    void setAuthResponseInfoReq(std::string _authResponseInfoReq);

    // The 12-byte header for a body of `bodySize` bytes.
    static std::vector<std::uint8_t> generateHeader(std::int32_t bodySize, bool isEncrypted);
    static std::vector<std::uint8_t> generateHeader(std::int32_t bodySize);
    // A copy of `bytes` without their trailing zero bytes.
    std::vector<std::uint8_t> trim(std::span<const std::uint8_t> bytes) const;

    // Queues `_obj` as a request: its JSON text (util/RecordCodec.h),
    // encrypted when `isEncrypted` is set. Returns at once, without waiting
    // for the network; the send thread writes it. Nothing is queued, and the
    // failure is returned, when the body cannot be made (logged) or when the
    // outgoing queue is at its bound (kind Network; logged once per episode).
    template <typename T>
    fw::Status serializerSend(const T& _obj) {
        auto text = recordCodec<T>().write(&_obj);
        if (!text) return reportFailure("serializerSend", text.status());
        return queueRequest(*text);
    }

    // The oldest received command, absent when none is queued: the number
    // before the text's first space, and the text after it without its
    // trailing spaces (only spaces: a trailing line break stays). A queued text
    // that does not start with a decimal 32-bit integer gives a failure and is
    // removed, so it never blocks the commands behind it.
    fw::Result<std::optional<CommandInfo>> fetchPacketBody() EXCLUDES(testObject);

    // A new record of the type of `_obj` read from `jsonString`; `_obj` only
    // names the type. A failure is logged and returned.
    template <typename T>
    static fw::Result<T> parsePacketBody(const T& _obj, const std::string& jsonString) {
        T record{};
        if (fw::Status status = recordCodec<T>().read(jsonString, &record); !status) {
            return reportFailure("parsePacketBody", status);
        }
        return record;
    }

    // Whether the threads of the last connection are still running.
    bool isReceiveThreadAlive() const { return receiveThreadAlive_.load(); }
    bool isSendThreadAlive() const { return sendThreadAlive_.load(); }

    // Why the connection was declared down: the first failure since the last
    // connectServer() that opened a socket (a write time-out, a failed write
    // or read, a frame cut short, a body that cannot be decrypted); ok while
    // there is none. Any thread.
    fw::Status connectionFailure() const EXCLUDES(failureMutex_);

    // Bounds of the outgoing queue, in frames and in bytes (both > 0; a zero
    // changes nothing). They apply to the next request; frames already
    // queued stay. Any thread.
    void setOutgoingQueueLimits(std::size_t maxFrames, std::size_t maxBytes) EXCLUDES(testObject02);
    // The frames waiting to be written, the one being written included, and
    // their bytes (headers included).
    std::size_t queuedFrames() EXCLUDES(testObject02);
    std::size_t queuedBytes() EXCLUDES(testObject02);

    // How long a write may go without the server taking a byte before the
    // connection is declared down (milliseconds, > 0; other values change
    // nothing); for the connections that connectServer() opens from now on.
    void setWriteTimeout(int milliseconds);
    int writeTimeout() const { return writeTimeoutMs_.load(); }

  private:
    // Logs a failure of `operation` and returns it.
    static fw::Status reportFailure(const char* operation, fw::Status failure);
    fw::Status queueRequest(const std::string& jsonText) EXCLUDES(testObject02);
    // The failure for a frame of `frameSize` bytes that would go beyond the
    // bound; ok when it fits.
    fw::Status checkRoomLocked(std::size_t frameSize) const REQUIRES(testObject02);
    std::size_t queuedFramesLocked() const REQUIRES(testObject02);
    std::size_t queuedBytesLocked() const REQUIRES(testObject02);
    void threadSendPacket(std::shared_ptr<fw::Socket> socket, int writeTimeoutMs)
        EXCLUDES(testObject02);
    // Declares the connection down after a failed write.
    void sendFailed(fw::Socket& socket, const fw::Status& failure, int writeTimeoutMs);
    void threadReceivePacket(std::shared_ptr<fw::Socket> socket) EXCLUDES(testObject);
    fw::Status packFullPacket() EXCLUDES(testObject);
    void receiveFailed(const fw::Status& failure);
    // Keeps `failure` as connectionFailure() unless an earlier one is kept.
    void recordFailure(const fw::Status& failure) EXCLUDES(failureMutex_);
    // Closes the current connection and joins its threads.
    void stopThreads() REQUIRES(connectCallMutex_) EXCLUDES(socketMutex_);
    static fw::SocketHints makeSocketHints();

    fw::Mutex connectCallMutex_;  // one connectServer() (or destruction) at a time
    fw::Mutex socketMutex_;       // guards socketClient; held only to copy or swap it
    std::thread receiveThread_ GUARDED_BY(connectCallMutex_);
    std::thread sendThread_ GUARDED_BY(connectCallMutex_);
    // Set while connectServer() or the destructor closes a connection, so its
    // threads end quietly.
    std::atomic<bool> stopThreads_{false};
    std::atomic<bool> receiveThreadAlive_{false};
    std::atomic<bool> sendThreadAlive_{false};

    std::size_t maxQueuedFrames_ GUARDED_BY(testObject02) = DEFAULT_MAX_QUEUED_FRAMES;
    std::size_t maxQueuedBytes_ GUARDED_BY(testObject02) = DEFAULT_MAX_QUEUED_BYTES;
    // The size of the frame that the send thread is writing; absent between
    // writes.
    std::optional<std::size_t> writingFrameBytes_ GUARDED_BY(testObject02);
    // Set by the first refused request, cleared by a request accepted once the
    // queue has drained to half its bound.
    bool queueFullReported_ GUARDED_BY(testObject02) = false;
    std::atomic<int> writeTimeoutMs_{DEFAULT_WRITE_TIMEOUT_MS};

    mutable fw::Mutex failureMutex_;  // guards connectionFailure_
    fw::Status connectionFailure_ GUARDED_BY(failureMutex_) = fw::Status::ok();
};
