// The server as the client sees it: channels and users, kept current from
// the server's ChannelState, ChannelRemove, UserState and UserRemove
// messages, and the users' talk states, derived from the voice they send.
//
// Threads. The model reads the connection's messages on the connection's
// thread and calls its delegates on the host's main thread (through the
// dispatcher of mumble::setMainThreadDispatcher), with copies of the users
// as they were when the event happened. The queries may be called from any
// thread. Delegates are borrowed; a delegate removed before a queued call
// runs does not get it.
//
// Ownership. The host owns the model. It links to its connection weakly:
// the connection may go first, and the model then sends nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mumble {

class Connection;
class ServerModel;
namespace detail {
class ServerModelCore;
}

enum class TalkState : int {
    Passive = 0,     // silent
    Talking = 1,     // voice to the user's channel (target 0)
    Whispering = 2,  // voice to a voice target other than a channel
    Shouting = 3,    // voice to a channel through a voice target (target 1)
};

struct Channel {
    std::uint32_t channelId = 0;
    std::optional<std::uint32_t> parentId;  // none for the root
    std::string name;
    std::int32_t position = 0;
    std::uint32_t maxUsers = 0;
};

struct User {
    std::uint32_t session = 0;
    std::string name;
    std::optional<std::uint32_t> userId;  // registered users only
    std::uint32_t channelId = 0;
    std::string certificateHash;          // lowercase hex SHA-1, empty without a certificate
    TalkState talkState = TalkState::Passive;
};

// A request the server refused (the protocol's PermissionDenied).
struct PermissionDenial {
    std::uint32_t type = 0;        // 1: a permission was missing
    std::uint32_t permission = 0;  // the missing permission bit (4: enter)
    std::uint32_t channelId = 0;
    std::uint32_t session = 0;
    std::string reason;
};

class ServerModelDelegate {
public:
    virtual ~ServerModelDelegate() = default;
    // The server finished sending its state (ServerSync); `user` is the
    // client's own user.
    virtual void serverModelJoinedServer(ServerModel& model, const User& user) {}
    virtual void serverModelUserTalkStateChanged(ServerModel& model, const User& user) {}
    // A user appeared, changed (name, channel, ...), or left.
    virtual void serverModelUserJoined(ServerModel& model, const User& user) {}
    virtual void serverModelUserChanged(ServerModel& model, const User& user) {}
    virtual void serverModelUserLeft(ServerModel& model, const User& user) {}
    virtual void serverModelPermissionDenied(ServerModel& model, const PermissionDenial& denial) {}
};

class ServerModel {
public:
    // Starts reading `connection`'s messages. One model per connection.
    explicit ServerModel(Connection& connection);
    ~ServerModel();
    ServerModel(const ServerModel&) = delete;
    ServerModel& operator=(const ServerModel&) = delete;

    void addDelegate(ServerModelDelegate* delegate);
    void removeDelegate(ServerModelDelegate* delegate);

    // None when the server has not announced the channel.
    std::optional<Channel> channelWithId(std::uint32_t channelId) const;
    std::vector<Channel> channels() const;
    std::vector<User> users() const;
    std::optional<User> userWithSession(std::uint32_t session) const;
    // The client's own user, once the server's sync arrived.
    std::optional<User> connectedUser() const;

    // Asks the server to move the client's user into `channel` (UserState with
    // the own session and the channel's id); none asks for channel 0. Does
    // nothing before the server's sync.
    void joinChannel(const std::optional<Channel>& channel);

private:
    std::shared_ptr<detail::ServerModelCore> core_;
};

}  // namespace mumble
