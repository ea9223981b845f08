// The date type of game-server records: a point in time to the millisecond.
//
// In JSON a date is the text "yyyy-MM-dd'T'HH:mm:ss" in UTC. Reading accepts
// that pattern at the start of a text and ignores what follows it (fractions,
// a zone), or a JSON integer of milliseconds since 1970; writing uses the
// pattern (the milliseconds are dropped).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

using DateTime = std::chrono::sys_time<std::chrono::milliseconds>;

std::string formatDateTime(DateTime value);
// Absent when the text does not start with a valid date and time.
std::optional<DateTime> parseDateTime(std::string_view text);
