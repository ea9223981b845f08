// Small text helpers shared by every layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fw {

// Lowercase hexadecimal, two digits per byte.
std::string toHex(std::span<const std::uint8_t> bytes);
std::string toHex(const void* data, std::size_t size);

// True when the two texts are equal ignoring ASCII letter case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace fw
