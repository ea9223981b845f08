// The server model fed the server's messages directly: channels and users
// kept current, talk states derived from voice packets.
#include <gtest/gtest.h>

#include <chrono>

#include "Mumble.pb.h"
#include "ServerModelCore.h"
#include "tests/mumble/support/MainQueue.h"
#include "tests/mumble/support/TestClient.h"

namespace {

using namespace std::chrono_literals;
using mumble::detail::MessageType;
using mumble::detail::ServerModelCore;
using mumble::detail::VoicePacket;

// Each test starts with users 1 "me" and 5 "bob" in channel 0. Recorded delegate events reach it
// only once the main queue runs.
class ServerModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The delegates are handed a ServerModel; a model on an idle
        // connection stands in for it.
        core_ = std::make_shared<ServerModelCore>(&stand_in_, std::weak_ptr<mumble::detail::ConnectionCore>());
        core_->addDelegate(&recorder_);
        user(1, "me", 0);
        user(5, "bob", 0);
        mumble::wire::ServerSync sync;
        sync.set_session(1);
        // ServerSync for session 1 makes "me" the local user, as localUser() shows later.
        core_->handleMessage(MessageType::ServerSync, sync);
    }

    void user(std::uint32_t session, const std::string& name, std::uint32_t channel) {
        mumble::wire::UserState state;
        state.set_session(session);
        state.set_name(name);
        state.set_channel_id(channel);
        core_->handleMessage(MessageType::UserState, state);
    }

    void voice(std::uint32_t session, std::uint8_t target, bool terminator = false) {
        VoicePacket packet;
        packet.session = session;
        packet.target = target;
        packet.terminator = terminator;
        packet.audio = {1, 2, 3};
        core_->handleVoice(packet);
    }

    // Delegate calls are queued, so the queue runs for 20 ms first. The recorder keeps its events
    // until clearEvents, so each call returns every talk event so far, not just new ones.
    std::vector<std::string> talk() {
        main_.runFor(20ms);
        std::vector<std::string> out;
        for (const auto& event : recorder_.events()) {
            if (event.rfind("talk:", 0) == 0) out.push_back(event);
        }
        return out;
    }

    krtest::MainQueue main_;
    mumble::Connection connection_;
    // The model is built from connection_, so connection_ must be declared before it.
    mumble::ServerModel stand_in_{connection_};
    krtest::TestClient recorder_{krtest::ClientSetup{}};
    std::shared_ptr<ServerModelCore> core_;
};

TEST_F(ServerModelTest, TalkStateFollowsTheVoiceTarget) {
    struct Case {
        std::uint8_t target;
        int state;
    };
    // Target 0 gives state 1, target 1 gives 3, targets 2 through 30 give 2, and 31 gives 1 again,
    // the same as 0.
    const Case cases[] = {{0, 1}, {1, 3}, {2, 2}, {30, 2}, {31, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.target));
        voice(5, c.target);
        voice(5, c.target, true);  // the transmission's last packet
        EXPECT_EQ(talk(), (std::vector<std::string>{"talk:bob:" + std::to_string(c.state), "talk:bob:0"}));
        // The terminator puts the user back to Passive, which shows as the event talk:bob:0.
        EXPECT_EQ(core_->user(5)->talkState, mumble::TalkState::Passive);
        recorder_.clearEvents();
    }
}

TEST_F(ServerModelTest, SilenceAfterAGapWithoutALastPacket) {
    voice(5, 0);
    voice(5, 0);  // no change, no second event
    // A tick 100 ms on keeps bob talking, while one 1 s on ends it. The gap that ends a
    // transmission lies between the two.
    core_->handleTick(std::chrono::steady_clock::now() + 100ms);
    EXPECT_EQ(talk(), std::vector<std::string>{"talk:bob:1"});
    core_->handleTick(std::chrono::steady_clock::now() + 1s);
    EXPECT_EQ(talk(), (std::vector<std::string>{"talk:bob:1", "talk:bob:0"}));
}

TEST_F(ServerModelTest, LocalUserTalksWhileTransmitting) {
    core_->handleLocalTransmit(true);
    // A tick 1 s on does not silence the local user. Only handleLocalTransmit(false) does.
    core_->handleTick(std::chrono::steady_clock::now() + 1s);  // no gap rule for the local user
    core_->handleLocalTransmit(false);
    EXPECT_EQ(talk(), (std::vector<std::string>{"talk:me:1", "talk:me:0"}));
}

TEST_F(ServerModelTest, ClosingSilencesEveryone) {
    voice(5, 0);
    core_->handleLocalTransmit(true);
    core_->handleClosed();
    const auto events = talk();
    // Two events turn bob and me on, and handleClosed adds one each to turn them off.
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(core_->user(5)->talkState, mumble::TalkState::Passive);
    EXPECT_EQ(core_->user(1)->talkState, mumble::TalkState::Passive);
}

TEST_F(ServerModelTest, KeepsChannelsAndUsersCurrent) {
    mumble::wire::ChannelState root;
    root.set_channel_id(0);
    root.set_name("Root");
    mumble::wire::ChannelState red;
    red.set_channel_id(3);
    red.set_parent(0);
    red.set_name("Red");
    core_->handleMessage(MessageType::ChannelState, root);
    core_->handleMessage(MessageType::ChannelState, red);
    mumble::wire::ChannelState renamed;
    renamed.set_channel_id(3);
    renamed.set_name("Crimson");
    // The rename carries no parent, yet the parent from the first message stays.
    core_->handleMessage(MessageType::ChannelState, renamed);

    ASSERT_TRUE(core_->channel(3).has_value());
    EXPECT_EQ(core_->channel(3)->name, "Crimson");
    EXPECT_EQ(core_->channel(3)->parentId, 0u);  // kept from the first message
    // The root was sent without a parent, so its parentId stays empty.
    EXPECT_FALSE(core_->channel(0)->parentId.has_value());

    mumble::wire::UserState moved;
    moved.set_session(5);
    moved.set_channel_id(3);
    // A UserState with only a channel moves the user and leaves the name as it was.
    core_->handleMessage(MessageType::UserState, moved);
    EXPECT_EQ(core_->user(5)->channelId, 3u);
    EXPECT_EQ(core_->user(5)->name, "bob");

    mumble::wire::ChannelRemove removeChannel;
    removeChannel.set_channel_id(3);
    core_->handleMessage(MessageType::ChannelRemove, removeChannel);
    EXPECT_FALSE(core_->channel(3).has_value());

    mumble::wire::UserRemove removeUser;
    removeUser.set_session(5);
    core_->handleMessage(MessageType::UserRemove, removeUser);
    EXPECT_FALSE(core_->user(5).has_value());
    // Only the local user is left after bob's removal.
    EXPECT_EQ(core_->users().size(), 1u);
    EXPECT_EQ(core_->localUser()->name, "me");

    main_.runFor(20ms);
    EXPECT_TRUE(recorder_.has("joined"));
    EXPECT_TRUE(recorder_.has("moved:bob:3"));
}

TEST_F(ServerModelTest, RemovedDelegatesHearNothingMore) {
    voice(5, 0);
    // Removal takes effect even for a call already queued before it.
    core_->removeDelegate(&recorder_);  // before the queued call runs
    EXPECT_TRUE(talk().empty());
}

}  // namespace
