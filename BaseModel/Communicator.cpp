/*
 * Implements the game-server client. connectServer() opens a socket and starts a send thread and a
 * receive thread that share the client's queues and flags. serializerSend() goes through
 * queueRequest(), which builds the body, encrypts it when the last received frame was encrypted,
 * checks the bound and appends a header-plus-body frame that threadSendPacket() later pops and
 * writes. threadReceivePacket() reads frames, packFullPacket() turns each body into command text
 * on the incoming queue, and fetchPacketBody() splits the oldest entry into a command number and
 * JSON text. Failures on either thread go through recordFailure(), which keeps the first reason
 * until the next socket opens.
 */
#include "BaseModel/Communicator.h"

#include <chrono>
#include <string_view>
#include <system_error>

#include "BaseModel/PacketFrameReader.h"
#include "framework/core/Log.h"
#include "framework/core/ThreadAnnotations.h"
#include "util/KRCryptoHelper.h"
#include "util/KRJSONConverter.h"
#include "util/Utf8.h"

namespace {

// Builds headers one at a time across all clients.
fw::Mutex g_headerMutex;

// A command number: an optional sign, then decimal digits only, within 32 bits.
std::optional<std::int32_t> parseCommand(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    // An empty text or a lone sign has no digits and is refused.
    if (at == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        value = value * 10 + (text[at] - '0');
        // The cap of INT32_MAX + 1 lets "-2147483648" through and keeps the 64-bit accumulator
        // from overflowing on a long digit run. "2147483648" passes this check but is refused
        // below because it is not negative.
        if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Drops trailing spaces, and nothing else: a trailing line break or tab is
// part of the text.
std::string withoutTrailingSpaces(std::string text) {
    // When the text is empty or all spaces, find_last_not_of returns npos, and npos + 1 wraps to
    // 0, so everything is erased. For "ab  " the last non-space is at 1, so the text is cut from 2
    // and becomes "ab".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The message of fw::OutputStream::write() when the write time-out passed.
constexpr std::string_view WRITE_TIMED_OUT = "Write timed out";

}  // namespace

// isConnectedState is static, so constructing any client sets the value that every client reads
// back to connecting.
Communicator::Communicator() {
    fw::MutexLock lock(connectObject);
    isConnectedState = STATE_IS_CONNECTING;
}

// Held so that stopThreads() runs under the lock it requires, and not alongside a connectServer()
// on another thread. Clearing running first lets the send thread leave its loop.
Communicator::~Communicator() {
    fw::MutexLock call(connectCallMutex_);
    running = false;
    stopThreads();
}

// connectServer() applies the same hints to every connection and then sets writeTimeout on top,
// because that value is per client.
fw::SocketHints Communicator::makeSocketHints() {
    fw::SocketHints hints;
    hints.connectTimeout = CONNECTION_TIMEOUT;
    hints.performancePrefConnectionTime = 0;
    hints.performancePrefLatency = 1;
    hints.performancePrefBandwidth = 0;
    hints.trafficClass = 0x14;
    hints.keepAlive = true;
    hints.tcpNoDelay = true;
    hints.sendBufferSize = 4096;
    hints.receiveBufferSize = 4096;
    hints.linger = false;
    hints.lingerDuration = 0;
    hints.socketTimeout = 0;
    return hints;
}

void Communicator::setWriteTimeout(int milliseconds) {
    if (milliseconds > 0) writeTimeoutMs_ = milliseconds;
}

void Communicator::setOutgoingQueueLimits(std::size_t maxFrames, std::size_t maxBytes) {
    if (maxFrames == 0 || maxBytes == 0) return;
    fw::MutexLock lock(testObject02);
    maxQueuedFrames_ = maxFrames;
    maxQueuedBytes_ = maxBytes;
}

std::size_t Communicator::queuedFrames() {
    fw::MutexLock lock(testObject02);
    return queuedFramesLocked();
}

std::size_t Communicator::queuedBytes() {
    fw::MutexLock lock(testObject02);
    return queuedBytesLocked();
}

// The frame that the send thread has taken off the deque counts as one until its write finishes,
// so a slow write still holds its share of the bound.
std::size_t Communicator::queuedFramesLocked() const {
    return outputByteArrayToSend.size() + (writingFrameBytes_ ? 1 : 0);
}

std::size_t Communicator::queuedBytesLocked() const {
    // Summed rather than counted along: the queue is a public field.
    std::size_t bytes = writingFrameBytes_.value_or(0);
    // For example, a 300-byte frame being written plus two queued frames of 100 bytes gives 500.
    for (const auto& frame : outputByteArrayToSend) bytes += frame.size();
    return bytes;
}

fw::Status Communicator::connectionFailure() const {
    fw::MutexLock lock(failureMutex_);
    return connectionFailure_;
}

// First failure wins. On one dropped connection both threads may fail, and only the earlier reason
// is kept; connectServer() resets it to ok once a socket opens.
void Communicator::recordFailure(const fw::Status& failure) {
    fw::MutexLock lock(failureMutex_);
    if (connectionFailure_.isOk()) connectionFailure_ = failure;
}

void Communicator::connectServer(const std::string& ip, int port) {
    fw::MutexLock call(connectCallMutex_);
    // The old threads are joined before anything is replaced, so none of them still uses
    // socketClient when the new ones start. Frames still queued survive into the new connection.
    stopThreads();

    // Stays failed unless a socket opens and both threads start.
    int outcome = STATE_IS_FAILED;
    socketHintsClient = makeSocketHints();
    // Read once here, so a later setWriteTimeout() leaves this connection alone; the send thread
    // gets the same value for its failure message.
    socketHintsClient.writeTimeout = writeTimeoutMs_.load();
    auto opened = fw::Socket::connect(ip, port, socketHintsClient);
    if (opened) {
        std::shared_ptr<fw::Socket> socket = std::move(*opened);
        {
            fw::MutexLock lock(socketMutex_);
            socketClient = socket;
        }
        isConnected = socket->isConnected();
        isConnect = 1;
        running = true;
        outcome = STATE_IS_SUCCESS;
        {
            // Reset only after a socket opened, so a failed attempt leaves the previous reason
            // readable.
            fw::MutexLock lock(failureMutex_);
            connectionFailure_ = fw::Status::ok();
        }
        // Key problems are only logged, because unencrypted frames still work without keys.
        if (fw::Status keys = KRCryptoHelper::checkKeys(); !keys) {
            fw::Log::error("Communicator", "connect: " + keys.message() +
                                               "; encrypted frames can be neither read nor sent");
        }
        try {
            // Each alive flag is set before its thread starts, so a thread that exits at once
            // clears it last and the flag cannot be left true.
            receiveThreadAlive_ = true;
            // Each thread gets its own shared_ptr copy, so the socket outlives a later replacement
            // of socketClient until that thread ends.
            receiveThread_ = std::thread(&Communicator::threadReceivePacket, this, socket);
            sendThreadAlive_ = true;
            sendThread_ = std::thread(&Communicator::threadSendPacket, this, socket,
                                      socketHintsClient.writeTimeout);
        } catch (const std::system_error&) {
            // No thread could be started: treat the attempt as failed.
            receiveThreadAlive_ = receiveThread_.joinable();
            sendThreadAlive_ = false;
            // If only the receive thread started, this closes the socket and joins it, and
            // stopThreads_ keeps its end quiet.
            stopThreads();
            // Needed when neither thread started: stopThreads() then returns early without closing
            // the socket.
            socket->dispose();
            outcome = STATE_IS_FAILED;
        }
    }
    // Published last, so a poller that sees STATE_IS_SUCCESS finds both threads already started.
    fw::MutexLock lock(connectObject);
    isConnectedState = outcome;
}

void Communicator::stopThreads() {
    // Nothing to stop on the first connectServer(), when no thread was ever started.
    if (!receiveThread_.joinable() && !sendThread_.joinable()) return;
    std::shared_ptr<fw::Socket> socket;
    {
        fw::MutexLock lock(socketMutex_);
        socket = socketClient;
    }
    // Set before the close, so the failures the close causes end both threads quietly:
    // receiveFailed() returns early, and the send thread puts its frame back at the front.
    stopThreads_ = true;
    // Closing unblocks the receive thread's read and any pending write. The send thread also
    // checks stopThreads_ on each pass, so it stops within about SEND_INTERVAL_MS even if no write
    // fails.
    if (socket) socket->dispose();
    if (sendThread_.joinable()) sendThread_.join();
    if (receiveThread_.joinable()) receiveThread_.join();
    // Cleared only after both joins, so failures of the next connection are reported again.
    stopThreads_ = false;
}

int Communicator::checkIsConnnectedFlag() {
    fw::MutexLock lock(connectObject);
    return isConnectedState;
}

bool Communicator::getConnected() const { return isConnected; }

void Communicator::disconnectServer() {
    std::shared_ptr<fw::Socket> socket;
    {
        fw::MutexLock lock(socketMutex_);
        socket = socketClient;
    }
    // stopThreads_ is not set here, so the threads' resulting failures are logged and recorded
    // like any other failure. The socket is closed outside socketMutex_.
    if (socket && socket->isConnected()) socket->dispose();
}

void Communicator::setAuthResponseInfoReq(std::string _authResponseInfoReq) {
    authResponseInfoReq = std::move(_authResponseInfoReq);
}

std::vector<std::uint8_t> Communicator::generateHeader(std::int32_t bodySize, bool isEncrypted) {
    fw::MutexLock lock(g_headerMutex);
    // The cast keeps the bit pattern, and each shift takes one byte, most significant first. For
    // example, 300 = 0x12C gives 00 00 01 2C after the seven text bytes and the flag byte, 12
    // bytes in all.
    const auto size = static_cast<std::uint32_t>(bodySize);
    return {'K',
            'R',
            '1',
            '.',
            '0',
            '0',
            ' ',
            static_cast<std::uint8_t>(isEncrypted ? 1 : 0),
            static_cast<std::uint8_t>(size >> 24),
            static_cast<std::uint8_t>(size >> 16),
            static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size)};
}

std::vector<std::uint8_t> Communicator::generateHeader(std::int32_t bodySize) {
    return generateHeader(bodySize, false);
}

// Only trailing zeros go: {5,0,7,0,0} gives {5,0,7}, and an all-zero input gives an empty vector.
std::vector<std::uint8_t> Communicator::trim(std::span<const std::uint8_t> bytes) const {
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) --end;
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Returns the failure unchanged, so callers can log and return in one expression.
fw::Status Communicator::reportFailure(const char* operation, fw::Status failure) {
    fw::Log::error("Communicator", std::string(operation) + ": " + failure.message());
    return failure;
}

fw::Status Communicator::checkRoomLocked(std::size_t frameSize) const {
    const std::size_t frames = queuedFramesLocked();
    const std::size_t bytes = queuedBytesLocked();
    // bytes <= max is tested first because the subtraction would wrap otherwise. The frame is then
    // compared with the room left rather than added to bytes. For example, with 1,048,576 allowed
    // and 1,040,000 queued, 8,576 bytes remain, so a 20,000-byte frame is refused. The frame count
    // is strict: at 199 frames one more fits, at 200 none does.
    if (frames < maxQueuedFrames_ && bytes <= maxQueuedBytes_ &&
        frameSize <= maxQueuedBytes_ - bytes) {
        return fw::Status::ok();
    }
    return fw::Status::failure(
        fw::ErrorKind::Network,
        "outgoing queue full (" + std::to_string(frames) + " of " +
            std::to_string(maxQueuedFrames_) + " frames, " + std::to_string(bytes) + " of " +
            std::to_string(maxQueuedBytes_) + " bytes; this request " + std::to_string(frameSize) +
            " bytes): the request is not queued");
}

fw::Status Communicator::queueRequest(const std::string& jsonText) {
    // The length checked is that of the JSON text, before conversion and encryption.
    if (jsonText.size() > static_cast<std::size_t>(PacketFrameReader::MAX_BODY_LENGTH)) {
        return reportFailure("serializerSend",
                             fw::Status::failure(fw::ErrorKind::Invalid,
                                                 "request of " + std::to_string(jsonText.size()) +
                                                     " bytes too long"));
    }
    std::vector<std::uint8_t> body(jsonText.size());
    // Sized to the text first, then cut to the byte count that serializeToJson_Send() returns.
    body.resize(static_cast<std::size_t>(KRJSONConverter::serializeToJson_Send(jsonText, &body)));
    // Read once, so the header flag and the body agree even if the receive thread changes
    // isEncrypted meanwhile.
    const bool encrypted = isEncrypted.load();
    if (encrypted) {
        auto cipherText = KRCryptoHelper::encrypt(body);
        if (!cipherText) {
            return reportFailure(
                "serializerSend",
                fw::Status::failure(fw::ErrorKind::Crypto, "the body cannot be encrypted"));
        }
        body = std::move(*cipherText);
    }
    // An empty body makes an empty frame of size 0. It still takes a queue slot, but the send
    // thread writes nothing for it.
    const std::size_t frameSize =
        body.empty() ? 0 : static_cast<std::size_t>(PacketFrameReader::HEADER_SIZE) + body.size();
    fw::Status room = fw::Status::ok();
    bool firstRefusal = false;
    {
        fw::MutexLock lock(testObject02);
        room = checkRoomLocked(frameSize);
        if (room) {
            // Reported again only after the queue has drained to half its
            // bound, so that a module sending at the limit gives one line.
            if (queueFullReported_ && 2 * queuedFramesLocked() <= maxQueuedFrames_ &&
                2 * queuedBytesLocked() <= maxQueuedBytes_) {
                queueFullReported_ = false;
            }
            // The last accepted request's header and body stay in these fields; the queued frame
            // is a copy of both.
            outputHeaderByteArray =
                generateHeader(static_cast<std::int32_t>(body.size()), encrypted);
            outputBodyByteArray = std::move(body);
            std::vector<std::uint8_t> frame;
            if (!outputBodyByteArray.empty()) {
                frame.reserve(frameSize);
                frame.insert(frame.end(), outputHeaderByteArray.begin(),
                             outputHeaderByteArray.end());
                frame.insert(frame.end(), outputBodyByteArray.begin(), outputBodyByteArray.end());
            }
            outputByteArrayToSend.push_back(std::move(frame));
            return fw::Status::ok();
        }
        // Decided under the lock, so of many callers refused at once only one logs.
        firstRefusal = !queueFullReported_;
        queueFullReported_ = true;
    }
    // Once per episode: a module that keeps sending would fill the log.
    if (firstRefusal) {
        fw::Log::error("Communicator", "serializerSend: " + room.message() +
                                           "; requests are refused until it drains");
    }
    return room;
}

// By value: the thread holds its own reference to the socket.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Communicator::threadSendPacket(std::shared_ptr<fw::Socket> socket, int writeTimeoutMs) {
    // The stream belongs to the thread's own socket copy and stays valid while the thread runs.
    fw::OutputStream& output = socket->getOutputStream();
    while (running.load()) {
        std::vector<std::uint8_t> frame;
        {
            fw::MutexLock lock(testObject02);
            if (stopThreads_.load()) break;
            if (!outputByteArrayToSend.empty()) {
                frame = std::move(outputByteArrayToSend.front());
                outputByteArrayToSend.pop_front();
                // Set in the same locked step as the pop, so queuedFrames() never misses the frame
                // between taking and writing it.
                if (!frame.empty()) writingFrameBytes_ = frame.size();
            }
        }
        // Written with the lock released: serializerSend() never waits for
        // the network.
        fw::Status status = frame.empty() ? fw::Status::ok() : output.write(frame);
        {
            fw::MutexLock lock(testObject02);
            writingFrameBytes_.reset();
            if (!status && stopThreads_.load()) {
                // The client closed this connection itself: the frame goes
                // out on the next one.
                outputByteArrayToSend.push_front(std::move(frame));
                break;
            }
        }
        // Called with the lock released. It clears running, so the loop ends after this pass.
        if (!status) sendFailed(*socket, status, writeTimeoutMs);
        // The sleep runs on every pass, after a write too, which limits sending to one frame per
        // SEND_INTERVAL_MS.
        std::this_thread::sleep_for(std::chrono::milliseconds(SEND_INTERVAL_MS));
    }
    sendThreadAlive_ = false;
}

void Communicator::sendFailed(fw::Socket& socket, const fw::Status& failure, int writeTimeoutMs) {
    fw::Log::log("Packet Send Exception", failure.message());
    running = false;
    isConnect = 0;
    // Only the exact time-out message closes the socket. Any other failure is recorded with its
    // own kind, and the socket stays open.
    if (failure.message() != WRITE_TIMED_OUT) {
        recordFailure(fw::Status::failure(failure.kind(), "send: " + failure.message()));
        return;
    }
    // A server that takes nothing is frozen: the frame may be half written
    // and the receive thread would wait for it for ever.
    const fw::Status frozen =
        fw::Status::failure(fw::ErrorKind::Network,
                            "send: the server took no byte for " + std::to_string(writeTimeoutMs) +
                                " ms; the connection is declared down and closed");
    fw::Log::error("Communicator", frozen.message());
    recordFailure(frozen);
    // The receive thread's read then fails and calls receiveFailed(), but recordFailure() keeps
    // this earlier reason.
    socket.dispose();
}

void Communicator::threadReceivePacket(std::shared_ptr<fw::Socket> socket) {
    // Points into the socket this thread holds; it is reset to nullptr before the thread ends.
    inputstream = &socket->getInputStream();
    // The lambda refers to the parameter, which lives as long as the reader, so the reader can ask
    // whether the socket is still connected.
    PacketFrameReader reader(*inputstream, [&socket] { return socket->isConnected(); });
    for (;;) {
        // Three outcomes: a failure, an absent header when the stream ended between frames, or a
        // header.
        auto header = reader.readHeader();
        if (!header) {
            receiveFailed(header.status());
            break;
        }
        // The stream ended (or the socket was closed) between frames.
        if (!header->has_value()) break;
        // Set from every frame before its body is read, so packFullPacket() decodes this body in
        // this frame's mode and the next request follows it.
        isEncrypted = (*header)->isEncrypted;
        // A body that did not arrive whole is a failure: it is never queued.
        auto body = reader.readBody((*header)->bodyLength);
        if (!body) {
            receiveFailed(body.status());
            break;
        }
        packetBody = std::move(*body);
        // A body that cannot be decrypted or decoded ends the thread; nothing is queued for it.
        if (fw::Status status = packFullPacket(); !status) {
            receiveFailed(status);
            break;
        }
    }
    inputstream = nullptr;
    receiveThreadAlive_ = false;
}

void Communicator::receiveFailed(const fw::Status& failure) {
    // A connection that connectServer() or the destructor closed ends quietly.
    if (stopThreads_.load()) return;
    fw::Log::error("Communicator", "receive: " + failure.message());
    recordFailure(fw::Status::failure(failure.kind(), "receive: " + failure.message()));
    // After this, isConnect reads 0, which is what the log line below records.
    isConnect = 0;
    fw::Log::log("Received Packet Exception", std::to_string(isConnect.load()));
}

fw::Status Communicator::packFullPacket() {
    tempPacketStore = KRLIBNetPacket();
    std::optional<std::string> text;
    // This thread set the flag for the current frame, so it matches the body being read.
    if (isEncrypted.load()) {
        text = KRCryptoHelper::decrypt(packetBody);
    } else {
        text = decodeUtf8(packetBody);
    }
    if (text) {
        // On success the text is replaced by the command form; otherwise it stays as received.
        auto command = KRJSONConverter::formatToString(*text);
        if (command) {
            text = std::move(*command);
        } else {
            // Queued unchanged: fetchPacketBody() reports it.
            fw::Log::error("Communicator", "received body without a command: " + command.error());
        }
    }
    if (!text) {
        // If the keys check out, the failure is blamed on keys that differ from the server's;
        // otherwise checkKeys() gives its own reason.
        const fw::Status keys = KRCryptoHelper::checkKeys();
        return fw::Status::failure(
            fw::ErrorKind::Crypto,
            "an encrypted body cannot be decrypted: " +
                (keys ? std::string("the game-server keys do not match the server's")
                      : keys.message()));
    }
    tempPacketStore.body.append(*text);
    packetBody.clear();
    // The lock covers only the push, so fetchPacketBody() waits at most for one append.
    fw::MutexLock lock(testObject);
    packetArrayList.push_back(std::move(tempPacketStore));
    return fw::Status::ok();
}

fw::Result<std::optional<CommandInfo>> Communicator::fetchPacketBody() {
    std::string text;
    {
        // The front text is copied and the lock released, so parsing does not block the receive
        // thread.
        fw::MutexLock lock(testObject);
        if (packetArrayList.empty()) return std::optional<CommandInfo>();
        text = packetArrayList.front().body;
    }
    const std::size_t space = text.find(' ');
    // With no space, substr(0, npos) takes the whole text as the command. For example, "7" gives
    // command 7 and empty JSON, while " 7" gives an empty command text and a failure.
    const auto command = parseCommand(std::string_view(text).substr(0, space));
    if (!command) {
        // Reported once, then dropped so that it does not hold up the rest.
        fw::MutexLock lock(testObject);
        packetArrayList.pop_front();
        return fw::Status::failure(fw::ErrorKind::Invalid,
                                   "received text does not start with a command number");
    }
    std::string jsonText =
        space == std::string::npos ? std::string() : withoutTrailingSpaces(text.substr(space + 1));
    fw::Log::log("RECV_JSON",
                 std::to_string(*command) + " " + std::to_string(countUtf8Characters(jsonText)));
    fw::Log::log("PACKET_RECV", "");
    {
        fw::MutexLock lock(testObject);
        // The front is still the entry copied above: only this one consuming thread removes
        // entries, and the receive thread only appends at the back.
        packetArrayList.pop_front();
    }
    return std::optional<CommandInfo>(CommandInfo(*command, std::move(jsonText)));
}
