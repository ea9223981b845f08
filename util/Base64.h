// Base64 of RFC 4648 and RFC 2045, for the modules and for the key settings.
//
// Encoding: the standard alphabet with "=" padding, or the URL-safe alphabet
// ("-", "_") without padding; optionally broken into lines of a given length
// (rounded down to a multiple of 4), each line, the last included, followed by
// the separator.
//
// Decoding is lenient and never fails: both alphabets are accepted, any other
// character (spaces, line breaks) is skipped, the first "=" ends the data, and
// two or three characters after the last full group still give one or two
// bytes (a single one gives none).
//
// Immutable once made; any thread.
#pragma once

#include <any>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Result.h"

class Base64 {
public:
    // Line length of MIME (RFC 2045) and of PEM.
    static constexpr int MIME_CHUNK_SIZE = 76;
    static constexpr int PEM_CHUNK_SIZE = 64;
    static constexpr std::string_view CHUNK_SEPARATOR = "\r\n";

    // No line breaks; the standard alphabet unless `urlSafe`.
    explicit Base64(bool urlSafe = false);
    // Lines of `lineLength` characters (<= 0: no line breaks). Fails with
    // "lineSeparator must not contain base64 characters: [...]".
    static fw::Result<Base64> create(int lineLength,
                                     std::string_view lineSeparator = CHUNK_SEPARATOR,
                                     bool urlSafe = false);

    bool isUrlSafe() const { return urlSafe_; }

    std::vector<std::uint8_t> encode(std::span<const std::uint8_t> data) const;
    std::string encodeToString(std::span<const std::uint8_t> data) const;
    std::vector<std::uint8_t> decode(std::string_view text) const;
    std::vector<std::uint8_t> decode(std::span<const std::uint8_t> text) const;
    // Characters that encode() gives for `size` bytes.
    std::int64_t getEncodedLength(std::size_t size) const;

    // The same for a value of any type: bytes (std::vector<std::uint8_t>) to
    // encode; bytes or text (std::string, const char*) to decode. Another
    // type fails with "Parameter supplied to Base-N encode is not a byte[]"
    // or "Parameter supplied to Base-N decode is not a byte[] or a String".
    fw::Result<std::vector<std::uint8_t>> encodeObject(const std::any& object) const;
    fw::Result<std::vector<std::uint8_t>> decodeObject(const std::any& object) const;

    // Encodes, chunked in MIME lines when `isChunked`. Fails with "Input array
    // too big, ..." when the result would exceed `maxResultSize` characters.
    static fw::Result<std::vector<std::uint8_t>> encodeBase64(
        std::span<const std::uint8_t> data, bool isChunked = false, bool urlSafe = false,
        std::int64_t maxResultSize = 2147483647);
    static std::string encodeBase64String(std::span<const std::uint8_t> data);
    static std::vector<std::uint8_t> encodeBase64URLSafe(std::span<const std::uint8_t> data);
    static std::string encodeBase64URLSafeString(std::span<const std::uint8_t> data);
    static std::vector<std::uint8_t> encodeBase64Chunked(std::span<const std::uint8_t> data);
    static std::vector<std::uint8_t> decodeBase64(std::string_view text);
    static std::vector<std::uint8_t> decodeBase64(std::span<const std::uint8_t> text);
    // An unsigned integer as its shortest big-endian bytes, encoded (zero
    // gives ""). A null `value` fails with "encodeInteger called with null
    // parameter".
    static fw::Result<std::vector<std::uint8_t>> encodeInteger(const std::uint64_t* value);

    // Whether `octet` is a character of either alphabet or "=".
    static bool isBase64(std::uint8_t octet);
    // Whether every character of `text` is one of those or white space.
    static bool isBase64(std::string_view text);

private:
    Base64(int lineLength, std::string lineSeparator, bool urlSafe);

    int lineLength_ = 0;
    std::string lineSeparator_;
    bool urlSafe_ = false;
};
