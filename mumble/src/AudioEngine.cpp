/*
 * Runs the process-wide audio engine on SDL. start opens the default playback and capture devices,
 * asking for 16-bit mono at 48 kHz in 480-sample blocks, and adds a Speex resampler on each side
 * whose device chose another rate. SDL's capture thread passes each block, after the optional tap,
 * through the resampler into an AudioInput, whose packets go to VoiceRouter. SDL's playback thread
 * fills its buffer from whole 10 ms mixed frames, to which the own sidetone and comfort noise are
 * added before each frame is returned to AudioInput as the echo reference. stop closes the devices
 * before it tears down the per-run state.
 */
#include "mumble/AudioEngine.h"

#include <SDL.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "AudioInput.h"
#include "AudioMixer.h"
#include "Internal.h"
#include "ThreadAnnotations.h"
#include "VoiceRouter.h"
#include "mumble/Version.h"

namespace mumble {

using detail::kFrameSamples;
using detail::kSampleRate;

struct AudioEngine::Impl {
    // `lifecycle` serialises start, stop and the taps and is held across SDL
    // calls that wait for the audio threads; the audio threads never take it.
    // `mutex` guards the settings, which the audio threads read; it is held
    // only for a copy, never across an SDL call.
    detail::Mutex lifecycle;
    mutable detail::Mutex mutex;
    AudioSettings settings GUARDED_BY(mutex);
    SDL_AudioDeviceID capture GUARDED_BY(lifecycle) = 0;
    SDL_AudioDeviceID playback GUARDED_BY(lifecycle) = 0;
    // True from the end of start to the end of stop; audioReceiveVoice and isRunning read it
    // without `lifecycle`.
    std::atomic<bool> running{false};
    // The push-to-talk key state: it forces transmission, and under push-to-talk it also silences
    // received voice.
    std::atomic<bool> forceTransmit{false};
    std::atomic<bool> muted{false};
    // Mirrors AudioInput's transmit state through the transmit sink that start installs.
    std::atomic<bool> transmitting{false};
    // The voice target written into each outgoing packet, kept to 0..31 by setVoiceTarget.
    std::atomic<std::uint8_t> target{0};

    // Capture thread.
    std::unique_ptr<detail::AudioInput> input;
    // Null when the capture device runs at kSampleRate; otherwise converts from the device rate to
    // 48 kHz.
    SpeexResamplerState* captureResampler = nullptr;
    // Scratch output for the capture resampler, reused on each callback.
    std::vector<std::int16_t> captureBuffer;

    // Playback thread.
    detail::AudioMixer mixer;
    SpeexResamplerState* playbackResampler = nullptr;
    // Mixed samples at the device rate that SDL has not yet taken: mixing works in whole frames
    // while SDL asks for arbitrary counts, so any remainder waits here for the next callback.
    std::deque<std::int16_t> playbackQueue;
    // Seeded with a constant, so the comfort-noise sequence is the same from each process start.
    std::minstd_rand noise{12345};

    AudioTap captureTap GUARDED_BY(lifecycle);   // set while stopped
    AudioTap playbackTap GUARDED_BY(lifecycle);  // set while stopped

    // The audio threads read the taps without `lifecycle`: they run only
    // between start and stop, and the taps change only while stopped.
    const AudioTap& captureTapOnAudioThread() const NO_THREAD_SAFETY_ANALYSIS { return captureTap; }
    const AudioTap& playbackTapOnAudioThread() const NO_THREAD_SAFETY_ANALYSIS {
        return playbackTap;
    }

    // The own transmitted frames, scaled by the sidetone volume: the capture thread appends them
    // and the playback thread consumes them, so they need their own lock.
    detail::Mutex sidetoneMutex;
    std::deque<float> sidetone GUARDED_BY(sidetoneMutex);

    // One snapshot per capture block: the settings are copied under `mutex`, and the other fields
    // are read once each, so every frame of the block sees the same values.
    detail::AudioInput::Context context() const {
        detail::AudioInput::Context c;
        {
            detail::MutexLock lock(mutex);
            c.settings = settings;
        }
        c.forceTransmit = forceTransmit.load();
        c.opusEnabled = Version::isOpusEnabled();
        c.target = target.load();
        c.maxBandwidth = detail::VoiceRouter::maxBandwidth();
        return c;
    }

