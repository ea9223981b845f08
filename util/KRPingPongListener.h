// A warning that modules pass among themselves about the game server's ping
// and pong; the client never calls it.
#pragma once

#include <any>

class KRPingPongListener {
public:
    virtual ~KRPingPongListener() = default;
    virtual void pingPongWarning(float value, const std::any& object) = 0;
};
