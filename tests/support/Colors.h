// Colours as the tests read pixels back: packed RGBA8888, red in the top byte.
#pragma once

#include <cstdint>

namespace krtest {

constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kGreen = 0x00FF00FF;
constexpr std::uint32_t kBlue = 0x0000FFFF;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kBlack = 0x000000FF;
constexpr std::uint32_t kYellow = 0xFFFF00FF;

}  // namespace krtest
