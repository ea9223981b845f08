/*
 * Splits a byte stream into frames in two calls: readHeader() gathers the 12 header bytes and
 * decodes the flag and length, then the caller hands that length to readBody(), which checks it
 * and fills a buffer of exactly that size. Both read the same stream, so each body must be read
 * before the next header.
 */
#include "BaseModel/PacketFrameReader.h"

#include <algorithm>
#include <array>
#include <string>

#include "framework/core/Log.h"

PacketFrameReader::PacketFrameReader(fw::InputStream& input, std::function<bool()> isConnected)
    : input_(input), isConnected_(std::move(isConnected)) {}

fw::Result<std::optional<PacketFrameReader::Header>> PacketFrameReader::readHeader() {
    std::array<std::uint8_t, HEADER_SIZE> headerBuffer{};
    std::size_t totalLengthRead = 0;
    while (totalLengthRead < headerBuffer.size()) {
        // Asked before every read, so a lost connection ends the loop even when part of the header
        // has arrived; those bytes are dropped.
        if (!isConnected_()) return std::optional<Header>();
        KR_TRY_ASSIGN(const std::size_t count,
                      input_.read(std::span(headerBuffer).subspan(totalLengthRead)));
        // A read of zero bytes is taken as the end of the stream.
        if (count == 0) return std::optional<Header>();
        totalLengthRead += count;
    }
    Header header;
    header.isEncrypted = headerBuffer[7] != 0;
    // Bytes 8 to 11, most significant first: 00 00 01 2C gives 300.
    const std::uint32_t length = (std::uint32_t{headerBuffer[8]} << 24) |
                                 (std::uint32_t{headerBuffer[9]} << 16) |
                                 (std::uint32_t{headerBuffer[10]} << 8) | headerBuffer[11];
    // A length with the top bit set comes out negative here, and readBody() rejects it.
    header.bodyLength = static_cast<std::int32_t>(length);
    fw::Log::log("body length", std::to_string(header.bodyLength));
    return std::optional<Header>(header);
}

fw::Result<std::vector<std::uint8_t>> PacketFrameReader::readBody(std::int32_t bodyLength) {
    if (bodyLength < 0) {
        return fw::Status::failure(fw::ErrorKind::Invalid,
                                   "negative body length " + std::to_string(bodyLength));
    }
    if (bodyLength > MAX_BODY_LENGTH) {
        return fw::Status::failure(fw::ErrorKind::Invalid,
                                   "body length " + std::to_string(bodyLength) +
                                       " exceeds the limit of " + std::to_string(MAX_BODY_LENGTH) +
                                       " bytes");
    }
    const auto length = static_cast<std::size_t>(bodyLength);
    // Allocated only after both bounds checks, and zero-filled so that subspan can address the
    // part not yet read.
    std::vector<std::uint8_t> body(length, 0);
    std::size_t chunkSize = std::min<std::size_t>(INPUT_READ_SIZE, length);
    std::size_t filled = 0;
    while (filled < length) {
        KR_TRY_ASSIGN(const std::size_t count,
                      input_.read(std::span(body).subspan(filled, chunkSize)));
        if (count == 0) {
            return fw::Status::failure(fw::ErrorKind::Network,
                                       "the stream ended " + std::to_string(filled) +
                                           " bytes into a body of " + std::to_string(length) +
                                           "; the frame is dropped");
        }
        filled += count;
        fw::Log::log("read length", std::to_string(count));
        // Keeps chunkSize within length - filled, so the subspan never runs past the end. For 2500
        // bytes read in full pieces, the sizes are 1024, 1024, 452, then 0, which ends the loop. A
        // zero length skips the loop.
        chunkSize = std::min(chunkSize, length - filled);
        fw::Log::log("read size", std::to_string(chunkSize));
    }
    return body;
}
