// The names of the voice connection controller's two notifications, for
// modules that observe them in the platform's notification center. The
// launcher itself does not call the accessors. Any thread.
#pragma once

#include <string>

// The names themselves; the voice connection controller posts the first.
inline constexpr const char* MUConnectionOpenedNotification = "MUConnectionOpenedNotification";
// Exported for modules; nothing in the launcher posts it.
inline constexpr const char* MUConnectionClosedNotification = "MUConnectionClosedNotification";

class Globals {
public:
    Globals() = delete;

    // Posted each time a voice connection is started.
    static std::string MUConnectionOpenedNotification();
    // For a connection that closes.
    static std::string MUConnectionClosedNotification();
};
