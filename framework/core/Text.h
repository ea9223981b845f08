// Small text helpers shared by every layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Lowercase hexadecimal, two digits per byte.
std::string toHex(std::span<const std::uint8_t> bytes);
std::string toHex(const void* data, std::size_t size);
// The bytes of a text of hexadecimal digits (either case, two per byte);
// none when the text is anything else.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text);

// True when the two texts are equal ignoring ASCII letter case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace fw
