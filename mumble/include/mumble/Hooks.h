// Process-wide hooks through which the voice-chat library reaches its host.
//
// The library has no log and no event loop of its own. The host installs:
//  - a log hook that receives every line the library writes, as a level
//    (1 error, 2 info, 3 debug), a tag and a message; without one the library
//    writes nothing;
//  - a main-thread dispatcher: a function that runs a task later on the
//    host's main thread, in the order given. Every delegate call that the
//    library documents as "on the main thread" goes through it. Without one
//    such tasks run at once on the library's own thread (the connection
//    thread), which suits only simple command-line hosts.
//
// Both may be set or replaced from any thread; a replacement applies to the
// next line or task. Set them before the first connection.
#pragma once

#include <functional>
#include <string_view>

namespace mumble {

enum LogLevel : int { LOG_ERROR = 1, LOG_INFO = 2, LOG_DEBUG = 3 };

using LogHook = std::function<void(int level, std::string_view tag, std::string_view message)>;
using Dispatcher = std::function<void(std::function<void()> task)>;

void setLogHook(LogHook hook);
void setMainThreadDispatcher(Dispatcher dispatcher);

}  // namespace mumble
