#include "BaseModel/Communicator.h"

#include <chrono>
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
    if (at == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        value = value * 10 + (text[at] - '0');
        if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Drops trailing spaces (and the control characters below them, such as the
// zero tail of a cut-off body).
std::string withoutTrailingSpaces(std::string text) {
    std::size_t end = text.size();
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    text.resize(end);
    return text;
}

}  // namespace

Communicator::Communicator() {
    fw::MutexLock lock(connectObject);
    isConnectedState = STATE_IS_CONNECTING;
}

Communicator::~Communicator() {
    fw::MutexLock call(connectCallMutex_);
    running = false;
    stopThreads();
}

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

void Communicator::connectServer(const std::string& ip, int port) {
    fw::MutexLock call(connectCallMutex_);
    stopThreads();

    int outcome = STATE_IS_FAILED;
    socketHintsClient = makeSocketHints();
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
        try {
            receiveThreadAlive_ = true;
            receiveThread_ = std::thread(&Communicator::threadReceivePacket, this, socket);
            sendThreadAlive_ = true;
            sendThread_ = std::thread(&Communicator::threadSendPacket, this, socket);
        } catch (const std::system_error&) {
            // No thread could be started: treat the attempt as failed.
            receiveThreadAlive_ = receiveThread_.joinable();
            sendThreadAlive_ = false;
            stopThreads();
            socket->dispose();
            outcome = STATE_IS_FAILED;
        }
    }
    fw::MutexLock lock(connectObject);
    isConnectedState = outcome;
}

void Communicator::stopThreads() {
    if (!receiveThread_.joinable() && !sendThread_.joinable()) return;
    std::shared_ptr<fw::Socket> socket;
    {
        fw::MutexLock lock(socketMutex_);
        socket = socketClient;
    }
    stopThreads_ = true;
    if (socket) socket->dispose();
    if (sendThread_.joinable()) sendThread_.join();
    if (receiveThread_.joinable()) receiveThread_.join();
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
    if (socket && socket->isConnected()) socket->dispose();
}

void Communicator::setAuthResponseInfoReq(std::string _authResponseInfoReq) {
    authResponseInfoReq = std::move(_authResponseInfoReq);
}

std::vector<std::uint8_t> Communicator::generateHeader(std::int32_t bodySize, bool isEncrypted) {
    fw::MutexLock lock(g_headerMutex);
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

std::vector<std::uint8_t> Communicator::trim(std::span<const std::uint8_t> bytes) const {
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) --end;
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

fw::Status Communicator::reportFailure(const char* operation, fw::Status failure) {
    fw::Log::error("Communicator", std::string(operation) + ": " + failure.message());
    return failure;
}

fw::Status Communicator::queueRequest(const std::string& jsonText) {
    if (jsonText.size() > static_cast<std::size_t>(PacketFrameReader::MAX_BODY_LENGTH)) {
        return reportFailure("serializerSend",
                             fw::Status::failure(fw::ErrorKind::Invalid,
                                                 "request of " + std::to_string(jsonText.size()) +
                                                     " bytes too long"));
    }
    std::vector<std::uint8_t> body(jsonText.size());
    body.resize(static_cast<std::size_t>(KRJSONConverter::serializeToJson_Send(jsonText, &body)));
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
    fw::MutexLock lock(testObject02);
    outputHeaderByteArray = generateHeader(static_cast<std::int32_t>(body.size()), encrypted);
    outputBodyByteArray = std::move(body);
    std::vector<std::uint8_t> frame;
    if (!outputBodyByteArray.empty()) {
        frame.reserve(outputHeaderByteArray.size() + outputBodyByteArray.size());
        frame.insert(frame.end(), outputHeaderByteArray.begin(), outputHeaderByteArray.end());
        frame.insert(frame.end(), outputBodyByteArray.begin(), outputBodyByteArray.end());
    }
    outputByteArrayToSend.push_back(std::move(frame));
    return fw::Status::ok();
}

// By value: the thread holds its own reference to the socket.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Communicator::threadSendPacket(std::shared_ptr<fw::Socket> socket) {
    fw::OutputStream& output = socket->getOutputStream();
    while (running.load()) {
        fw::Status status = fw::Status::ok();
        {
            fw::MutexLock lock(testObject02);
            if (stopThreads_.load()) break;
            if (!outputByteArrayToSend.empty()) {
                std::vector<std::uint8_t> frame = std::move(outputByteArrayToSend.front());
                outputByteArrayToSend.pop_front();
                if (!frame.empty()) status = output.write(frame);
                if (!status && stopThreads_.load()) {
                    // The client closed this connection itself: the frame goes
                    // out on the next one.
                    outputByteArrayToSend.push_front(std::move(frame));
                    break;
                }
            }
        }
        if (!status) {
            fw::Log::log("Packet Send Exception", status.message());
            running = false;
            isConnect = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(SEND_INTERVAL_MS));
    }
    sendThreadAlive_ = false;
}

void Communicator::threadReceivePacket(std::shared_ptr<fw::Socket> socket) {
    inputstream = &socket->getInputStream();
    PacketFrameReader reader(*inputstream, [&socket] { return socket->isConnected(); });
    for (;;) {
        auto header = reader.readHeader();
        if (!header) {
            receiveFailed(header.error());
            break;
        }
        // The stream ended (or the socket was closed) between frames.
        if (!header->has_value()) break;
        isEncrypted = (*header)->isEncrypted;
        auto body = reader.readBody((*header)->bodyLength);
        if (!body) {
            receiveFailed(body.error());
            break;
        }
        packetBody = std::move(*body);
        if (fw::Status status = packFullPacket(); !status) {
            receiveFailed(status.message());
            break;
        }
    }
    inputstream = nullptr;
    receiveThreadAlive_ = false;
}

void Communicator::receiveFailed(const std::string& message) {
    // A connection that connectServer() or the destructor closed ends quietly.
    if (stopThreads_.load()) return;
    fw::Log::error("Communicator", "receive: " + message);
    isConnect = 0;
    fw::Log::log("Received Packet Exception", std::to_string(isConnect.load()));
}

fw::Status Communicator::packFullPacket() {
    tempPacketStore = KRLIBNetPacket();
    std::optional<std::string> text;
    if (isEncrypted.load()) {
        text = KRCryptoHelper::decrypt(packetBody);
    } else {
        text = decodeUtf8(packetBody);
    }
    if (text) {
        auto command = KRJSONConverter::formatToString(*text);
        if (command) {
            text = std::move(*command);
        } else {
            // Queued unchanged: fetchPacketBody() reports it.
            fw::Log::error("Communicator", "received body without a command: " + command.error());
        }
    }
    if (!text) return fw::Status::failure(fw::ErrorKind::Crypto, "the body cannot be decrypted");
    tempPacketStore.body.append(*text);
    packetBody.clear();
    fw::MutexLock lock(testObject);
    packetArrayList.push_back(std::move(tempPacketStore));
    return fw::Status::ok();
}

fw::Result<std::optional<CommandInfo>> Communicator::fetchPacketBody() {
    std::string text;
    {
        fw::MutexLock lock(testObject);
        if (packetArrayList.empty()) return std::optional<CommandInfo>();
        text = packetArrayList.front().body;
    }
    const std::size_t space = text.find(' ');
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
        packetArrayList.pop_front();
    }
    return std::optional<CommandInfo>(CommandInfo(*command, std::move(jsonText)));
}
