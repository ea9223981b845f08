// The names of the voice connection controller's two notifications, for
// modules that observe them in the platform's notification center. The
// launcher itself does not call these. Any thread.
#pragma once

#include <string>

class Globals {
public:
    Globals() = delete;

    // Posted each time a voice connection is started.
    static std::string MUConnectionOpenedNotification();
    // For a connection that closes.
    static std::string MUConnectionClosedNotification();
};
