// The response message: the command code, the status code (Protocols;
// STATUS_RESULT_OK is success) and an optional message.
#pragma once

#include <cstdint>
#include <optional>

#include "BaseModel/BaseMessage.h"
#include "framework/core/Record.h"

struct BaseResponse {
    std::int32_t cmd = 0;
    std::int32_t sts = 0;
    std::optional<BaseMessage> msg;
    KR_RECORD(BaseResponse, cmd, sts, msg)
};
