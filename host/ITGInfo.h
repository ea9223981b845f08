// A process-wide text for modules; the launcher neither reads nor writes it.
// Render thread only.
#pragma once

#include <optional>
#include <string>

class ITGInfo {
public:
    ITGInfo() = delete;

    // Initially none.
    static std::optional<std::string> tcode;
};
