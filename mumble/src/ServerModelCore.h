// The working part of a ServerModel: the channels and users, the talk
// states, and the delegate calls. The connection feeds it through the
// MessageHandler interface; the queries lock its state.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ConnectionCore.h"
#include "Internal.h"
#include "MessageHandler.h"
#include "Mumble.pb.h"
#include "ThreadAnnotations.h"
#include "mumble/ServerModel.h"

namespace mumble::detail {
namespace model {

// Without a terminating packet, a user who sent nothing for this long is
// taken to be silent again.
constexpr std::chrono::milliseconds kTalkGap{300};

// Targets kTargetNormal and kTargetLoopback map to Talking and target 1 to Shouting. Every other
// value, including unknown ones, counts as Whispering.
inline TalkState talkStateForTarget(std::uint8_t target) {
    switch (target) {
        case kTargetNormal:
        case kTargetLoopback: return TalkState::Talking;
        case 1: return TalkState::Shouting;
        default: return TalkState::Whispering;
    }
}

}  // namespace model

// The model state lives under stateMutex_ and the delegates under delegateMutex_. The shown code
// never holds both at once: events are queued under the first and delivered in posted tasks that
// take only the second. The core must be owned by a shared_ptr, because flush calls
// shared_from_this; ServerModel creates it with make_shared.
class ServerModelCore : public MessageHandler, public std::enable_shared_from_this<ServerModelCore> {
public:
    using Clock = std::chrono::steady_clock;

    // The connection is held weakly, so the model never keeps the connection core alive.
    ServerModelCore(ServerModel* owner, std::weak_ptr<ConnectionCore> connection)
        : connection_(std::move(connection)), owner_(owner) {}

    // This is empty once the connection core has been destroyed.
    std::shared_ptr<ConnectionCore> connection() const { return connection_.lock(); }

    // After this runs, any posted task that has not yet delivered its event finds no owner and no
    // delegates, and calls nothing.
    void detachOwner() EXCLUDES(delegateMutex_) {
        MutexLock lock(delegateMutex_);
        owner_ = nullptr;
        delegates_.clear();
    }

    // Null pointers and duplicates are ignored, so each registered delegate gets each event once,
    // in the order of registration.
    void addDelegate(ServerModelDelegate* delegate) EXCLUDES(delegateMutex_) {
        MutexLock lock(delegateMutex_);
        if (delegate != nullptr && std::find(delegates_.begin(), delegates_.end(), delegate) == delegates_.end()) {
            delegates_.push_back(delegate);
        }
    }

    // Removing an unregistered delegate does nothing. A removed delegate also misses events that
    // are already posted, because post checks membership again before each call.
    void removeDelegate(ServerModelDelegate* delegate) EXCLUDES(delegateMutex_) {
        MutexLock lock(delegateMutex_);
        std::erase(delegates_, delegate);
    }

    std::optional<Channel> channel(std::uint32_t id) const EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        auto it = channels_.find(id);
        return it == channels_.end() ? std::nullopt : std::optional(it->second);
    }

