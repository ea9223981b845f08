/*
 * Gives the public ServerModel a shared ServerModelCore and forwards every query and request to
 * it. The constructor registers the core as the connection's handler, so the connection feeds it
 * messages. The destructor first detaches the owner, so delegate calls already queued see no
 * model, and then unregisters the handler.
 */
#include "mumble/ServerModel.h"

#include "ServerModelCore.h"
#include "mumble/Connection.h"

namespace mumble {

ServerModel::ServerModel(Connection& connection)
    : core_(std::make_shared<detail::ServerModelCore>(this, connection.core_)) {
    connection.core_->setHandler(core_.get());
}

ServerModel::~ServerModel() {
    // This must come before the handler is removed: a task already posted to the main thread then
    // finds no owner and returns without touching this destroyed object.
    core_->detachOwner();
    // The connection may be gone already; then nothing calls into the core.
    // Otherwise removing the handler waits for a call in progress.
    if (auto connection = core_->connection()) connection->removeHandler(core_.get());
}

void ServerModel::addDelegate(ServerModelDelegate* delegate) { core_->addDelegate(delegate); }
void ServerModel::removeDelegate(ServerModelDelegate* delegate) { core_->removeDelegate(delegate); }
std::optional<Channel> ServerModel::channelWithId(std::uint32_t channelId) const { return core_->channel(channelId); }
std::vector<Channel> ServerModel::channels() const { return core_->channels(); }
std::vector<User> ServerModel::users() const { return core_->users(); }
std::optional<User> ServerModel::userWithSession(std::uint32_t session) const { return core_->user(session); }
std::optional<User> ServerModel::connectedUser() const { return core_->localUser(); }
void ServerModel::joinChannel(const std::optional<Channel>& channel) { core_->joinChannel(channel); }

}  // namespace mumble
