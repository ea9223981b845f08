// The seam between voice_module_test and its test module: the module's
// screen, whose operations use the launcher's voice service
// (MumbleInfo::mumbleVoice) as a module does, and which records the voice
// callbacks it receives. The test reaches these operations through the
// screen that the host's loadGame returned.
#pragma once

#include <string>
#include <vector>

#include "framework/gfx/Screen.h"

class VoiceProbe : public fw::Screen {
public:
    static constexpr const char* ENTRY = "test.VoiceProbe";

    virtual bool hasVoiceService() const = 0;
    // ConnectMumble with the token and user name (and a channel id that is
    // not used).
    virtual void connect(const std::string& server, int port, const std::string& token, const std::string& user) = 0;
    // ConnectMumble with a server password and several tokens.
    virtual void connectWithPassword(const std::string& server, int port,
                                     const std::vector<std::string>& tokens,
                                     const std::string& password, const std::string& user) = 0;
    virtual void join(int channelId) = 0;
    virtual void talk(bool on) = 0;
    // On: a callback that records every event (a MumbleStatusCallback);
    // off: no callback.
    virtual void listen(bool on) = 0;
    // A callback that records only the three events of MumbleCallback, as a
    // module built before the others existed has.
    virtual void listenPlain() = 0;
    virtual void hangUp() = 0;
    virtual bool connected() = 0;

    // The callbacks received so far: "connect", "disconnect",
    // "talk:<name>:<state>", "fail|<reason>", "trust|<fingerprint>|<reason>",
    // "reject:<type>|<reason>", "lost|<reason>", "joined:<channel>",
    // "joinfail:<channel>|<reason>".
    virtual std::vector<std::string> events() const = 0;
    // Callbacks that arrived on a thread other than the render thread.
    virtual int callbacksOffRenderThread() const = 0;
};
