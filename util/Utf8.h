// Bytes to UTF-8 text the way the game-server client reads bodies: valid
// UTF-8 is kept as it is (NUL bytes included); each maximal ill-formed
// subsequence becomes U+FFFD (the Unicode "best practice" replacement).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

std::string decodeUtf8(std::span<const std::uint8_t> bytes);

// Number of characters (code points) in valid UTF-8 text.
std::size_t countUtf8Characters(std::string_view text);
