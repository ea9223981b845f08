// Frame headers, trimming and reading frames out of a byte stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "BaseModel/Communicator.h"
#include "BaseModel/PacketFrameReader.h"
#include "tests/gameserver/GameServer.h"
#include "tests/gameserver/TestKeys.h"
#include "tests/support/LogCapture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Delivers its bytes in pieces of the given sizes (then whatever is asked),
// and remembers how many bytes each read asked for.
class ScriptedStream : public fw::InputStream {
public:
    // Hands out bytes_ in order. Each of the first pieces_.size() reads is capped by the next
    // piece size, and later reads get as much as the buffer and the remaining bytes allow.
    explicit ScriptedStream(Bytes bytes, std::vector<std::size_t> pieces = {})
        : bytes_(std::move(bytes)), pieces_(std::move(pieces)) {}

    // Every call is recorded in requests before anything else, including calls made while failing.
    // Tests can therefore count reads that returned an error.
    fw::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        requests.push_back(buffer.size());
        if (failing) return fw::Status::failure("Connection reset by peer");
        // Once every byte is handed out, the size is 0, which the reader sees as the end of the
        // stream.
        std::size_t size = std::min(buffer.size(), bytes_.size() - at_);
        if (next_ < pieces_.size()) size = std::min(size, pieces_[next_++]);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), size, buffer.begin());
        at_ += size;
        return size;
    }
    std::size_t remaining() const { return bytes_.size() - at_; }

    // The buffer size passed to each read, in call order.
    std::vector<std::size_t> requests;
    // While set, every read returns a network-style failure and consumes nothing.
    bool failing = false;

private:
    Bytes bytes_;
    std::vector<std::size_t> pieces_;
    std::size_t at_ = 0;
    std::size_t next_ = 0;
};

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The connected-check callback always answers true, so reads are never skipped.
PacketFrameReader readerOf(ScriptedStream& stream) {
    return PacketFrameReader(stream, [] { return true; });
}

