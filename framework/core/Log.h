// The framework log: one line per call, "tag: message", filtered by level.
//
// Levels: none 0, error 1, info 2, debug 3. `error` passes from level 1,
// `log` from 2, `debug` at 3. The default sink writes to standard error; tests
// install their own sink to read the lines. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace fw {

enum LogLevel : int { LOG_NONE = 0, LOG_ERROR = 1, LOG_INFO = 2, LOG_DEBUG = 3 };

// Receives every line that passes the level filter. Called with the log's
// lock held, so a sink never sees two lines at once.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(int level, std::string_view tag, std::string_view message) = 0;
};

class Log {
  public:
    static void setLevel(int level);
    static int getLevel();

    static void log(std::string_view tag, std::string_view message);
    static void error(std::string_view tag, std::string_view message);
    static void debug(std::string_view tag, std::string_view message);

    // Installs `sink` (borrowed; must outlive its installation). nullptr
    // restores standard error.
    static void setSink(LogSink* sink);
};

}  // namespace fw
