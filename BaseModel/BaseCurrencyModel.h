// The currency settings that CurrencyObjectHelper holds as JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/core/Record.h"

// The text fields are std::optional, so an absent value stays distinct from an empty string; the
// numeric fields start at zero when nothing sets them.
struct BaseCurrencyModel {
    std::optional<std::string> currcode;
    std::int32_t currid = 0;
    std::optional<std::string> currname;
    std::optional<std::string> currsym;
    std::optional<std::string> gamtfmt;
    std::optional<std::string> mgamtfmt;
    double groundval = 0;
    double jppktintval = 0;
    double jprunps = 0;
    // Names all nine fields, in the order they are declared.
    KR_RECORD(BaseCurrencyModel, currcode, currid, currname, currsym, gamtfmt, mgamtfmt, groundval,
              jppktintval, jprunps)
};
