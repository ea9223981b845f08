// Control-channel frames and message parsing.
#include <gtest/gtest.h>

#include "ControlFrame.h"
#include "Mumble.pb.h"

namespace {

using namespace mumble::detail;

// The frame is a 6-byte header followed by the payload, so 300 payload bytes make 306. The header
// holds type 9 in two bytes and the length 300 (0x012C) in four, most significant byte first.
TEST(ControlFrame, HeaderIsTypeAndLengthBigEndian) {
    const std::string frame = encodeFrame(MessageType::UserState, std::string(300, 'x'));
    ASSERT_EQ(frame.size(), 306u);
    EXPECT_EQ(frame.substr(0, 6), std::string("\x00\x09\x00\x00\x01\x2c", 6));
}

TEST(ControlFrame, ReaderCutsAStreamInAnyChunkingIntoFrames) {
    mumble::wire::UserState state;
    state.set_session(7);
    state.set_name("bob");
    const std::string stream = encodeMessage(MessageType::UserState, state) + encodeFrame(MessageType::Ping, "") +
                               encodeFrame(static_cast<MessageType>(99), "future") +
                               encodeFrame(MessageType::UDPTunnel, "\x80\x01\x02");
    // Chunks of 1, 5, 6 and 7 bytes split the stream inside headers, inside payloads and at header
    // edges, while 1000 hands it over in one piece.
    for (std::size_t chunk : {1u, 5u, 6u, 7u, 1000u}) {
        SCOPED_TRACE(chunk);
        FrameReader reader;
        std::vector<Frame> frames;
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            const std::string piece = stream.substr(pos, chunk);
            reader.append(piece.data(), piece.size());
            // next is called until it stops returning Frame, so every complete frame already
            // buffered is taken before more bytes are appended.
            Frame frame;
            while (reader.next(frame) == FrameReader::Status::Frame) frames.push_back(frame);
        }
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0].type, 9);
        EXPECT_EQ(frames[1].type, 3);
        EXPECT_EQ(frames[1].payload, "");
        // A type outside the enum still comes out as a frame, so the reader does not stop at types
        // it does not know.
        EXPECT_EQ(frames[2].type, 99);
        EXPECT_EQ(frames[3].payload, "\x80\x01\x02");
        // Nothing may stay buffered once the four frames are out, whatever the chunking.
        EXPECT_EQ(reader.buffered(), 0u);

        auto parsed = parseMessage(frames[0].type, frames[0].payload);
        ASSERT_NE(parsed.get(), nullptr);
        const auto& user = static_cast<const mumble::wire::UserState&>(*parsed);
        EXPECT_EQ(user.session(), 7u);
        EXPECT_EQ(user.name(), "bob");
    }
}

TEST(ControlFrame, UnknownAndUnreadTypesAreLeftToTheCallerToSkip) {
    EXPECT_EQ(parseMessage(99, "anything").get(), nullptr);
    EXPECT_EQ(parseMessage(static_cast<std::uint16_t>(MessageType::ServerConfig), "").get(), nullptr);
    EXPECT_EQ(parseMessage(static_cast<std::uint16_t>(MessageType::UDPTunnel), "\x80").get(), nullptr);
    EXPECT_EQ(parseMessage(static_cast<std::uint16_t>(MessageType::UserState), "\xff\xff\xff").get(), nullptr);
}

TEST(ControlFrame, OversizedFrameMakesTheStreamInvalid) {
    FrameReader reader;
    // Type 1 with length 0x7FFFFFFF is refused from the header alone, without waiting for a
    // payload that size.
    const std::string header("\x00\x01\x7f\xff\xff\xff", 6);
    reader.append(header.data(), header.size());
    Frame frame;
    EXPECT_EQ(reader.next(frame), FrameReader::Status::Invalid);
}

TEST(ControlFrame, AuthenticateKeepsAnEmptyPassword) {
    mumble::wire::Authenticate with;
    with.set_username("u");
    with.set_password("");
    mumble::wire::Authenticate without;
    without.set_username("u");
    mumble::wire::Authenticate parsed;
    // After serializing and parsing, has_password tells a password set to empty apart from one
    // never set.
    ASSERT_TRUE(parsed.ParseFromString(with.SerializeAsString()));
    EXPECT_TRUE(parsed.has_password());
    ASSERT_TRUE(parsed.ParseFromString(without.SerializeAsString()));
    EXPECT_FALSE(parsed.has_password());
}

}  // namespace