    // The result is a snapshot copied under the lock, ordered by channel id because channels_ is a
    // std::map.
    std::vector<Channel> channels() const EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        std::vector<Channel> out;
        for (const auto& [id, channel] : channels_) out.push_back(channel);
        return out;
    }

    // The result is a copied snapshot, ordered by session number.
    std::vector<User> users() const EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        std::vector<User> out;
        for (const auto& [session, user] : users_) out.push_back(user);
        return out;
    }

    std::optional<User> user(std::uint32_t session) const EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        auto it = users_.find(session);
        return it == users_.end() ? std::nullopt : std::optional(it->second);
    }

    // The result is empty before a ServerSync has set localSession_, and also when that session
    // has no entry in users_.
    std::optional<User> localUser() const EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        if (!localSession_) return std::nullopt;
        auto it = users_.find(*localSession_);
        return it == users_.end() ? std::nullopt : std::optional(it->second);
    }

    // The session is read under the lock but the message is sent without it. channels_ and users_
    // are not changed here; only a later UserState handled by applyUser updates them.
    void joinChannel(const std::optional<Channel>& channel) EXCLUDES(stateMutex_) {
        std::optional<std::uint32_t> session;
        {
            MutexLock lock(stateMutex_);
            session = localSession_;
        }
        auto connection = connection_.lock();
        // Both a synced session and a live connection are required. If either is missing, the
        // method logs and sends nothing.
        if (!session || !connection) {
            logError(kModelTag, "cannot join a channel before the server's sync");
            return;
        }
        wire::UserState state;
        state.set_session(*session);
        // An empty optional sends channel id 0.
        state.set_channel_id(channel ? channel->channelId : 0);
        logDebug(kModelTag, "joining channel " + std::to_string(state.channel_id()));
        connection->sendMessage(MessageType::UserState, state);
    }

    // MessageHandler (connection thread).
    void handleMessage(MessageType type, const google::protobuf::MessageLite& message)
        EXCLUDES(stateMutex_) override {
        // Each case updates state under stateMutex_ and may queue events, and the flush at the end
        // posts them once the lock is free. Channel changes queue no delegate event. Unlisted
        // types are ignored.
        switch (type) {
            case MessageType::ChannelState: applyChannel(static_cast<const wire::ChannelState&>(message)); break;
            case MessageType::ChannelRemove: {
                MutexLock lock(stateMutex_);
                // Erasing an unknown id is a no-op. Users in the removed channel keep their
                // channelId.
                channels_.erase(static_cast<const wire::ChannelRemove&>(message).channel_id());
                break;
            }
            case MessageType::UserState: applyUser(static_cast<const wire::UserState&>(message)); break;
            case MessageType::UserRemove: removeUser(static_cast<const wire::UserRemove&>(message)); break;
            case MessageType::ServerSync: applySync(static_cast<const wire::ServerSync&>(message)); break;
            case MessageType::PermissionDenied: {
                const auto& denied = static_cast<const wire::PermissionDenied&>(message);
                PermissionDenial denial{denied.type(), denied.permission(), denied.channel_id(), denied.session(),
                                        denied.reason()};
                logInfo(kModelTag, "permission denied: type " + std::to_string(denial.type) + ", permission " +
                                       std::to_string(denial.permission) + ", channel " +
                                       std::to_string(denial.channelId));
                // The lock is taken only because pending_ is guarded by it.
                MutexLock lock(stateMutex_);
                queue([denial](ServerModelDelegate& delegate, ServerModel& model) {
                    delegate.serverModelPermissionDenied(model, denial);
                });
                break;
            }
            default: break;
        }
        flush();
    }

    // The arrival time is recorded even for terminator packets. A terminator makes the user
    // Passive at once; any other packet sets the state for its target. A session absent from
    // users_ still gets a lastVoice_ entry, but no state change and no event.
    void handleVoice(const VoicePacket& packet) EXCLUDES(stateMutex_) override {
        const auto now = Clock::now();
        const TalkState state = packet.terminator ? TalkState::Passive : model::talkStateForTarget(packet.target);
        {
            MutexLock lock(stateMutex_);
            lastVoice_[packet.session] = now;
            setTalkState(packet.session, state);
        }
        flush();
    }

    // Every non-passive remote user not heard for longer than kTalkGap becomes Passive. For
    // example, with the last packet at t, a tick at t+300 ms leaves the user talking, while a tick
    // at t+320 ms makes them Passive. A user with no lastVoice_ entry turns Passive on the first
    // tick.
    void handleTick(Clock::time_point now) EXCLUDES(stateMutex_) override {
        {
            MutexLock lock(stateMutex_);
            for (auto& [session, user] : users_) {
                // The local user is skipped because handleLocalTransmit sets that user's state.
                // The comparison with the optional holds only once a session is set.
                if (user.talkState == TalkState::Passive || session == localSession_) continue;
                auto heard = lastVoice_.find(session);
                if (heard == lastVoice_.end() || now - heard->second > model::kTalkGap) {
                    setTalkState(session, TalkState::Passive);
                }
            }
        }
        flush();
    }

    // Before ServerSync, nothing changes, and the transmit state is not replayed after the sync.
    void handleLocalTransmit(bool transmitting) EXCLUDES(stateMutex_) override {
        {
            MutexLock lock(stateMutex_);
            if (localSession_) setTalkState(*localSession_, transmitting ? TalkState::Talking : TalkState::Passive);
        }
        flush();
    }

    // Every user is set Passive, which queues one event per user whose state changed. Users and
    // channels stay in the model.
    void handleClosed() EXCLUDES(stateMutex_) override {
        {
            MutexLock lock(stateMutex_);
            for (auto& [session, user] : users_) setTalkState(session, TalkState::Passive);
        }
        flush();
    }

