/*
 * Forwards each controller event to the module's callback through deliver, which calls it at once
 * on the render thread when no earlier event is still queued, and otherwise posts it there. The
 * status events go through deliverStatus, which drops them for a callback that is not a
 * MumbleStatusCallback. The shared Pending counter, copied into each posted task, keeps a direct
 * call from overtaking a queued one.
 */
#include "voice/VoiceEventRelay.h"

#include "framework/gfx/Application.h"
#include "voice/VoiceLibraryHooks.h"

// The cast is done once: status_ is null both for a null callback and for a plain MumbleCallback.
VoiceEventRelay::VoiceEventRelay(std::shared_ptr<MumbleCallback> callback)
    : callback_(std::move(callback)),
      status_(std::dynamic_pointer_cast<MumbleStatusCallback>(callback_)) {}

void VoiceEventRelay::didReceivedConnectServer() {
    deliver([](MumbleCallback& callback) { callback.didReceivedConnectServer(); });
}

void VoiceEventRelay::didReceivedDisconectServer() {
    deliver([](MumbleCallback& callback) { callback.didReceivedDisconectServer(); });
}

void VoiceEventRelay::didReceivedVoicePacketTalkState(const std::string& userName, std::int64_t talkState) {
    // The 64-bit state is narrowed when the event is captured; its values 0 to 3 fit.
    deliver([userName, state = static_cast<std::int32_t>(talkState)](MumbleCallback& callback) {
        callback.didReceivedVoicePacket(userName, state);
    });
}

void VoiceEventRelay::didFailToConnectServer(const std::string& reason) {
    deliverStatus(
        [reason](MumbleStatusCallback& callback) { callback.didFailToConnectServer(reason); });
}

void VoiceEventRelay::didFailServerTrust(const std::string& fingerprint,
                                         const std::string& reason) {
    deliverStatus([fingerprint, reason](MumbleStatusCallback& callback) {
        callback.didFailServerTrust(fingerprint, reason);
    });
}

void VoiceEventRelay::didReceivedReject(std::int32_t type, const std::string& reason) {
    deliverStatus([type, reason](MumbleStatusCallback& callback) {
        callback.didReceivedReject(type, reason);
    });
}

void VoiceEventRelay::didLoseServer(const std::string& reason) {
    deliverStatus([reason](MumbleStatusCallback& callback) { callback.didLoseServer(reason); });
}

void VoiceEventRelay::didJoinChannel(std::int32_t channelId) {
    deliverStatus(
        [channelId](MumbleStatusCallback& callback) { callback.didJoinChannel(channelId); });
}

void VoiceEventRelay::didFailToJoinChannel(std::int32_t channelId, const std::string& reason) {
    deliverStatus([channelId, reason](MumbleStatusCallback& callback) {
        callback.didFailToJoinChannel(channelId, reason);
    });
}

void VoiceEventRelay::deliverStatus(std::function<void(MumbleStatusCallback&)> call) {
    if (!status_) return;
    // The lambda ignores its MumbleCallback argument and calls the status pointer it captured,
    // which points to the same object as callback_.
    deliver([status = status_, call = std::move(call)](MumbleCallback&) { call(*status); });
}

void VoiceEventRelay::deliver(std::function<void(MumbleCallback&)> call) {
    if (!callback_) return;
    const fw::Application* application = fw::Application::current();
    const bool onRenderThread = application != nullptr && application->isRenderThread();
    bool now = false;
    {
        fw::MutexLock lock(pending_->mutex);
        // Example: with nothing posted, a render-thread event runs directly; an event from another
        // thread raises posted to 1, so a render-thread event after it is posted too and runs
        // behind it.
        now = onRenderThread && pending_->posted == 0;
        if (!now) ++pending_->posted;
    }
    if (now) {
        call(*callback_);
        return;
    }
    // The task holds its own shared pointers, so the callback and the counter stay alive while it
    // waits; it lowers the count before calling.
    auto task = [callback = callback_, pending = pending_, call = std::move(call)] {
        {
            fw::MutexLock lock(pending->mutex);
            --pending->posted;
        }
        call(*callback);
    };
    // A failed post never runs the task, so the count is taken back here; left raised, every later
    // event would be posted instead of called.
    if (!VoiceLibraryHooks::postToRenderThread(std::move(task))) {
        fw::MutexLock lock(pending_->mutex);
        --pending_->posted;
    }
}
