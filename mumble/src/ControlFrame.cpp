/*
 * Turns control messages into length-prefixed frames and back. encodeFrame writes a 6-byte header
 * (type, then payload length, both big-endian) before the payload, and encodeMessage feeds it a
 * serialized protobuf. On the receiving side FrameReader gathers stream bytes through append, next
 * cuts whole frames out of them, and parseMessage turns a frame's payload into the protobuf class
 * for its type.
 */
#include "ControlFrame.h"

#include "Mumble.pb.h"

namespace mumble::detail {

std::string encodeFrame(MessageType type, std::string_view payload) {
    std::string frame;
    frame.reserve(kFrameHeaderSize + payload.size());
    const auto typeValue = static_cast<std::uint16_t>(type);
    const auto length = static_cast<std::uint32_t>(payload.size());
    // Big-endian header: a Ping (type 3) with a 5-byte payload starts with the bytes 00 03 00 00
    // 00 05.
    frame.push_back(static_cast<char>(typeValue >> 8));
    frame.push_back(static_cast<char>(typeValue & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    frame.append(payload);
    return frame;
}

std::string encodeMessage(MessageType type, const google::protobuf::MessageLite& message) {
    return encodeFrame(type, message.SerializeAsString());
}

FrameReader::Status FrameReader::next(Frame& frame) {
    if (buffered() < kFrameHeaderSize) return Status::NeedMore;
    const auto* header = reinterpret_cast<const std::uint8_t*>(buffer_.data() + offset_);
    const std::uint16_t type = static_cast<std::uint16_t>(header[0] << 8 | header[1]);
    const std::uint32_t length = static_cast<std::uint32_t>(header[2]) << 24 |
                                 static_cast<std::uint32_t>(header[3]) << 16 |
                                 static_cast<std::uint32_t>(header[4]) << 8 | header[5];
    // Checked before waiting for the payload, so a bad header fails at once instead of leaving the
    // reader waiting for bytes that may never come; offset_ does not move, so every later call
    // returns Invalid as well.
    if (length > kMaxFramePayload) return Status::Invalid;
    // A partial frame leaves offset_ where it was, so the same header is read again on the next
    // call once more bytes are appended.
    if (buffered() - kFrameHeaderSize < length) return Status::NeedMore;
    frame.type = type;
    frame.payload.assign(buffer_, offset_ + kFrameHeaderSize, length);
    offset_ += kFrameHeaderSize + length;
    // Drop consumed bytes once they dominate the buffer.
    if (offset_ > 65536 && offset_ * 2 > buffer_.size()) {
        // With 70000 bytes consumed of a 100000-byte buffer the front is erased; with 70000 of
        // 200000 it stays and only offset_ moves, so small frames do not each shift the rest of
        // the buffer.
        buffer_.erase(0, offset_);
        offset_ = 0;
    } else if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return Status::Frame;
}

namespace {

template <typename T>
std::unique_ptr<google::protobuf::MessageLite> parseAs(std::string_view payload) {
    auto message = std::make_unique<T>();
    // A payload that does not parse yields null rather than a partly filled message.
    if (!message->ParseFromArray(payload.data(), static_cast<int>(payload.size()))) return nullptr;
    return message;
}

}  // namespace

std::unique_ptr<google::protobuf::MessageLite> parseMessage(std::uint16_t type,
                                                            std::string_view payload) {
    switch (static_cast<MessageType>(type)) {
        case MessageType::Version: return parseAs<wire::Version>(payload);
        case MessageType::Authenticate: return parseAs<wire::Authenticate>(payload);
        case MessageType::Ping: return parseAs<wire::Ping>(payload);
        case MessageType::Reject: return parseAs<wire::Reject>(payload);
        case MessageType::ServerSync: return parseAs<wire::ServerSync>(payload);
        case MessageType::ChannelRemove: return parseAs<wire::ChannelRemove>(payload);
        case MessageType::ChannelState: return parseAs<wire::ChannelState>(payload);
        case MessageType::UserRemove: return parseAs<wire::UserRemove>(payload);
        case MessageType::UserState: return parseAs<wire::UserState>(payload);
        case MessageType::PermissionDenied: return parseAs<wire::PermissionDenied>(payload);
        case MessageType::CryptSetup: return parseAs<wire::CryptSetup>(payload);
        case MessageType::PermissionQuery: return parseAs<wire::PermissionQuery>(payload);
        case MessageType::CodecVersion: return parseAs<wire::CodecVersion>(payload);
        // Every type without a case here, UDPTunnel included, yields null just as a malformed
        // payload does.
        default: return nullptr;
    }
}

}  // namespace mumble::detail
