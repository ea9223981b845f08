// One game server of a configuration (ConfigClassInfo). A public record for
// modules; the launcher neither reads nor writes it.
#pragma once

#include <optional>
#include <string>

#include "framework/core/Record.h"

struct GameServersInfo {
    std::optional<std::string> IPAddress;
    std::optional<std::string> gameFolderName;
    std::optional<std::string> gameID;
    std::optional<std::string> gameName;
    // A port number written as text.
    std::optional<std::string> port;
    KR_RECORD(GameServersInfo, IPAddress, gameFolderName, gameID, gameName, port)
};
