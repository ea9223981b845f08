#include "voice/HostVoiceService.h"

#include "framework/core/Log.h"
#include "voice/MUConnectionController.h"
#include "voice/SetupAudio.h"
#include "voice/VoiceEventRelay.h"

// The 32-bit arguments are widened as the platform widens a signed integer
// into an unsigned 64-bit one: a negative port or channel id becomes a value
// that no server uses, which the controller refuses or treats as unknown.

void HostVoiceService::ConnectMumble(const std::string& server, std::int32_t port, const std::string& acesstoken,
                                     std::int32_t chanelid, const std::string& Username) {
    (void)chanelid;
    connect([&] {
        MUConnectionController::sharedController().connetToHostname(
            server, static_cast<std::uint64_t>(port), Username, acesstoken);
    });
}

void HostVoiceService::ConnectMumble(const std::string& server, std::int32_t port,
                                     const std::vector<std::string>& accessTokens,
                                     const std::string& password, const std::string& Username) {
    connect([&] {
        MUConnectionController::sharedController().connetToHostname(
            server, static_cast<std::uint64_t>(port), Username, password, accessTokens);
    });
}

void HostVoiceService::connect(const std::function<void()>& startConnection) {
    SetupAudio::prepareVersion();
    fw::Log::log("log", "ConnectMumble");
    startConnection();
    // The audio devices open while TCP and TLS come up on the connection's
    // thread, not before the connection starts.
    SetupAudio::startEngine();
}

void HostVoiceService::JoinChannel(std::int32_t channelId, const std::string& accesstoken) {
    MUConnectionController::sharedController().joinChannel(accesstoken, static_cast<std::uint64_t>(channelId));
}

void HostVoiceService::disconnect() { MUConnectionController::sharedController().disconnectFromServer(); }

bool HostVoiceService::isConnected() { return MUConnectionController::sharedController().isConnected(); }

void HostVoiceService::setMumbleCallback(std::shared_ptr<MumbleCallback> callback) {
    MUConnectionController::sharedController().setDelegate(std::make_shared<VoiceEventRelay>(std::move(callback)));
}

void HostVoiceService::setMute(bool mute) { SetupAudio::setMute(mute); }

void HostVoiceService::setTalking(bool talking) { SetupAudio::setTransmit(talking); }