    AudioSettings currentSettings() const EXCLUDES(mutex) {
        detail::MutexLock lock(mutex);
        return settings;
    }

    // Without a resampler the device samples go straight in. Otherwise the resampler writes at
    // most outLength samples and reports in outLength how many it wrote, and only that many are
    // fed.
    void onCapture(const std::int16_t* samples, std::size_t count) {
        const auto c = context();
        if (captureResampler == nullptr) {
            input->feed(samples, count, c);
            return;
        }
        captureBuffer.resize(count * 2 + 64);
        spx_uint32_t inLength = static_cast<spx_uint32_t>(count);
        spx_uint32_t outLength = static_cast<spx_uint32_t>(captureBuffer.size());
        speex_resampler_process_int(captureResampler, 0, samples, &inLength, captureBuffer.data(), &outLength);
        input->feed(captureBuffer.data(), outLength, c);
    }

    // Builds one 10 ms frame at 48 kHz. Mixer output, or silence while muted, comes first; then
    // queued sidetone is added and consumed; then comfort noise. The finished frame goes last to
    // the echo canceller, so its reference matches what is played.
    void mixFrame(std::int16_t* frame) {
        const AudioSettings s = currentSettings();
        if (muted) {
            std::fill(frame, frame + kFrameSamples, 0);
        } else {
            mixer.mix(frame, s.volume);
        }
        {
            detail::MutexLock lock(sidetoneMutex);
            for (int i = 0; i < kFrameSamples && !sidetone.empty(); ++i) {
                frame[i] = static_cast<std::int16_t>(std::clamp(frame[i] + sidetone.front(), -32768.0f, 32767.0f));
                sidetone.pop_front();
            }
        }
        // The noise is uniform within plus or minus comfortNoiseLevel of full scale: a level of
        // 0.001 adds values between about -33 and +33.
        if (s.enableComfortNoise && s.comfortNoiseLevel > 0) {
            std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
            for (int i = 0; i < kFrameSamples; ++i) {
                const float value = frame[i] + spread(noise) * s.comfortNoiseLevel * 32767.0f;
                frame[i] = static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
            }
        }
        if (input) input->playbackReference(frame);
    }

    // Mixes whole frames until the queue holds at least `count` samples, resampling each frame to
    // the device rate. At 44100 Hz the scratch buffer holds 480 * 44100 / 48000 + 64 = 505
    // samples, and each frame yields about 441.
    void onPlayback(std::int16_t* out, std::size_t count, int deviceRate) {
        while (playbackQueue.size() < count) {
            std::int16_t frame[kFrameSamples];
            mixFrame(frame);
            if (playbackResampler == nullptr) {
                playbackQueue.insert(playbackQueue.end(), frame, frame + kFrameSamples);
                continue;
            }
            std::vector<std::int16_t> converted(static_cast<std::size_t>(kFrameSamples * deviceRate / kSampleRate + 64));
            spx_uint32_t inLength = kFrameSamples;
            spx_uint32_t outLength = static_cast<spx_uint32_t>(converted.size());
            speex_resampler_process_int(playbackResampler, 0, frame, &inLength, converted.data(), &outLength);
            playbackQueue.insert(playbackQueue.end(), converted.begin(), converted.begin() + outLength);
        }
        // The oldest `count` samples go to SDL, and the rest stay queued for the next callback.
        std::copy(playbackQueue.begin(), playbackQueue.begin() + static_cast<std::ptrdiff_t>(count), out);
        playbackQueue.erase(playbackQueue.begin(), playbackQueue.begin() + static_cast<std::ptrdiff_t>(count));
    }

    // SDL gives bytes; the opened format is 16-bit mono, so each sample is two bytes. The tap sees
    // the raw samples at the device rate, before any resampling.
    static void captureCallback(void* user, Uint8* stream, int length) {
        auto* self = static_cast<Impl*>(user);
        const auto* samples = reinterpret_cast<const std::int16_t*>(stream);
        const auto count = static_cast<std::size_t>(length) / 2;
        if (const AudioTap& tap = self->captureTapOnAudioThread()) tap(samples, count);
        self->onCapture(samples, count);
    }

