// Reads game-server frames out of a byte stream.
//
// A frame is a 12-byte header followed by its body:
//   0  7  "KR1.00 " (not examined when reading)
//   7  1  encryption flag: 01 encrypted, 00 plain; any non-zero value counts
//   8  4  body length, signed 32-bit big-endian
// There is no trailer: the length alone marks where the next header starts.
//
// Body lengths up to MAX_BODY_LENGTH (16 MiB) are accepted. A negative or
// longer length makes readBody() fail before anything is allocated for it.
//
// Log lines (info level, the number in decimal): "body length" for each
// header, "read length" and "read size" for each piece of a body.
//
// One reader per stream, used from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "framework/core/Result.h"
#include "framework/net/Socket.h"

class PacketFrameReader {
public:
    static constexpr int HEADER_SIZE = 12;
    static constexpr int INPUT_READ_SIZE = 1024;
    static constexpr std::int32_t MAX_BODY_LENGTH = 16 * 1024 * 1024;

    struct Header {
        bool isEncrypted = false;
        std::int32_t bodyLength = 0;
    };

    // `isConnected` is asked before each read of a header; false ends the
    // header as if the stream had ended.
    PacketFrameReader(fw::InputStream& input, std::function<bool()> isConnected);

    // The next header; absent when the stream ends (or the connection is
    // gone) before its 12 bytes are complete. Pieces of any size are joined.
    fw::Result<std::optional<Header>> readHeader();

    // The body of `bodyLength` bytes, read in pieces of at most
    // INPUT_READ_SIZE. A stream that ends before the body is complete is a
    // failure (kind Network): a body is only ever returned whole.
    fw::Result<std::vector<std::uint8_t>> readBody(std::int32_t bodyLength);

private:
    fw::InputStream& input_;
    std::function<bool()> isConnected_;
};
