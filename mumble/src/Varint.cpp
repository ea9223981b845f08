/*
 * Encodes and decodes the voice packets' varints. appendVarint picks the shortest prefix form that
 * fits the value, and readVarint reads whichever form the first byte names, moving `pos` past it.
 * The writer never emits the two complement forms; only the reader handles them.
 */
#include "Varint.h"

namespace mumble::detail {

void appendVarint(std::string& out, std::uint64_t value) {
    auto put = [&out](std::uint64_t byte) { out.push_back(static_cast<char>(byte & 0xFF)); };
    if (value < 0x80) {
        put(value);
    } else if (value < 0x4000) {
        put(0x80 | (value >> 8));
        put(value);
    } else if (value < 0x200000) {
        put(0xC0 | (value >> 16));
        put(value >> 8);
        put(value);
    } else if (value < 0x10000000) {
        put(0xE0 | (value >> 24));
        put(value >> 16);
        put(value >> 8);
        put(value);
    } else if (value <= 0xFFFFFFFFu) {
        put(0xF0);
        for (int shift = 24; shift >= 0; shift -= 8) put(value >> shift);
    } else {
        put(0xF4);
        for (int shift = 56; shift >= 0; shift -= 8) put(value >> shift);
    }
}

std::optional<std::uint64_t> readVarint(std::span<const std::uint8_t> data, std::size_t& pos) {
    // Reads `count` bytes big-endian. `pos` is never past the end here, so the subtraction cannot
    // wrap.
    auto take = [&](std::size_t count) -> std::optional<std::uint64_t> {
        if (data.size() - pos < count) return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = (value << 8) | data[pos++];
        return value;
    };
    if (pos >= data.size()) return std::nullopt;
    const std::uint64_t first = data[pos++];
    if ((first & 0x80) == 0) return first;
    if ((first & 0xC0) == 0x80) {
        auto rest = take(1);
        return rest ? std::optional((first & 0x3F) << 8 | *rest) : std::nullopt;
    }
    if ((first & 0xE0) == 0xC0) {
        auto rest = take(2);
        return rest ? std::optional((first & 0x1F) << 16 | *rest) : std::nullopt;
    }
    if ((first & 0xF0) == 0xE0) {
        auto rest = take(3);
        return rest ? std::optional((first & 0x0F) << 24 | *rest) : std::nullopt;
    }
    // The tests above leave only first bytes of the form 1111xxxx, so the masked value is one of
    // the four cases below.
    switch (first & 0xFC) {
        case 0xF0: return take(4);
        case 0xF4: return take(8);
        case 0xF8: {
            // A nested complement is not a meaningful encoding: refuse it
            // rather than recurse on hostile input.
            if (pos < data.size() && (data[pos] & 0xF8) == 0xF8) return std::nullopt;
            auto inner = readVarint(data, pos);
            return inner ? std::optional(~*inner) : std::nullopt;
        }
        // E.g. 0xFD gives ~1: every bit set except the lowest.
        default: return ~(first & 0x03);  // 0xFC
    }
}

}  // namespace mumble::detail
