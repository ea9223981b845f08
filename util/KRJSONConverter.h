// JSON helpers of the game-server client. Class-wide, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/Result.h"

class KRJSONConverter {
public:
    // The command text of a received JSON object: its "cmd" value in decimal,
    // one space, and `body` unchanged. "cmd" may be a JSON number (truncated
    // to an integer) or a text holding a number; it must fit in 32 bits. A
    // body that is not a JSON object with such a "cmd" fails.
    static fw::Result<std::string> formatToString(const std::string& body);

    // Writes the UTF-8 bytes of `_obj` at the start of `_packetBodyStream`
    // (growing it when it is shorter) and returns their count; logs the count
    // with the tag "SEND_JSON", never the text. Returns 0 when the buffer is
    // absent.
    static int serializeToJson_Send(const std::string& _obj,
                                    std::vector<std::uint8_t>* _packetBodyStream);

    KRJSONConverter() = delete;
};
