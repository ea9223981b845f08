/*
 * Converts DateTime to and from the 19-character text yyyy-MM-ddTHH:mm:ss. Formatting floors the
 * value to whole seconds and splits days from the time of day. Parsing checks the separators by
 * position, reads each field with digits() and rejects values out of range.
 */
#include "util/DateTime.h"

#include <cstdio>

namespace {

// The value of `count` decimal digits at text[at], or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string formatDateTime(DateTime value) {
    using namespace std::chrono;
    // floor rounds down rather than toward zero, so -500 ms becomes -1 s, which lands on day -1
    // with 86399 s left and formats as 1969-12-31T23:59:59.
    const auto seconds = floor<std::chrono::seconds>(value);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss time(seconds - day);
    // 32 bytes holds the 19 characters and the NUL, even for a negative or five-digit year.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::optional<DateTime> parseDateTime(std::string_view text) {
    using namespace std::chrono;
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const int y = digits(text, 0, 4);
    const int mo = digits(text, 5, 2);
    const int d = digits(text, 8, 2);
    const int h = digits(text, 11, 2);
    const int mi = digits(text, 14, 2);
    const int s = digits(text, 17, 2);
    // Each failed field gives -1, so one check covers both non-digits and the upper bounds of
    // hour, minute and second.
    if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
        return std::nullopt;
    }
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                              day(static_cast<unsigned>(d))};
    // ok() rejects months outside 1 to 12 and days past the month's end, so 2023-02-29 and
    // 2024-13-01 both give absent.
    if (!date.ok()) return std::nullopt;
    return DateTime(sys_days(date) + hours(h) + minutes(mi) + seconds(s));
}
