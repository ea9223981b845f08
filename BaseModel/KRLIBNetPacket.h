// One received packet on its way from a client's receive thread to its
// incoming queue. The client sets and reads only `body`: the command number in
// decimal, one space and the JSON text (Communicator::packFullPacket). The
// other fields are kept for the modules and stay at their initial values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct KRLIBNetPacket {
    std::string body;
    bool bReadBody = false;
    bool bReadHeader = false;
    std::optional<std::string> bodyBuffer;
    std::optional<std::string> dataBuffer;
    std::optional<std::string> header;
    std::optional<std::string> headerBuffer;
    std::int32_t bodyBytesRead = 0;
    std::int32_t bodyLength = 0;
    std::int32_t headerBytesRead = 0;
};
