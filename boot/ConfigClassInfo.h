// A configuration of servers: the package server and the game servers. A
// public record for modules; the launcher neither reads nor writes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "boot/GameServersInfo.h"
#include "framework/core/Record.h"

struct ConfigClassInfo {
    std::optional<std::string> packageServer;
    std::optional<std::vector<GameServersInfo>> gameServers;
    KR_RECORD(ConfigClassInfo, packageServer, gameServers)
};
