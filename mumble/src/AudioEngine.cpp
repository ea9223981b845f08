#include "mumble/AudioEngine.h"

#include <mutex>

#include "VoiceRouter.h"

namespace mumble {

struct AudioEngine::Impl {
    mutable std::mutex mutex;
    AudioSettings settings;
    bool running = false;
    bool forceTransmit = false;
    bool muted = false;
};

AudioEngine& AudioEngine::shared() {
    static AudioEngine engine;
    return engine;
}
AudioEngine::AudioEngine() : impl_(new Impl) {}
AudioEngine::~AudioEngine() { delete impl_; }
void AudioEngine::setSettings(const AudioSettings& settings) { std::lock_guard l(impl_->mutex); impl_->settings = settings; }
AudioSettings AudioEngine::settings() const { std::lock_guard l(impl_->mutex); return impl_->settings; }
bool AudioEngine::start() { return false; }
void AudioEngine::stop() {}
bool AudioEngine::isRunning() const { return false; }
void AudioEngine::setForceTransmit(bool on) { impl_->forceTransmit = on; }
bool AudioEngine::forceTransmit() const { return impl_->forceTransmit; }
void AudioEngine::setMuted(bool muted) { impl_->muted = muted; }
bool AudioEngine::isMuted() const { return impl_->muted; }
bool AudioEngine::isTransmitting() const { return false; }
void AudioEngine::setVoiceTarget(std::uint8_t) {}

namespace detail {
void audioReceiveVoice(std::uint64_t, const VoicePacket&) {}
void audioSourceEnded(std::uint64_t) {}
}  // namespace detail
}  // namespace mumble