private:
    using Event = std::function<void(ServerModelDelegate&, ServerModel&)>;

    // Events are collected under stateMutex_ and posted after it is released,
    // so that a dispatcher that runs tasks at once cannot deadlock on it.
    void queue(Event event) REQUIRES(stateMutex_) { pending_.push_back(std::move(event)); }

    // The swap hands every pending event to this call alone, so each event is posted exactly once,
    // in queue order. Events queued afterwards go into the emptied vector.
    void flush() EXCLUDES(stateMutex_) {
        // A dispatcher that runs tasks at once may let a delegate destroy the
        // model from inside this call: keep the core alive until it returns.
        const auto keepAlive = shared_from_this();
        std::vector<Event> events;
        {
            MutexLock lock(stateMutex_);
            events.swap(pending_);
        }
        for (auto& event : events) post(std::move(event));
    }

    // The task holds only a weak reference, so the event is dropped if the core is gone by the
    // time the task runs. The delegate list is copied, so a delegate can add or remove delegates
    // during delivery; delegates added during delivery do not get this event.
    void post(Event call) {
        std::weak_ptr<ServerModelCore> weak = weak_from_this();
        postToMain([weak, call = std::move(call)]() {
            auto self = weak.lock();
            if (!self) return;
            std::vector<ServerModelDelegate*> delegates;
            ServerModel* owner = nullptr;
            {
                MutexLock lock(self->delegateMutex_);
                delegates = self->delegates_;
                owner = self->owner_;
            }
            for (ServerModelDelegate* delegate : delegates) {
                {
                    // A delegate removed by an earlier one in this loop is skipped.
                    MutexLock lock(self->delegateMutex_);
                    // The owner is re-read for each delegate, so a delegate that destroys the
                    // model stops the remaining calls.
                    owner = self->owner_;
                    if (std::find(self->delegates_.begin(), self->delegates_.end(), delegate) ==
                        self->delegates_.end()) {
                        continue;
                    }
                }
                if (owner == nullptr) return;
                call(*delegate, *owner);
            }
        });
    }

    // An unknown session or an unchanged state queues nothing, so a stream of packets from one
    // speaker produces a single Talking event. The event carries a copy of the user after the
    // change.
    void setTalkState(std::uint32_t session, TalkState state) REQUIRES(stateMutex_) {
        auto it = users_.find(session);
        if (it == users_.end() || it->second.talkState == state) return;
        it->second.talkState = state;
        queue([user = it->second](ServerModelDelegate& delegate, ServerModel& model) {
            delegate.serverModelUserTalkStateChanged(model, user);
        });
    }

    // Fields missing from the message keep their old values. A new id creates a default Channel
    // first.
    void applyChannel(const wire::ChannelState& state) EXCLUDES(stateMutex_) {
        if (!state.has_channel_id()) return;
        MutexLock lock(stateMutex_);
        Channel& channel = channels_[state.channel_id()];
        channel.channelId = state.channel_id();
        if (state.has_parent()) channel.parentId = state.parent();
        if (state.has_name()) channel.name = state.name();
        if (state.has_position()) channel.position = state.position();
        if (state.has_max_users()) channel.maxUsers = state.max_users();
    }

    // Every UserState queues one event, even when no field changed: Joined the first time a
    // session is seen and Changed after that. talkState is left as it is.
    void applyUser(const wire::UserState& state) EXCLUDES(stateMutex_) {
        if (!state.has_session()) return;
        MutexLock lock(stateMutex_);
        const auto inserted = users_.try_emplace(state.session());
        const bool isNew = inserted.second;
        User& user = inserted.first->second;
        user.session = state.session();
        if (state.has_name()) user.name = state.name();
        if (state.has_user_id()) user.userId = state.user_id();
        if (state.has_channel_id()) user.channelId = state.channel_id();
        if (state.has_hash()) user.certificateHash = state.hash();
        queue([user, isNew](ServerModelDelegate& delegate, ServerModel& model) {
            if (isNew) {
                delegate.serverModelUserJoined(model, user);
            } else {
                delegate.serverModelUserChanged(model, user);
            }
        });
    }

    // An unknown session queues nothing. lastVoice_ is erased as well, so a reused session number
    // starts with no stale time.
    void removeUser(const wire::UserRemove& remove) EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        auto it = users_.find(remove.session());
        if (it == users_.end()) return;
        User user = it->second;
        users_.erase(it);
        lastVoice_.erase(remove.session());
        queue([user](ServerModelDelegate& delegate, ServerModel& model) { delegate.serverModelUserLeft(model, user); });
    }

    // If no UserState has arrived for this session yet, the event carries a default User with only
    // its session set. Each ServerSync queues one joined event.
    void applySync(const wire::ServerSync& sync) EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        localSession_ = sync.session();
        auto it = users_.find(sync.session());
        User user = it != users_.end() ? it->second : User{};
        user.session = sync.session();
        queue([user](ServerModelDelegate& delegate, ServerModel& model) {
            delegate.serverModelJoinedServer(model, user);
        });
    }

    const std::weak_ptr<ConnectionCore> connection_;

    mutable Mutex stateMutex_;
    std::map<std::uint32_t, Channel> channels_ GUARDED_BY(stateMutex_);
    std::map<std::uint32_t, User> users_ GUARDED_BY(stateMutex_);
    // This holds the time of each session's latest voice packet, which handleTick compares against
    // kTalkGap.
    std::map<std::uint32_t, Clock::time_point> lastVoice_ GUARDED_BY(stateMutex_);
    // This is set only by applySync and is empty until then.
    std::optional<std::uint32_t> localSession_ GUARDED_BY(stateMutex_);
    // These are events queued under the lock and not yet posted; flush empties it.
    std::vector<Event> pending_ GUARDED_BY(stateMutex_);

    Mutex delegateMutex_;
    // This becomes null in detachOwner, and posted tasks check it before each delegate call.
    ServerModel* owner_ GUARDED_BY(delegateMutex_) = nullptr;
    std::vector<ServerModelDelegate*> delegates_ GUARDED_BY(delegateMutex_);
};

}  // namespace mumble::detail
