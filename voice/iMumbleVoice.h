// The voice service that the launcher offers to modules, reachable in
// MumbleInfo::mumbleVoice.
//
// Threads: modules call it on the framework's render thread. Events come
// back through the module's MumbleCallback, also on the render thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class MumbleCallback;

class iMumbleVoice {
public:
    virtual ~iMumbleVoice() = default;

    // Connects to the voice server `server`:`port` as `Username` with the
    // access token `acesstoken`. `chanelid` is not used: join a channel with
    // JoinChannel once didReceivedConnectServer arrived. Returns at once.
    virtual void ConnectMumble(const std::string& server, std::int32_t port, const std::string& acesstoken,
                               std::int32_t chanelid, const std::string& Username) = 0;
    // Moves the user into the channel with id `channelId` (an unknown id:
    // the root channel). `accesstoken` is not used: the token of the connect
    // decides which channels may be entered.
    virtual void JoinChannel(std::int32_t channelId, const std::string& accesstoken) = 0;
    // Closes the voice connection.
    virtual void disconnect() = 0;
    // True from a connect until the connection is closed (by disconnect, a
    // rejection or a lost connection); not whether the server accepted it.
    virtual bool isConnected() = 0;
    // Where the events go from now on; null drops them.
    virtual void setMumbleCallback(std::shared_ptr<MumbleCallback> callback) = 0;
    // While on, the voices of the others are not played.
    virtual void setMute(bool mute) = 0;
    // Push-to-talk: the microphone is sent only while on, and while on the
    // voices of the others are not played.
    virtual void setTalking(bool talking) = 0;
};
