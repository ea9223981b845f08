// The voice events a module receives, implemented by the module and handed
// to the voice service with iMumbleVoice::setMumbleCallback.
//
// Every call arrives on the framework's render thread, where module code
// runs, in the order the events happened.
//
// MumbleCallback holds the three events every module has had. A module
// that also wants to hear of failures and of the outcome of its joins
// derives from MumbleStatusCallback instead, overriding what it needs. The
// launcher calls those further events only on a MumbleStatusCallback, so a
// module built before they existed keeps working unchanged.
#pragma once

#include <cstdint>
#include <string>

class MumbleCallback {
public:
    virtual ~MumbleCallback() = default;

    // The voice server accepted the user; channels can be joined now.
    virtual void didReceivedConnectServer() = 0;
    // The voice server rejected the connection; it has been closed.
    virtual void didReceivedDisconectServer() = 0;
    // A user's talk state changed: 0 silent, 1 talking, 2 voice sent to a
    // target other than a channel, 3 voice sent to a channel.
    virtual void didReceivedVoicePacket(const std::string& name, std::int32_t talkState) = 0;
};

// Failures and join outcomes. `reason` texts are one line, for a log or a
// message to the player; they never hold a password or a token. After each
// failure the connection is closed and iMumbleVoice::isConnected() is false.
class MumbleStatusCallback : public MumbleCallback {
  public:
    // No voice connection came about: the server's name or port, TCP, TLS,
    // or a login that did not complete in time.
    virtual void didFailToConnectServer(const std::string& reason) {}
    // The server's certificate is not trusted (no trusted CA signed it, or
    // it is not for this server's name). `fingerprint` is its SHA-1 in hex
    // pairs ("3f:a0:..."), `reason` what is wrong with it.
    virtual void didFailServerTrust(const std::string& fingerprint, const std::string& reason) {}
    // The server refused the login. `type` is the protocol's reason: 1 wrong
    // version, 2 invalid user name, 3 wrong user password, 4 wrong server
    // password, 5 user name in use, 6 server full, 7 a certificate is
    // needed, 8 refused by the server's authenticator, 0 anything else.
    // `reason` is the server's own text. didReceivedDisconectServer()
    // follows at once.
    virtual void didReceivedReject(std::int32_t type, const std::string& reason) {}
    // An accepted connection ended without disconnect(): the server closed
    // it, went away, or left the pings unanswered for 30 s.
    virtual void didLoseServer(const std::string& reason) {}
    // The user is in channel `channelId` after iMumbleVoice::JoinChannel
    // (an id the server never announced: the root channel, 0).
    virtual void didJoinChannel(std::int32_t channelId) {}
    // The server refused to move the user into channel `channelId`, e.g. for
    // want of the access token that the channel asks for; the user stays
    // where it was. Also when there is no accepted connection to join with.
    virtual void didFailToJoinChannel(std::int32_t channelId, const std::string& reason) {}
};
