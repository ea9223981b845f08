// The request message: the access token, the command code (Protocols) and an
// optional message. Modules derive their requests from it:
//
//   struct LoginRequest : BaseRequest {
//       std::optional<std::string> username;
//       KR_RECORD_WITH_BASE(LoginRequest, BaseRequest, username)
//   };
//
// A request without a token or message is written without "actk" or "msg".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BaseModel/BaseMessage.h"
#include "framework/core/Record.h"

struct BaseRequest {
    std::optional<std::string> actk;
    std::int32_t cmd = 0;
    std::optional<BaseMessage> msg;
    KR_RECORD(BaseRequest, actk, cmd, msg)
};
