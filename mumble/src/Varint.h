// The variable-length integers of the voice packets.
//
// First byte   value
// 0xxxxxxx     7 bits
// 10xxxxxx     14 bits: 6 bits and one more byte
// 110xxxxx     21 bits: 5 bits and two more bytes
// 1110xxxx     28 bits: 4 bits and three more bytes
// 111100__     a 32-bit big-endian number follows
// 111101__     a 64-bit big-endian number follows
// 111110__     the bitwise complement of the varint that follows
// 111111xx     the bitwise complement of xx
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace mumble::detail {

// Appends `value` in its shortest form.
void appendVarint(std::string& out, std::uint64_t value);

// Reads one varint at `pos`, advancing it; none when the data ends early.
std::optional<std::uint64_t> readVarint(std::span<const std::uint8_t> data, std::size_t& pos);

}  // namespace mumble::detail
