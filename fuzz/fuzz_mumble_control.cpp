// The voice connection's control-channel decoder fed an arbitrary byte
// stream, delivered in pieces whose largest size the first byte chooses:
// frames are cut from the stream, each payload is parsed as the message its
// type names (a tunnelled voice packet as such), and what parses is applied
// to a server model, as the connection's thread does.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ControlFrame.h"
#include "ServerModelCore.h"
#include "VoicePacket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mumble::detail;
    if (size == 0) return 0;
    const std::size_t piece = data[0] % 64 + 1;
    auto model = std::make_shared<ServerModelCore>(nullptr, std::weak_ptr<ConnectionCore>());
    FrameReader reader;
    Frame frame;
    for (std::size_t pos = 1; pos < size; pos += piece) {
        const std::size_t length = std::min(piece, size - pos);
        reader.append(reinterpret_cast<const char*>(data + pos), length);
        FrameReader::Status status;
        while ((status = reader.next(frame)) == FrameReader::Status::Frame) {
            if (frame.type == static_cast<std::uint16_t>(MessageType::UDPTunnel)) {
                auto bytes = reinterpret_cast<const std::uint8_t*>(frame.payload.data());
                if (auto packet = decodeVoicePacket({bytes, frame.payload.size()}, true)) model->handleVoice(*packet);
                continue;
            }
            if (auto message = parseMessage(frame.type, frame.payload)) {
                model->handleMessage(static_cast<MessageType>(frame.type), *message);
            }
        }
        if (status == FrameReader::Status::Invalid) break;
    }
    model->handleLocalTransmit(true);
    model->handleTick(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    model->handleClosed();
    for (const auto& channel : model->channels()) model->channel(channel.channelId);
    for (const auto& user : model->users()) model->user(user.session);
    model->localUser();
    return 0;
}
