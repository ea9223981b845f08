/*
 * Encodes bytes into one of two alphabets and decodes text in either, using a 256-entry table
 * built at compile time from both alphabets. The same table also drives the isBase64 checks.
 * Encoding packs three bytes into a 24-bit group and writes four 6-bit indices, adding the
 * separator whenever the line position reaches lineLength_. Both decode overloads go through
 * decodeBytes, which keeps no state between calls. create checks the separator and rounds the line
 * length before it calls the private constructor, and each static helper builds a temporary codec
 * for its single call.
 */
#include "util/Base64.h"

#include <array>

namespace {

constexpr char STANDARD_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_SAFE_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t PAD = '=';

// Value of each character of either alphabet; -1 for every other one.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    // Value-initialised entries would be 0, which is the value of 'A', so every entry is set to -1
    // before the alphabets are written in.
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) {
        table[static_cast<std::uint8_t>(STANDARD_ALPHABET[i])] = static_cast<std::int8_t>(i);
        // The 62 characters the alphabets share get the same index twice, so this line only adds
        // '-' and '_' as 62 and 63 beside '+' and '/'.
        table[static_cast<std::uint8_t>(URL_SAFE_ALPHABET[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}
constexpr std::array<std::int8_t, 256> DECODE_TABLE = makeDecodeTable();

// create uses this check so that, on decoding, a separator is skipped as noise and never read as
// data; '=' counts as well, because it would end decoding early.
bool containsAlphabetOrPad(std::string_view text) {
    for (const char c : text) {
        if (Base64::isBase64(static_cast<std::uint8_t>(c))) return true;
    }
    return false;
}

std::vector<std::uint8_t> decodeBytes(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    // The reserve is an upper bound on the output: 8 characters reserve 8 bytes and decode to at
    // most 6.
    out.reserve(size / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Anything after the first '=', even further full groups, is ignored.
        if (data[i] == PAD) break;
        // -1 marks a byte outside the alphabet.
        const int value = DECODE_TABLE[data[i]];  // NOLINT(bugprone-signed-char-misuse)
        if (value < 0) continue;
        // Each character adds 6 bits, so after four characters the low 24 bits hold three bytes,
        // most significant first.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two leftover characters carry 12 bits, and the top 8 are one byte: "TQ" gives 19<<6|16 =
    // 1232, and 1232>>4 = 77. Three characters carry 18 bits, giving two bytes. A single character
    // carries 6 bits and yields nothing.
    if (count == 2) {
        out.push_back(static_cast<std::uint8_t>(bits >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return out;
}

}  // namespace

Base64::Base64(bool urlSafe) : urlSafe_(urlSafe) {}

Base64::Base64(int lineLength, std::string lineSeparator, bool urlSafe)
    : lineLength_(lineLength), lineSeparator_(std::move(lineSeparator)), urlSafe_(urlSafe) {}

fw::Result<Base64> Base64::create(int lineLength, std::string_view lineSeparator, bool urlSafe) {
    if (containsAlphabetOrPad(lineSeparator)) {
        return fw::Status::failure(fw::ErrorKind::Invalid,
                                   "lineSeparator must not contain base64 characters: [" +
                                       std::string(lineSeparator) + "]");
    }
    // An empty separator or a non-positive length turns chunking off. A length of 70 becomes 68,
    // and a length of 3 becomes 0, which also drops the separator.
    const bool chunked = lineLength > 0 && !lineSeparator.empty();
    const int length = chunked ? lineLength / 4 * 4 : 0;
    return Base64(length, length > 0 ? std::string(lineSeparator) : std::string(), urlSafe);
}

std::int64_t Base64::getEncodedLength(std::size_t size) const {
    // This is the ceiling of size/3 times 4, padding included, although encodeToString omits
    // padding in URL-safe mode.
    std::int64_t length = (static_cast<std::int64_t>(size) + 2) / 3 * 4;
    if (lineLength_ > 0) {
        // One separator is counted per started line: 100 characters with lines of 76 give 2
        // separators, so 104, as encodeToString writes one after 76 characters and one after the
        // last 24.
        length += (length + lineLength_ - 1) / lineLength_ *
                  static_cast<std::int64_t>(lineSeparator_.size());
    }
    return length;
}

std::string Base64::encodeToString(std::span<const std::uint8_t> data) const {
    std::string out;
    // Empty input gives an empty string with no separator, even when chunked.
    if (data.empty()) return out;
    const char* alphabet = urlSafe_ ? URL_SAFE_ALPHABET : STANDARD_ALPHABET;
    out.reserve(static_cast<std::size_t>(getEncodedLength(data.size())));
    int linePosition = 0;
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t bits = (std::uint32_t{data[i]} << 16) |
                                   (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out.push_back(alphabet[(bits >> 18) & 63]);
        out.push_back(alphabet[(bits >> 12) & 63]);
        out.push_back(alphabet[(bits >> 6) & 63]);
        out.push_back(alphabet[bits & 63]);
        linePosition += 4;
        // lineLength_ is a multiple of 4, so this check fires exactly at the end of each line.
        if (lineLength_ > 0 && linePosition >= lineLength_) {
            out += lineSeparator_;
            linePosition = 0;
        }
    }
    const std::size_t left = data.size() - i;
    // One leftover byte fills 12 bits across two characters, and the low 4 bits are zero.
    if (left == 1) {
        const std::uint32_t bits = std::uint32_t{data[i]} << 16;
        out.push_back(alphabet[(bits >> 18) & 63]);
        out.push_back(alphabet[(bits >> 12) & 63]);
        linePosition += 2;
        if (!urlSafe_) {
            out += "==";
            linePosition += 2;
        }
    } else if (left == 2) {
        const std::uint32_t bits = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out.push_back(alphabet[(bits >> 18) & 63]);
        out.push_back(alphabet[(bits >> 12) & 63]);
        out.push_back(alphabet[(bits >> 6) & 63]);
        linePosition += 3;
        if (!urlSafe_) {
            out += "=";
            linePosition += 1;
        }
    }
    // A partial last line gets its separator too, so every line ends with one.
    if (lineLength_ > 0 && linePosition > 0) out += lineSeparator_;
    return out;
}

std::vector<std::uint8_t> Base64::encode(std::span<const std::uint8_t> data) const {
    const std::string text = encodeToString(data);
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> Base64::decode(std::string_view text) const {
    return decodeBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::vector<std::uint8_t> Base64::decode(std::span<const std::uint8_t> text) const {
    return decodeBytes(text.data(), text.size());
}

fw::Result<std::vector<std::uint8_t>> Base64::encodeObject(const std::any& object) const {
    if (const auto* bytes = std::any_cast<std::vector<std::uint8_t>>(&object)) {
        return encode(*bytes);
    }
    return fw::Status::failure(fw::ErrorKind::Invalid,
                               "Parameter supplied to Base-N encode is not a byte[]");
}

fw::Result<std::vector<std::uint8_t>> Base64::decodeObject(const std::any& object) const {
    if (const auto* bytes = std::any_cast<std::vector<std::uint8_t>>(&object)) {
        return decode(std::span<const std::uint8_t>(*bytes));
    }
    if (const auto* text = std::any_cast<std::string>(&object)) return decode(*text);
    // A null const char* falls through to the failure, while an empty C string decodes to no
    // bytes.
    if (const auto* chars = std::any_cast<const char*>(&object); chars != nullptr && *chars) {
        return decode(std::string_view(*chars));
    }
    return fw::Status::failure(fw::ErrorKind::Invalid,
                               "Parameter supplied to Base-N decode is not a byte[] or a String");
}

fw::Result<std::vector<std::uint8_t>> Base64::encodeBase64(std::span<const std::uint8_t> data,
                                                           bool isChunked, bool urlSafe,
                                                           std::int64_t maxResultSize) {
    if (data.empty()) return std::vector<std::uint8_t>{};
    // The separator and MIME length are fixed here, so chunking needs no validation through
    // create.
    const Base64 codec = isChunked ? Base64(MIME_CHUNK_SIZE, std::string(CHUNK_SEPARATOR), urlSafe)
                                   : Base64(urlSafe);
    const std::int64_t length = codec.getEncodedLength(data.size());
    // The length is checked before anything is encoded, so an oversized input fails without
    // building the output.
    if (length > maxResultSize) {
        return fw::Status::failure(
            fw::ErrorKind::Invalid,
            "Input array too big, the output array would be bigger (" + std::to_string(length) +
                ") than the specified maximum size of " + std::to_string(maxResultSize));
    }
    return codec.encode(data);
}

std::string Base64::encodeBase64String(std::span<const std::uint8_t> data) {
    return Base64(false).encodeToString(data);
}

std::vector<std::uint8_t> Base64::encodeBase64URLSafe(std::span<const std::uint8_t> data) {
    return Base64(true).encode(data);
}

std::string Base64::encodeBase64URLSafeString(std::span<const std::uint8_t> data) {
    return Base64(true).encodeToString(data);
}

std::vector<std::uint8_t> Base64::encodeBase64Chunked(std::span<const std::uint8_t> data) {
    return Base64(MIME_CHUNK_SIZE, std::string(CHUNK_SEPARATOR), false).encode(data);
}

// A default codec is enough, because decoding accepts both alphabets whatever urlSafe_ is.
std::vector<std::uint8_t> Base64::decodeBase64(std::string_view text) {
    return Base64().decode(text);
}

std::vector<std::uint8_t> Base64::decodeBase64(std::span<const std::uint8_t> text) {
    return Base64().decode(text);
}

fw::Result<std::vector<std::uint8_t>> Base64::encodeInteger(const std::uint64_t* value) {
    if (value == nullptr)
        return fw::Status::failure(fw::ErrorKind::Invalid,
                                   "encodeInteger called with null parameter");
    std::vector<std::uint8_t> bytes;
    // Leading zero bytes are skipped: 0x0102 gives the bytes {1, 2}, which encode as "AQI=".
    for (int shift = 56; shift >= 0; shift -= 8) {
        const auto byte = static_cast<std::uint8_t>(*value >> shift);
        if (bytes.empty() && byte == 0) continue;
        bytes.push_back(byte);
    }
    return Base64(false).encode(bytes);
}

// '=' counts as a Base64 character here even though decoding stops at it.
bool Base64::isBase64(std::uint8_t octet) { return octet == PAD || DECODE_TABLE[octet] >= 0; }

bool Base64::isBase64(std::string_view text) {
    for (const char c : text) {
        const auto octet = static_cast<std::uint8_t>(c);
        // White space is allowed besides the alphabet characters and '=', and empty text gives
        // true.
        if (!isBase64(octet) && c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}
