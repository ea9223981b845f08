// A keep-alive request: a BaseRequest with no field of its own. The client
// sends none by itself; modules send it with cmd Protocols::COMMAND_KEEPALIVE.
#pragma once

#include "ShellRequestModel/BaseRequest.h"

struct KeepAliveRequest : BaseRequest {};
