// One received command as Communicator::fetchPacketBody returns it: the value
// of the body's "cmd" key and the body's JSON text ("cmd" included).
#pragma once

#include <cstdint>
#include <string>

struct CommandInfo {
    std::int32_t command = 0;
    std::string packetBody;

    CommandInfo() = default;
    CommandInfo(std::int32_t command, std::string packetBody);
};
