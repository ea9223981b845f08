// The voice service that the launcher offers to modules, reachable in
// MumbleInfo::mumbleVoice.
//
// Threads: modules call it on the framework's render thread. Events come
// back through the module's MumbleCallback, also on the render thread, in
// a later task, never from inside the call that caused them.
//
// Operations are only ever added at the end, so that a module built
// against an earlier launcher finds its operations where it expects them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // the root channel). `accesstoken` is not used: the tokens of the
    // connect decide which channels may be entered. A MumbleStatusCallback
    // hears whether the server let the user in.
    virtual void JoinChannel(std::int32_t channelId, const std::string& accesstoken) = 0;
    // Closes the voice connection.
    virtual void disconnect() = 0;
    // True from a connect until the connection is closed (by disconnect, a
    // failure to connect, an untrusted certificate, a rejection or a lost
    // connection); not whether the server accepted it yet.
    virtual bool isConnected() = 0;
    // Where the events go from now on; null drops them.
    virtual void setMumbleCallback(std::shared_ptr<MumbleCallback> callback) = 0;
    // While on, the voices of the others are not played.
    virtual void setMute(bool mute) = 0;
    // Push-to-talk: the microphone is sent only while on, and while on the
    // voices of the others are not played.
    virtual void setTalking(bool talking) = 0;

    // ConnectMumble for a server with a password, or with several access
    // tokens (each may open channels): logs in as `Username` with
    // `password` (empty for none) and every token of `accessTokens`.
    virtual void ConnectMumble(const std::string& server, std::int32_t port,
                               const std::vector<std::string>& accessTokens,
                               const std::string& password, const std::string& Username) = 0;
};