// A header is the 7 bytes "KR1.00 ", then a flag byte (1 if encrypted, 0 by default), then the
// body length as 4 big-endian bytes. For example, 300 is 0x012C, giving 00 00 01 2C.
TEST(GenerateHeader, BuildsTheTwelveBytes) {
    const struct {
        Bytes header;
        Bytes expected;
    } cases[] = {
        {Communicator::generateHeader(5, true),
         {0x4B, 0x52, 0x31, 0x2E, 0x30, 0x30, 0x20, 0x01, 0x00, 0x00, 0x00, 0x05}},
        {Communicator::generateHeader(5),
         {0x4B, 0x52, 0x31, 0x2E, 0x30, 0x30, 0x20, 0x00, 0x00, 0x00, 0x00, 0x05}},
        {Communicator::generateHeader(300, false),
         {0x4B, 0x52, 0x31, 0x2E, 0x30, 0x30, 0x20, 0x00, 0x00, 0x00, 0x01, 0x2C}},
        {Communicator::generateHeader(0x01020304, true),
         {0x4B, 0x52, 0x31, 0x2E, 0x30, 0x30, 0x20, 0x01, 0x01, 0x02, 0x03, 0x04}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.header, c.expected);
}

// Only zero bytes at the end are removed. A zero at the start or in the middle stays, and an input
// of only zeros becomes empty.
TEST(Trim, DropsTrailingZeroBytesOnly) {
    const Communicator client;
    const struct {
        Bytes input;
        Bytes expected;
    } cases[] = {
        {{0x41, 0x00, 0x00}, {0x41}},
        {{0x00, 0x41}, {0x00, 0x41}},
        {{0x00, 0x00}, {}},
        {{}, {}},
        {{0x41, 0x00, 0x42}, {0x41, 0x00, 0x42}},
    };
    for (const auto& c : cases) EXPECT_EQ(client.trim(c.input), c.expected);
}

// The header reader asks each time for exactly the part of the 12 bytes still missing. So after a
// 1-byte piece it asks for 11, and with single bytes it asks for 12 down to 1.
TEST(FrameReader, JoinsAHeaderArrivingInPieces) {
    const struct {
        const char* name;
        std::vector<std::size_t> pieces;
        std::vector<std::size_t> headerRequests;
    } cases[] = {
        {"whole", {12}, {12}},
        {"1 + 11", {1, 11}, {12, 11}},
        {"twelve single bytes",
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStream stream(krtest::frameBytes(0, 5, krtest::bytesOf("hello")), c.pieces);
        auto reader = readerOf(stream);
        auto header = reader.readHeader();
        ASSERT_TRUE(header.isOk() && header->has_value());
        EXPECT_EQ(stream.requests, c.headerRequests);
        EXPECT_FALSE((*header)->isEncrypted);
        EXPECT_EQ((*header)->bodyLength, 5);
        auto body = reader.readBody((*header)->bodyLength);
        ASSERT_TRUE(body.isOk());
        EXPECT_EQ(krtest::textOf(*body), "hello");
        EXPECT_EQ(stream.remaining(), 0u);
    }
}

// The flag is tested against zero, not against 1.
TEST(FrameReader, AnyNonZeroFlagMeansEncrypted) {
    const struct {
        std::uint8_t flag;
        bool encrypted;
    } cases[] = {{0x00, false}, {0x01, true}, {0x02, true}, {0xFF, true}};
    for (const auto& c : cases) {
        ScriptedStream stream(krtest::frameBytes(c.flag, 0, {}));
        auto header = readerOf(stream).readHeader();
        ASSERT_TRUE(header.isOk() && header->has_value());
        EXPECT_EQ((*header)->isEncrypted, c.encrypted) << int(c.flag);
    }
}

// A zero-length body makes no read at all. The 16 bytes left are the next frame's 12-byte header
// plus its 4-byte body. The "body length" line is still logged, but no "read length" line.
TEST(FrameReader, ZeroLengthBodyConsumesNothingMore) {
    krtest::LogCapture log;
    ScriptedStream stream(
        concat(krtest::frameBytes(0, 0, {}), krtest::frameBytes(0, 4, krtest::bytesOf("next"))));
    auto reader = readerOf(stream);
    auto header = reader.readHeader();
    ASSERT_TRUE(header.isOk() && header->has_value());
    const std::size_t readsForHeader = stream.requests.size();
    auto body = reader.readBody((*header)->bodyLength);
    ASSERT_TRUE(body.isOk());
    EXPECT_TRUE(body->empty());
    EXPECT_EQ(stream.requests.size(), readsForHeader);
    EXPECT_EQ(stream.remaining(), 16u);
    EXPECT_EQ(log.messages("body length"), std::vector<std::string>{"0"});
    EXPECT_TRUE(log.messages("read length").empty());
}

TEST(FrameReader, ReadsALongBodyInPiecesOfAtMost1024) {
    krtest::LogCapture log;
    Bytes body(2500);
    // i * 7 wraps modulo 256, giving a non-repeating byte pattern so that misplaced pieces would
    // show.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    ScriptedStream stream(krtest::frameBytes(0, 2500, body));
    auto reader = readerOf(stream);
    auto header = reader.readHeader();
    ASSERT_TRUE(header.isOk() && header->has_value());
    auto read = reader.readBody((*header)->bodyLength);
    ASSERT_TRUE(read.isOk());
    EXPECT_EQ(*read, body);
    // The first request is the header's, taken whole in one read because no pieces are scripted.
    const std::vector<std::size_t> bodyRequests(stream.requests.begin() + 1, stream.requests.end());
    // 2500 is read as 1024 + 1024 + 452. No read asks for more than 1024 bytes.
    EXPECT_EQ(bodyRequests, (std::vector<std::size_t>{1024, 1024, 452}));
    EXPECT_EQ(log.messages("body length"), std::vector<std::string>{"2500"});
    EXPECT_EQ(log.messages("read length"), (std::vector<std::string>{"1024", "1024", "452"}));
    EXPECT_EQ(log.messages("read size"), (std::vector<std::string>{"1024", "452", "0"}));
}

// The stream ends partway through the body. The Network error reports how many body bytes arrived
// before the end and the declared length.
TEST(FrameReader, BodyCutShortIsAFailure) {
    const struct {
        std::int32_t length;
        std::size_t sent;
        const char* message;
    } cases[] = {
        {20, 0, "the stream ended 0 bytes into a body of 20; the frame is dropped"},
        {20, 10, "the stream ended 10 bytes into a body of 20; the frame is dropped"},
        {20, 19, "the stream ended 19 bytes into a body of 20; the frame is dropped"},
        {2500, 1500, "the stream ended 1500 bytes into a body of 2500; the frame is dropped"},
    };
    for (const auto& c : cases) {
        ScriptedStream stream(krtest::frameBytes(0, c.length, Bytes(c.sent, '7')));
        auto reader = readerOf(stream);
        auto header = reader.readHeader();
        ASSERT_TRUE(header.isOk() && header->has_value());
        auto body = reader.readBody((*header)->bodyLength);
        ASSERT_FALSE(body.isOk()) << c.sent;
        EXPECT_EQ(body.kind(), fw::ErrorKind::Network);
        EXPECT_EQ(body.error(), c.message);
    }
}

// A stream ending after 3 header bytes is not an error. readHeader succeeds with no header.
TEST(FrameReader, EndOfStreamOrLostConnectionInsideAHeaderIsNoHeader) {
    ScriptedStream cutOff(Bytes{'K', 'R', '1'});
    auto header = readerOf(cutOff).readHeader();
    ASSERT_TRUE(header.isOk());
    EXPECT_FALSE(header->has_value());

    ScriptedStream notConnected(krtest::frameBytes(0, 0, {}));
    // When the connected check answers false, readHeader returns no header without calling read at
    // all.
    PacketFrameReader reader(notConnected, [] { return false; });
    header = reader.readHeader();
    ASSERT_TRUE(header.isOk());
    EXPECT_FALSE(header->has_value());
    EXPECT_TRUE(notConnected.requests.empty());
}

// The header still parses and reports the signed length as sent. readBody refuses it, and the 3
// body bytes left unread show that no read was attempted for it.
TEST(FrameReader, RefusesNegativeAndOverlongLengthsBeforeAllocating) {
    const std::int32_t lengths[] = {-1, INT32_MIN, PacketFrameReader::MAX_BODY_LENGTH + 1,
                                    INT32_MAX};
    for (const std::int32_t length : lengths) {
        ScriptedStream stream(krtest::frameBytes(0, length, krtest::bytesOf("abc")));
        auto reader = readerOf(stream);
        auto header = reader.readHeader();
        ASSERT_TRUE(header.isOk() && header->has_value());
        EXPECT_EQ((*header)->bodyLength, length);
        auto body = reader.readBody((*header)->bodyLength);
        EXPECT_FALSE(body.isOk()) << length;
        EXPECT_EQ(stream.remaining(), 3u);
    }
}

TEST(FrameReader, AcceptsTheLongestBody) {
    ScriptedStream stream(krtest::frameBytes(
        0, PacketFrameReader::MAX_BODY_LENGTH,
        Bytes(static_cast<std::size_t>(PacketFrameReader::MAX_BODY_LENGTH), ' ')));
    auto reader = readerOf(stream);
    auto header = reader.readHeader();
    ASSERT_TRUE(header.isOk() && header->has_value());
    // Only errors are logged during this long read. The level is restored before the assertion, so
    // a failure does not leave it raised.
    fw::Log::setLevel(fw::LOG_ERROR);
    auto body = reader.readBody((*header)->bodyLength);
    fw::Log::setLevel(fw::LOG_INFO);
    ASSERT_TRUE(body.isOk());
    EXPECT_EQ(body->size(), static_cast<std::size_t>(PacketFrameReader::MAX_BODY_LENGTH));
}

TEST(FrameReader, ReportsReadFailures) {
    // The single 12-byte piece lets the header arrive whole before failing is turned on for the
    // body.
    ScriptedStream stream(krtest::frameBytes(0, 4, krtest::bytesOf("body")), {12});
    auto reader = readerOf(stream);
    auto header = reader.readHeader();
    ASSERT_TRUE(header.isOk() && header->has_value());
    stream.failing = true;
    auto body = reader.readBody((*header)->bodyLength);
    ASSERT_FALSE(body.isOk());
    EXPECT_EQ(body.error(), "Connection reset by peer");
    // failing stays set, so a further header read reports the failure too, instead of reporting no
    // header.
    EXPECT_FALSE(reader.readHeader().isOk());
}

}  // namespace
