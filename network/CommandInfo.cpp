/*
 * Defines CommandInfo's constructor, moving the body text in.
 */
#include "network/CommandInfo.h"

#include <utility>

CommandInfo::CommandInfo(std::int32_t command, std::string packetBody)
    : command(command), packetBody(std::move(packetBody)) {}
