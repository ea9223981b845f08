// A test module that talks through the launcher's voice service. Built as a
// module (a shared object linked against libkrshell) and loaded through the
// host's loadGame.
#include <iterator>
#include <memory>
#include <mutex>

#include "framework/gfx/Application.h"
#include "host/ModuleEntry.h"
#include "tests/voice/modules/VoiceProbe.h"
#include "voice/MumbleCallback.h"
#include "voice/MumbleInfo.h"

namespace {

// Collects callback event strings from whatever thread the voice service calls on, so the test
// thread can read them while callbacks still arrive. A mutex guards both fields.
class Record {
public:
    void add(std::string event) {
        const fw::Application* application = fw::Application::current();
        std::lock_guard lock(mutex_);
        // A null current application counts as off the render thread, so a callback arriving with
        // no running application is flagged rather than missed. The lookup happens before the
        // lock, which covers only the shared fields.
        if (application == nullptr || !application->isRenderThread()) ++offRenderThread_;
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock, so the caller never sees the vector while another
        // thread appends to it.
        return events_;
    }
    int offRenderThread() const {
        std::lock_guard lock(mutex_);
        return offRenderThread_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;  // guarded by mutex_
    int offRenderThread_ = 0;          // guarded by mutex_
};

// A callback as a module built before the failure events has.
class PlainCallback : public MumbleCallback {
  public:
    // Shares the screen's Record, so events land in the same list whichever callback is installed.
    explicit PlainCallback(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    void didReceivedConnectServer() override { record_->add("connect"); }
    void didReceivedDisconectServer() override { record_->add("disconnect"); }
    void didReceivedVoicePacket(const std::string& name, std::int32_t talkState) override {
        record_->add("talk:" + name + ":" + std::to_string(talkState));
    }

  private:
    std::shared_ptr<Record> record_;
};

class RecordingCallback : public MumbleStatusCallback {
  public:
    explicit RecordingCallback(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    void didReceivedConnectServer() override { record_->add("connect"); }
    void didReceivedDisconectServer() override { record_->add("disconnect"); }
    void didReceivedVoicePacket(const std::string& name, std::int32_t talkState) override {
        record_->add("talk:" + name + ":" + std::to_string(talkState));
    }
    void didFailToConnectServer(const std::string& reason) override {
        // Uses '|' before reasons and fingerprints, unlike the ':' used before talk and channel
        // ids. Tests comparing these strings must use these exact separators.
        record_->add("fail|" + reason);
    }
    void didFailServerTrust(const std::string& fingerprint, const std::string& reason) override {
        record_->add("trust|" + fingerprint + "|" + reason);
    }
    void didReceivedReject(std::int32_t type, const std::string& reason) override {
        record_->add("reject:" + std::to_string(type) + "|" + reason);
    }
    void didLoseServer(const std::string& reason) override { record_->add("lost|" + reason); }
    void didJoinChannel(std::int32_t channelId) override {
        record_->add("joined:" + std::to_string(channelId));
    }
    void didFailToJoinChannel(std::int32_t channelId, const std::string& reason) override {
        record_->add("joinfail:" + std::to_string(channelId) + "|" + reason);
    }

private:
    std::shared_ptr<Record> record_;
};

// Each voice operation first reads MumbleInfo::mumbleVoice and does nothing when it is null. A
// module loaded without the voice service therefore runs but records nothing.
class VoiceProbeScreen : public VoiceProbe {
public:
    bool hasVoiceService() const override { return MumbleInfo::mumbleVoice != nullptr; }
    void connect(const std::string& server, int port, const std::string& token, const std::string& user) override {
        // 77 fills the channel id argument, which the probe's header describes as unused.
        if (auto voice = MumbleInfo::mumbleVoice) voice->ConnectMumble(server, port, token, 77, user);
    }
    void connectWithPassword(const std::string& server, int port,
                             const std::vector<std::string>& tokens, const std::string& password,
                             const std::string& user) override {
        if (auto voice = MumbleInfo::mumbleVoice)
            voice->ConnectMumble(server, port, tokens, password, user);
    }
    void join(int channelId) override {
        if (auto voice = MumbleInfo::mumbleVoice) voice->JoinChannel(channelId, "not a token");
    }
    void talk(bool on) override {
        if (auto voice = MumbleInfo::mumbleVoice) voice->setTalking(on);
    }
    void listen(bool on) override {
        if (auto voice = MumbleInfo::mumbleVoice) {
            // Off installs a null callback, replacing any earlier one. On installs a fresh
            // recorder at each call, but all of them share record_, so events from before the
            // switch stay in the list.
            voice->setMumbleCallback(on ? std::make_shared<RecordingCallback>(record_) : nullptr);
        }
    }
    void listenPlain() override {
        // Replaces any status callback, after which only connect, disconnect and talk events can
        // be recorded.
        if (auto voice = MumbleInfo::mumbleVoice)
            voice->setMumbleCallback(std::make_shared<PlainCallback>(record_));
    }
    void hangUp() override {
        if (auto voice = MumbleInfo::mumbleVoice) voice->disconnect();
    }
    bool connected() override {
        auto voice = MumbleInfo::mumbleVoice;
        // Returns false when the service is absent, without calling it.
        return voice && voice->isConnected();
    }
    std::vector<std::string> events() const override { return record_->events(); }
    int callbacksOffRenderThread() const override { return record_->offRenderThread(); }

private:
    // Held by shared pointer because installed callbacks hold it too. It stays alive while the
    // voice service still holds a callback, even after the screen is gone.
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// The shell info is not used. Each call builds a screen with its own empty Record.
std::shared_ptr<fw::Screen> newProbe(ShellInfo&) { return std::make_shared<VoiceProbeScreen>(); }

const ModuleEntry kEntries[] = {{VoiceProbe::ENTRY, &newProbe}};
// The entry count comes from std::size, so adding an entry to kEntries keeps the count in step.
const ModuleInfo kModule{MODULE_ABI_VERSION, kEntries, std::size(kEntries)};

}  // namespace

// extern "C" keeps the symbol name unmangled so it can be looked up by that exact name. It returns
// a pointer to static data that lives as long as the module is loaded.
extern "C" const ModuleInfo* krshell_module_info() { return &kModule; }
