// Frames of the control channel: type (uint16, big-endian), payload length
// (uint32, big-endian), then the protobuf payload.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

namespace mumble::detail {

enum class MessageType : std::uint16_t {
    Version = 0,
    UDPTunnel = 1,
    Authenticate = 2,
    Ping = 3,
    Reject = 4,
    ServerSync = 5,
    ChannelRemove = 6,
    ChannelState = 7,
    UserRemove = 8,
    UserState = 9,
    BanList = 10,
    TextMessage = 11,
    PermissionDenied = 12,
    ACL = 13,
    QueryUsers = 14,
    CryptSetup = 15,
    ContextActionModify = 16,
    ContextAction = 17,
    UserList = 18,
    VoiceTarget = 19,
    PermissionQuery = 20,
    CodecVersion = 21,
    UserStats = 22,
    RequestBlob = 23,
    ServerConfig = 24,
    SuggestConfig = 25,
};

inline constexpr std::size_t kFrameHeaderSize = 6;
// Larger frames are refused as a protocol error (the server's own limit is
// far lower).
inline constexpr std::uint32_t kMaxFramePayload = 8u * 1024 * 1024;

std::string encodeFrame(MessageType type, std::string_view payload);
std::string encodeMessage(MessageType type, const google::protobuf::MessageLite& message);

struct Frame {
    std::uint16_t type = 0;
    std::string payload;
};

// Cuts a byte stream into frames.
class FrameReader {
public:
    enum class Status { Frame, NeedMore, Invalid };

    void append(const char* data, std::size_t size) { buffer_.append(data, size); }
    // Takes the next whole frame out of the buffer. Invalid once a header
    // announces a payload above kMaxFramePayload; the stream is then unusable.
    Status next(Frame& frame);
    std::size_t buffered() const { return buffer_.size() - offset_; }

private:
    std::string buffer_;
    std::size_t offset_ = 0;
};

// Parses the payload of a frame whose type the library reads as a protobuf
// message. Null for other types (UDPTunnel, whose payload is a raw voice
// packet, and those the library skips) and for payloads that do not parse.
std::unique_ptr<google::protobuf::MessageLite> parseMessage(std::uint16_t type,
                                                            std::string_view payload);

}  // namespace mumble::detail
