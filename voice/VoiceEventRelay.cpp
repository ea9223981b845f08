#include "voice/VoiceEventRelay.h"

#include "voice/VoiceLibraryHooks.h"

void VoiceEventRelay::didReceivedConnectServer() {
    if (!callback_) return;
    VoiceLibraryHooks::postToRenderThread([callback = callback_] { callback->didReceivedConnectServer(); });
}

void VoiceEventRelay::didReceivedDisconectServer() {
    if (!callback_) return;
    VoiceLibraryHooks::postToRenderThread([callback = callback_] { callback->didReceivedDisconectServer(); });
}

void VoiceEventRelay::didReceivedVoicePacketTalkState(const std::string& userName, std::int64_t talkState) {
    if (!callback_) return;
    VoiceLibraryHooks::postToRenderThread([callback = callback_, userName, state = static_cast<std::int32_t>(talkState)] {
        callback->didReceivedVoicePacket(userName, state);
    });
}