    // The tap sees exactly what was written to the device, after mixing and resampling.
    static void playbackCallback(void* user, Uint8* stream, int length) {
        auto* self = static_cast<Impl*>(user);
        auto* samples = reinterpret_cast<std::int16_t*>(stream);
        const auto count = static_cast<std::size_t>(length) / 2;
        self->onPlayback(samples, count, self->playbackRate);
        if (const AudioTap& tap = self->playbackTapOnAudioThread()) tap(samples, count);
    }

    // The playback device's actual rate, which start sets before the devices are unpaused.
    int playbackRate = kSampleRate;
};

AudioEngine& AudioEngine::shared() {
    // Never destroyed: SDL's audio threads may outlive static destruction.
    static AudioEngine* engine = new AudioEngine;
    return *engine;
}

AudioEngine::AudioEngine() : impl_(new Impl) {}
AudioEngine::~AudioEngine() { delete impl_; }

void AudioEngine::setSettings(const AudioSettings& settings) {
    detail::MutexLock lock(impl_->mutex);
    impl_->settings = settings;
}

AudioSettings AudioEngine::settings() const { return impl_->currentSettings(); }

// Returns true at once when already running. On a failure it closes whatever it had opened, quits
// SDL's audio subsystem and returns false with `running` still false. The devices are unpaused
// last, because callbacks may run from then on.
bool AudioEngine::start() {
    Impl& d = *impl_;
    detail::MutexLock lock(d.lifecycle);
    if (d.running) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        detail::logError(detail::kAudioTag, std::string("cannot start SDL audio: ") + SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = kSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kFrameSamples;
    want.userdata = &d;
    SDL_AudioSpec playbackSpec{};
    SDL_AudioSpec captureSpec{};
    want.callback = &Impl::playbackCallback;
    // SDL_AUDIO_ALLOW_FREQUENCY_CHANGE lets only the rate differ from `want`, so the callbacks may
    // assume 16-bit mono; the rate is covered by the resamplers below.
    d.playback = SDL_OpenAudioDevice(nullptr, 0, &want, &playbackSpec, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (d.playback == 0) {
        detail::logError(detail::kAudioTag, std::string("cannot open the playback device: ") + SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    want.callback = &Impl::captureCallback;
    d.capture = SDL_OpenAudioDevice(nullptr, 1, &want, &captureSpec, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (d.capture == 0) {
        detail::logError(detail::kAudioTag, std::string("cannot open the capture device: ") + SDL_GetError());
        SDL_CloseAudioDevice(d.playback);
        d.playback = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }

    int error = 0;
    if (captureSpec.freq != kSampleRate) {
        d.captureResampler = speex_resampler_init(1, static_cast<spx_uint32_t>(captureSpec.freq), kSampleRate,
                                                  SPEEX_RESAMPLER_QUALITY_VOIP, &error);
    }
    d.playbackRate = playbackSpec.freq;
    if (playbackSpec.freq != kSampleRate) {
        d.playbackResampler = speex_resampler_init(1, kSampleRate, static_cast<spx_uint32_t>(playbackSpec.freq),
                                                   SPEEX_RESAMPLER_QUALITY_VOIP, &error);
    }
    // The sinks run on the capture thread. Packets go to VoiceRouter, and transmit changes are
    // stored in `transmitting` and reported to VoiceRouter. Sidetone frames are appended scaled by
    // the volume, with the queue capped at 10 frames (100 ms) by dropping the oldest samples.
    d.input = std::make_unique<detail::AudioInput>(
        [](const std::string& packet) { detail::VoiceRouter::sendVoice(packet); },
        [&d](bool transmitting) {
            d.transmitting = transmitting;
            detail::VoiceRouter::localTransmitChanged(transmitting);
        },
        [&d](const std::int16_t* frame, float volume) {
            detail::MutexLock sidetoneLock(d.sidetoneMutex);
            for (int i = 0; i < kFrameSamples; ++i) d.sidetone.push_back(frame[i] * volume);
            while (d.sidetone.size() > static_cast<std::size_t>(10 * kFrameSamples)) d.sidetone.pop_front();
        });
    // Each run starts with push-to-talk released, whatever the key state was when the last run
    // stopped.
    d.forceTransmit = false;
    d.running = true;
    SDL_PauseAudioDevice(d.playback, 0);
    SDL_PauseAudioDevice(d.capture, 0);
    detail::logInfo(detail::kAudioTag, "audio started: capture " + std::to_string(captureSpec.freq) +
                                           " Hz, playback " + std::to_string(playbackSpec.freq) + " Hz");
    return true;
}

// SDL_CloseAudioDevice waits for a callback in progress, so once both devices are closed no audio
// thread touches Impl. Only then is a transmission in progress ended with its terminating packet
// and the per-run state released.
void AudioEngine::stop() {
    Impl& d = *impl_;
    detail::MutexLock lock(d.lifecycle);
    if (!d.running) return;
    // Closing waits for a callback in progress.
    SDL_CloseAudioDevice(d.capture);
    SDL_CloseAudioDevice(d.playback);
    d.capture = 0;
    d.playback = 0;
    if (d.input) d.input->stopTransmitting(d.context());
    d.input.reset();
    d.mixer.clear();
    d.playbackQueue.clear();
    if (d.captureResampler != nullptr) speex_resampler_destroy(d.captureResampler);
    if (d.playbackResampler != nullptr) speex_resampler_destroy(d.playbackResampler);
    d.captureResampler = nullptr;
    d.playbackResampler = nullptr;
    {
        detail::MutexLock sidetoneLock(d.sidetoneMutex);
        d.sidetone.clear();
    }
    d.running = false;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    detail::logInfo(detail::kAudioTag, "audio stopped");
}

void AudioEngine::setTaps(AudioTap capture, AudioTap playback) {
    detail::MutexLock lock(impl_->lifecycle);
    // Ignored while running: the audio threads read the taps without `lifecycle`.
    if (impl_->running) return;
    impl_->captureTap = std::move(capture);
    impl_->playbackTap = std::move(playback);
}

bool AudioEngine::isRunning() const { return impl_->running; }

void AudioEngine::setForceTransmit(bool on) { impl_->forceTransmit = on; }
bool AudioEngine::forceTransmit() const { return impl_->forceTransmit; }

// Muting discards every buffered received stream, so unmuting does not replay old audio;
// audioReceiveVoice also drops packets while muted.
void AudioEngine::setMuted(bool muted) {
    impl_->muted = muted;
    if (muted) impl_->mixer.clear();
}

bool AudioEngine::isMuted() const { return impl_->muted; }
bool AudioEngine::isTransmitting() const { return impl_->transmitting; }
// Only the low 5 bits are kept: 33 becomes 1.
void AudioEngine::setVoiceTarget(std::uint8_t target) { impl_->target = target & 0x1F; }

namespace detail {

// Gives the detail functions below access to the shared engine's Impl.
struct AudioEngineAccess {
    static AudioEngine::Impl& impl() { return *AudioEngine::shared().impl_; }
};

// Drops the packet when the engine is stopped or muted. The jitter and delay settings go with
// every packet, but AudioMixer applies them only when it creates a stream.
void audioReceiveVoice(std::uint64_t source, const VoicePacket& packet) {
    auto& d = AudioEngineAccess::impl();
    if (!d.running || d.muted) return;
    const AudioSettings settings = d.currentSettings();
    // While the push-to-talk key is held, what others say is not played.
    if (settings.transmitType == kTransmitPushToTalk && d.forceTransmit) return;
    AudioMixer::Options options;
    options.jitterFrames = settings.jitterBufferSize;
    options.delayFrames = settings.outputDelay;
    d.mixer.receive(source, packet, options);
}

// Drops every stream of `source`, whatever its session.
void audioSourceEnded(std::uint64_t source) { AudioEngineAccess::impl().mixer.sourceEnded(source); }

}  // namespace detail
}  // namespace mumble
