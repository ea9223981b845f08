// The host's voice service for modules (iMumbleVoice): a thin layer over the
// shared voice connection controller and the audio settings (SetupAudio).
// It keeps no state; every operation asks MUConnectionController::
// sharedController() afresh. Events reach the module through a
// VoiceEventRelay on the render thread.
//
// disconnect() closes the connection, so isConnected() turns false.
//
// Threads: render thread (module code).
#pragma once

#include <functional>

#include "voice/iMumbleVoice.h"

class HostVoiceService : public iMumbleVoice {
public:
    // Prepares the audio settings, starts connecting as `Username` with the
    // access token `acesstoken`, then starts the audio engine: the steps of
    // SetupAudio::setupVersion, split around the connect so that the
    // engine's start does not delay the connection.
    void ConnectMumble(const std::string& server, std::int32_t port, const std::string& acesstoken,
                       std::int32_t chanelid, const std::string& Username) override;
    void JoinChannel(std::int32_t channelId, const std::string& accesstoken) override;
    void disconnect() override;
    bool isConnected() override;
    // Installs a new VoiceEventRelay holding `callback` as the controller's
    // receiver, replacing the one before.
    void setMumbleCallback(std::shared_ptr<MumbleCallback> callback) override;
    void setMute(bool mute) override;
    void setTalking(bool talking) override;
    // The same steps, logging in with `password` and every access token.
    void ConnectMumble(const std::string& server, std::int32_t port,
                       const std::vector<std::string>& accessTokens, const std::string& password,
                       const std::string& Username) override;

  private:
    // The audio settings, the log line, `startConnection`, the engine's start.
    static void connect(const std::function<void()>& startConnection);
};
