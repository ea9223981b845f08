// A process-wide text for modules; the launcher neither reads nor writes it.
// Render thread only.
#pragma once

#include <string>

class ShellInfo2 {
public:
    ShellInfo2() = delete;

    // Initially empty.
    static std::string gameName;
};
