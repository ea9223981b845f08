// A message that requests and responses may carry: a title, a text and a type
// (Protocols::MESSAGE_TYPE_ERROR, _INFO or _WARNING).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/core/Record.h"

struct BaseMessage {
    std::optional<std::string> title;
    std::optional<std::string> desc;
    std::int32_t mtype = 0;
    KR_RECORD(BaseMessage, title, desc, mtype)
};
