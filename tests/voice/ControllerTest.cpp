// The voice connection controller against Debian's mumble-server: connect,
// authenticate with one access token, join channels, rejections, failures to
// connect and trust failures, the opened notification, and the teardown.
// The test's thread is the main (render) thread: it runs the frames in
// which the library's events arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <mutex>

#include "framework/core/Files.h"
#include "framework/core/Settings.h"
#include "host/Globals.h"
#include "platform/ios/NSNotificationCenter.h"
#include "tests/mumble/support/FreezingProxy.h"
#include "tests/mumble/support/MurmurServer.h"
#include "tests/mumble/support/StallingServer.h"
#include "tests/support/LogCapture.h"
#include "tests/voice/support/AuthenticateCapture.h"
#include "tests/voice/support/RenderLoop.h"
#include "tests/voice/support/Sandbox.h"
#include "tests/voice/support/TestCertificates.h"
#include "voice/MUCertificateController.h"
#include "voice/MUConnectionController.h"
#include "voice/MumbleCallback.h"
#include "voice/VoiceEventRelay.h"

namespace krtest {
namespace {

using namespace std::chrono_literals;

// Upper bound for every runUntil wait; each wait returns as soon as its condition holds.
constexpr auto kWait = 15s;
// The access token that lets a user enter channel 1; tests also check that it appears in no log
// line.
constexpr const char* kToken = "redtoken";
// Log tag of the controller's own messages, used to filter LogCapture output.
constexpr const char* kTag = "MUConnectionController";

// The controller's event receiver: records each event and the thread it
// arrived on. A failure's event says whether the controller still held a
// connection ("fail:gone"); the reasons are kept apart ("fail|<reason>").
class Recorder : public CALLBACKdelgate {
public:
    // The application is kept to ask, for every event, whether it arrived on the render thread.
    explicit Recorder(fw::Application& application) : application_(application) {}

    void didReceivedConnectServer() override { record("connect"); }
    void didReceivedDisconectServer() override {
        // The suffix records whether the controller still held its connection when the disconnect
        // event reached the receiver.
        record(MUConnectionController::sharedController().isConnected() ? "disconnect:held" : "disconnect:gone");
    }
    void didReceivedVoicePacketTalkState(const std::string& userName, std::int64_t talkState) override {
        record("talk:" + userName + ":" + std::to_string(talkState));
    }
    void didFailToConnectServer(const std::string& reason) override {
        record(held("fail"), "fail|" + reason);
    }
    void didFailServerTrust(const std::string& fingerprint, const std::string& reason) override {
        record(held("trust"), "trust|" + fingerprint + "|" + reason);
    }
    void didReceivedReject(std::int32_t type, const std::string& reason) override {
        record(held("reject:" + std::to_string(type)), "reject|" + reason);
    }
    void didLoseServer(const std::string& reason) override {
        record(held("lost"), "lost|" + reason);
    }
    void didJoinChannel(std::int32_t channelId) override {
        record("joined:" + std::to_string(channelId));
    }
    void didFailToJoinChannel(std::int32_t channelId, const std::string& reason) override {
        record("joinfail:" + std::to_string(channelId), "joinfail|" + reason);
    }

    // Returns a copy taken under the lock, so callers can iterate while events keep arriving.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool has(const std::string& event) const {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    // TearDown expects this count to be zero: every event must be delivered on the render thread.
    int offRenderThread() const {
        std::lock_guard lock(mutex_);
        return offRenderThread_;
    }
    std::vector<std::string> reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }

  private:
    // Appends ":held" or ":gone" from isConnected at the moment of the event, showing whether the
    // teardown ran before the receiver was called.
    static std::string held(const std::string& event) {
        return event +
               (MUConnectionController::sharedController().isConnected() ? ":held" : ":gone");
    }
    // Events may arrive from any thread, so the lists and counter are changed only under the
    // mutex; reasons are stored only when non-empty, so reasons_ holds failure texts alone.
    void record(std::string event, std::string reason = {}) {
        std::lock_guard lock(mutex_);
        if (!application_.isRenderThread()) ++offRenderThread_;
        events_.push_back(std::move(event));
        if (!reason.empty()) reasons_.push_back(std::move(reason));
    }

    fw::Application& application_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;   // guarded by mutex_
    std::vector<std::string> reasons_;  // guarded by mutex_
    int offRenderThread_ = 0;           // guarded by mutex_
};

class ControllerTest : public SandboxTest {
protected:
    static void SetUpTestSuite() {
        // One server serves the whole suite; its start result is kept so that each test's SetUp
        // can fail with the server's error instead of the suite aborting.
        server_ = new MurmurServer([] {
            MurmurOptions options;
            options.sql = kRedChannelSql;
            return options;
        }());
        started_ = server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // Checked before the sandbox is set up, so an unstarted server fails each test at once
        // with its error text.
        ASSERT_TRUE(started_) << server_->error();
        SandboxTest::SetUp();
        fw::Settings settings;
        // The controller trusts the server's CA through this setting; TearDown sets empty settings
        // again.
        settings.caFile = server_->caFile();
        fw::Settings::set(settings);
        // Observed by the name that modules get from Globals.
        observer_ = ios::NSNotificationCenter::defaultCenter().addObserverForName(
            Globals::MUConnectionOpenedNotification(), [this](const ios::NSNotification& notification) {
                // The opened notification carries no object; each arrival increments opened_.
                EXPECT_FALSE(notification.object.has_value());
                ++opened_;
            });
        // Disconnecting before the recorder is attached drops any connection left over, so its
        // events cannot reach this test's recorder.
        controller().disconnectFromServer();
        controller().setDelegate(recorder_);
    }

    // The controller is disconnected and detached before the observer is removed, so no late event
    // or notification reaches this test's objects.
    void TearDown() override {
        controller().disconnectFromServer();
        controller().setDelegate(nullptr);
        ios::NSNotificationCenter::defaultCenter().removeObserver(observer_);
        EXPECT_EQ(recorder_->offRenderThread(), 0);
        fw::Settings::set(fw::Settings{});
        SandboxTest::TearDown();
    }

    static MUConnectionController& controller() { return MUConnectionController::sharedController(); }

    void connect(const std::string& user, std::uint16_t port = 0) {
        // A port of 0 means the suite server's port.
        controller().connetToHostname("127.0.0.1", port != 0 ? port : server_->port(), user, kToken);
    }
    // Waits for the "connect" event, which comes when the server accepted the user, whereas
    // isConnected turns true as soon as the connect call returns.
    bool joined() {
        return loop_.runUntil([&] { return recorder_->has("connect"); }, kWait);
    }
    // True only once the server model lists the connected user in the channel; a missing model or
    // user counts as not there yet.
    bool inChannel(std::uint32_t channel) {
        return loop_.runUntil(
            [&] {
                const auto* model = controller().currentServerModel();
                const auto user = model != nullptr ? model->connectedUser() : std::nullopt;
                return user && user->channelId == channel;
            },
            kWait);
    }

    static MurmurServer* server_;
    static bool started_;
    RenderLoop loop_;
    // Members initialise in declaration order, so loop_ already exists when the recorder takes its
    // application.
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>(loop_.application());
    int opened_ = 0;
    ios::NSNotificationCenter::ObserverToken observer_ = 0;
};

MurmurServer* ControllerTest::server_ = nullptr;
bool ControllerTest::started_ = false;

TEST_F(ControllerTest, ConnectsWithTheTokenAndJoinsChannelsById) {
    LogCapture log;
    EXPECT_FALSE(controller().isConnected());
    // With no connection there is no server model, and the refusal arrives as a "joinfail:1" event
    // on a later frame of the loop.
    controller().joinChannel("Red", 1);  // idle: nothing to join with, refused
    EXPECT_EQ(controller().currentServerModel(), nullptr);
    EXPECT_TRUE(loop_.runUntil([&] { return recorder_->has("joinfail:1"); }, kWait));

    connect("alice");
    // The controller counts as connected right after the call, before any server reply.
    EXPECT_TRUE(controller().isConnected());
    ASSERT_TRUE(joined());
    EXPECT_EQ(recorder_->events(), (std::vector<std::string>{"joinfail:1", "connect"}));
    // One connect posted the opened notification once.
    EXPECT_EQ(opened_, 1);

    // The channel is chosen by id alone; "Red" needs the token of the connect.
    controller().joinChannel("any text", 1);
    EXPECT_TRUE(inChannel(1));
    EXPECT_TRUE(loop_.runUntil([&] { return recorder_->has("joined:1"); }, kWait));
    // An id the server never announced joins the root channel.
    controller().joinChannel("Red", 4242);
    EXPECT_TRUE(inChannel(0));
    EXPECT_TRUE(loop_.runUntil([&] { return recorder_->has("joined:0"); }, kWait));
    EXPECT_EQ(recorder_->events(),
              (std::vector<std::string>{"joinfail:1", "connect", "joined:1", "joined:0"}));

    // The access token appears in no captured log line.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// The access-token connect sends an empty password (not an absent one) and
// exactly its one token; the other sends its password and every token.
// Neither shows in the log.
TEST_F(ControllerTest, AuthenticatesWithThePasswordAndTokensOfTheConnect) {
    TempDir dir;
    Pki pki(dir.path());
    ASSERT_TRUE(pki.makeCa("ca", "Capture CA")) << pki.lastError();
    ASSERT_TRUE(pki.makeCertificate("server", "localhost", "ca", "DNS:localhost,IP:127.0.0.1")) << pki.lastError();
    fw::Settings settings;
    settings.caFile = pki.certPath("ca");
    fw::Settings::set(settings);
    struct Case {
        const char* name;
        std::optional<std::string> password;  // none: the access-token connect
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"access token", std::nullopt, {"token-1"}},
        {"password and tokens", std::string("secret-pw"), {"token-1", "token-2", "token-3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own capture server, so each sees exactly one Authenticate message.
        AuthenticateCapture capture;
        ASSERT_TRUE(capture.start(pki.certPath("server"), pki.keyPath("server")));
        LogCapture log;
        // The four-argument connect takes a single access token; the five-argument one takes a
        // password and a token list.
        if (c.password) {
            controller().connetToHostname("127.0.0.1", capture.port(), "bob", *c.password,
                                          c.tokens);
        } else {
            controller().connetToHostname("127.0.0.1", capture.port(), "bob", c.tokens.front());
        }
        std::optional<CapturedAuthenticate> captured;
        // Polling with a zero wait inside runUntil keeps the render loop running while the
        // Authenticate message is awaited; the predicate stores what it got.
        ASSERT_TRUE(loop_.runUntil(
            [&] { return (captured = capture.waitForAuthenticate(0ms)).has_value(); }, kWait));
        EXPECT_EQ(captured->username, "bob");
        // For the access-token case value_or("") yields an empty but present password, which is
        // what must reach the server.
        EXPECT_EQ(captured->password, std::optional<std::string>(c.password.value_or("")));
        EXPECT_EQ(captured->tokens, c.tokens);
        controller().disconnectFromServer();
        for (const auto& line : log.lines()) {
            if (c.password) {
                EXPECT_EQ(line.find(*c.password), std::string::npos) << line;
            }
            for (const auto& token : c.tokens)
                EXPECT_EQ(line.find(token), std::string::npos) << line;
        }
    }
}

// A join that the server refuses is reported with its reason and the user
// stays; a join of the channel the user is in is confirmed at once; with
// several tokens, one of them opens the channel.
TEST_F(ControllerTest, JoinIsConfirmedOrRefusedByTheServer) {
    // No password and no tokens: the user gets in but may not enter channel 1.
    controller().connetToHostname("127.0.0.1", server_->port(), "tokenless", "", {});
    ASSERT_TRUE(joined());
    controller().joinChannel("", 1);
    ASSERT_TRUE(loop_.runUntil([&] { return recorder_->has("joinfail:1"); }, kWait));
    EXPECT_EQ(recorder_->reasons(),
              std::vector<std::string>{"joinfail|no permission to enter the channel"});
    // After the refusal the user is still in the root channel.
    EXPECT_TRUE(inChannel(0));
    controller().joinChannel("", 0);
    ASSERT_TRUE(loop_.runUntil([&] { return recorder_->has("joined:0"); }, kWait));

    // Connecting again replaces the first connection; the expected events below show that no
    // disconnect event is raised for it.
    controller().connetToHostname("127.0.0.1", server_->port(), "twotokens", "",
                                  {"bluetoken", kToken});
    ASSERT_TRUE(loop_.runUntil(
        [&] {
            const auto events = recorder_->events();
            // The first connect event is already recorded, so a count of two means the second
            // login was accepted.
            return std::count(events.begin(), events.end(), "connect") == 2;
        },
        kWait));
    controller().joinChannel("", 1);
    ASSERT_TRUE(loop_.runUntil([&] { return recorder_->has("joined:1"); }, kWait));
    EXPECT_TRUE(inChannel(1));
    EXPECT_EQ(recorder_->events(), (std::vector<std::string>{"connect", "joinfail:1", "joined:0",
                                                             "connect", "joined:1"}));
}

// A connect that fails is released and reported: a closed port, a port
// out of range, a login that stalls once TLS is up (past a short login
// time-out), and a server that stops answering once it accepted the user
// (past a short liveness time-out), which is a lost connection.
TEST_F(ControllerTest, FailedAndLostConnectionsAreReleasedAndReported) {
    TempDir dir;
    Pki pki(dir.path());
    ASSERT_TRUE(pki.makeCa("ca", "Stall CA")) << pki.lastError();
    ASSERT_TRUE(pki.makeCertificate("server", "localhost", "ca", "DNS:localhost,IP:127.0.0.1"))
        << pki.lastError();
    // This server completes the TLS handshake and then never answers, so only the login time-out
    // ends the attempt.
    StallingServer stalling(Stall::AfterTls);
    ASSERT_TRUE(stalling.start(pki.certPath("server"), pki.keyPath("server")));
    // Forwards to the suite server until freeze() stops the traffic, so only pings go unanswered.
    FreezingProxy proxy(server_->port());
    ASSERT_TRUE(proxy.start());
    // The destructor restores 30 s for both time-outs even when an ASSERT leaves the test early.
    struct Timeouts {
        ~Timeouts() { controller().setConnectionTimeouts(30s, 30s); }
    } restore;
    // A 1.5 s login time-out and a 2 s liveness time-out, as the expected reasons "within 1.5 s"
    // and "for 2" show.
    controller().setConnectionTimeouts(1500ms, 2000ms);

    struct Case {
        const char* name;
        // Wide enough to hold 70000, above the 65535 port limit, so the out-of-range case reaches
        // the controller unchanged.
        std::uint64_t port;
        std::string caFile;
        bool freeze;
        std::vector<std::string> events;
        std::string reason;
    };
    const Case cases[] = {
        {"closed port",
         freePort(),
         server_->caFile(),
         false,
         {"fail:gone"},
         "fail|cannot connect to 127.0.0.1:"},
        {"port out of range",
         70000,
         server_->caFile(),
         false,
         {"fail:gone"},
         "fail|no such port 70000"},
        {"stalled login",
         stalling.port(),
         pki.certPath("ca"),
         false,
         {"fail:gone"},
         "fail|the login did not complete within 1.5 s"},
        {"frozen server",
         proxy.port(),
         server_->caFile(),
         true,
         {"connect", "lost:gone"},
         "lost|the server left pings unanswered for 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh receiver per case keeps the events and reasons of the cases apart.
        auto receiver = std::make_shared<Recorder>(loop_.application());
        controller().setDelegate(receiver);
        fw::Settings settings;
        settings.caFile = c.caFile;
        fw::Settings::set(settings);
        LogCapture log;
        const auto started = std::chrono::steady_clock::now();
        controller().connetToHostname("127.0.0.1", c.port, "failing", kToken);
        // Even a port out of range leaves the controller connected at first; the failure arrives
        // in a later frame.
        EXPECT_TRUE(controller().isConnected());
        if (c.freeze) {
            ASSERT_TRUE(loop_.runUntil([&] { return receiver->has("connect"); }, kWait));
            // Freezing only after the login succeeded means the liveness time-out ends the
            // connection, not the login one.
            proxy.freeze();
        }
        const auto frozenOrStarted = std::chrono::steady_clock::now();
        ASSERT_TRUE(
            loop_.runUntil([&] { return receiver->events().size() == c.events.size(); }, kWait))
            << ::testing::PrintToString(receiver->events());
        // Detection time counts from the freeze in the frozen case and from the connect otherwise;
        // it is only printed.
        const std::chrono::duration<double> detected =
            std::chrono::steady_clock::now() - (c.freeze ? frozenOrStarted : started);
        std::cout << c.name << ": reported after " << detected.count() << " s" << std::endl;
        // Another 200 ms lets any late or repeated event arrive before the exact comparison.
        loop_.runFor(200ms);
        EXPECT_EQ(receiver->events(), c.events);
        ASSERT_EQ(receiver->reasons().size(), 1u);
        // rfind(prefix, 0) == 0 tests that the reason starts with the expected text.
        EXPECT_EQ(receiver->reasons()[0].rfind(c.reason, 0), 0u) << receiver->reasons()[0];
        EXPECT_FALSE(controller().isConnected());
        for (const auto& line : log.lines())
            EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    }
    // Reattaches the suite recorder, which TearDown checks for off-thread events.
    controller().setDelegate(recorder_);
}

TEST_F(ControllerTest, OpenedNotificationOncePerConnectReachableOrNot) {
    const std::uint16_t nowhere = freePort();
    // Both connects go to an unreachable port; the second replaces the first, and each still posts
    // the opened notification.
    connect("first", nowhere);
    connect("second", nowhere);
    loop_.runFor(300ms);
    EXPECT_EQ(opened_, 2);

    connect("third");
    ASSERT_TRUE(joined());
    loop_.runFor(300ms);
    EXPECT_EQ(opened_, 3);
}

TEST_F(ControllerTest, RejectionRaisesTheEventBeforeTheTeardown) {
    // Without a receiver the rejection must still tear the connection down.
    for (const bool withReceiver : {true, false}) {
        SCOPED_TRACE(withReceiver ? "receiver" : "no receiver");
        LogCapture log;
        if (!withReceiver) controller().setDelegate(nullptr);
        connect("not a valid name!");  // the server refuses spaces in user names
        EXPECT_TRUE(controller().isConnected());
        ASSERT_TRUE(loop_.runUntil([&] { return !controller().isConnected(); }, kWait));
        EXPECT_TRUE(log.containsText("Connection Rejected: "));
        loop_.runFor(200ms);
        if (withReceiver) {
            // The reason's type (2: invalid user name) comes first.
            EXPECT_EQ(recorder_->events(),
                      (std::vector<std::string>{"reject:2:held", "disconnect:held"}));
            EXPECT_EQ(recorder_->reasons().size(), 1u);
        }
    }
}

// A module's callback runs inside the voice library's task and may call back
// into the controller: a connect from the rejection keeps the new
// connection, and a disconnect from the join ends it.
TEST_F(ControllerTest, ModuleMayConnectOrDisconnectFromItsCallbacks) {
    // The module receives its events through VoiceEventRelay; its list is touched only on the
    // render thread, so it needs no lock.
    struct Module : MumbleCallback {
        void didReceivedConnectServer() override {
            events.push_back("connect:" + (controller().isConnected() ? std::string("held") : "gone"));
            // Disconnecting from inside the connect callback must end the new connection.
            controller().disconnectFromServer();
        }
        void didReceivedDisconectServer() override {
            events.push_back("disconnect");
            // Reconnecting as "retry" from inside the disconnect callback must keep the new
            // connection.
            controller().connetToHostname("127.0.0.1", server_->port(), "retry", kToken);
        }
        void didReceivedVoicePacket(const std::string& name, std::int32_t state) override {
            events.push_back("talk:" + name + ":" + std::to_string(state));
        }
        std::vector<std::string> events;  // render thread only
    };
    auto module = std::make_shared<Module>();
    controller().setDelegate(std::make_shared<VoiceEventRelay>(module));

    connect("not a valid name!");  // rejected: the module connects again
    // The rejection gives "disconnect", the module reconnects, the accepted retry gives
    // "connect:held" and the module disconnects; the 300 ms wait checks that no further event
    // follows.
    ASSERT_TRUE(loop_.runUntil([&] { return module->events.size() == 2; }, kWait)) << module->events.size();
    EXPECT_EQ(module->events, (std::vector<std::string>{"disconnect", "connect:held"}));
    EXPECT_FALSE(controller().isConnected());
    loop_.runFor(300ms);
    EXPECT_EQ(module->events.size(), 2u);
}

TEST_F(ControllerTest, NoLibraryEventAfterDisconnectFromServer) {
    LogCapture log;
    // Right after the connect, and once the server accepted the user.
    connect("early");
    // Disconnecting at once must drop anything the library already queued for this connection.
    controller().disconnectFromServer();
    EXPECT_FALSE(controller().isConnected());
    loop_.runFor(1s);
    EXPECT_TRUE(recorder_->events().empty());

    connect("late");
    ASSERT_TRUE(joined());
    controller().disconnectFromServer();
    EXPECT_FALSE(controller().isConnected());
    EXPECT_EQ(controller().currentServerModel(), nullptr);
    loop_.runFor(1s);
    EXPECT_EQ(recorder_->events(), std::vector<std::string>{"connect"});
    // No message under the controller's tag was logged during this test.
    EXPECT_TRUE(log.messages(kTag).empty());
    controller().joinChannel("Red", 1);  // after the teardown: nothing is sent, the join is refused
    // The join after the teardown sends nothing, so the "joining channel" line never appears.
    EXPECT_FALSE(log.containsText("joining channel"));
    EXPECT_TRUE(loop_.runUntil([&] { return recorder_->has("joinfail:1"); }, kWait));
}

TEST_F(ControllerTest, ConnectWhileConnectedClosesTheOldConnection) {
    connect("before");
    ASSERT_TRUE(joined());
    connect("after");
    // Two events, one "connect" for each login, are awaited.
    ASSERT_TRUE(loop_.runUntil([&] { return recorder_->events().size() == 2; }, kWait));
    // The server drops the first session once its connection is closed.
    EXPECT_TRUE(loop_.runUntil(
        [&] {
            // The model now belongs to the second connection; the first session leaves the
            // server's user list once its connection closes.
            const auto users = controller().currentServerModel()->users();
            return users.size() == 1 && users.front().name == "after";
        },
        kWait));
}

TEST_F(ControllerTest, UntrustedServerChainIsClosedAndReportedWithItsFingerprint) {
    // Empty settings name no CA file, so the server's chain cannot be verified.
    fw::Settings::set(fw::Settings{});  // the server's CA is not trusted
    LogCapture log;
    connect("wary");
    ASSERT_TRUE(loop_.runUntil([&] { return !controller().isConnected(); }, kWait));
    // Exactly one message is logged under the controller's tag for the trust failure.
    EXPECT_EQ(log.messages(kTag), std::vector<std::string>{"trust failed"});
    loop_.runFor(200ms);
    EXPECT_EQ(recorder_->events(), std::vector<std::string>{"trust:gone"});
    // The expected fingerprint is the server certificate's SHA-1 hex, paired with colons as
    // fingerprintFromHexString does.
    const auto fingerprint =
        MUCertificateController::fingerprintFromHexString(server_->pki().opensslSha1("server"));
    ASSERT_EQ(recorder_->reasons().size(), 1u);
    const std::string reason = recorder_->reasons()[0];
    EXPECT_EQ(reason.rfind("trust|" + fingerprint + "|", 0), 0u) << reason;
    // Something must follow the fingerprint's separator: the failure's reason.
    EXPECT_GT(reason.size(), ("trust|" + fingerprint + "|").size()) << "no reason given";
}

// The caFile setting names a file in the asset folder, as it does for the
// HTTP client; one that cannot be read is logged once, by the file it
// resolved to.
TEST_F(ControllerTest, CaFileSettingIsReadFromTheAssetFolderAndAnUnreadableOneLoggedOnce) {
    TempDir assets;
    writeFile(assets / "voice-ca.pem", readFile(server_->caFile()));
    // The previous asset root is restored by RestoreRoot's destructor, even after an early ASSERT.
    const std::string previousRoot = fw::FileHandle::assetRoot();
    fw::FileHandle::setAssetRoot(assets.str());
    struct RestoreRoot {
        std::string root;
        ~RestoreRoot() { fw::FileHandle::setAssetRoot(root); }
    } restore{previousRoot};

    fw::Settings settings;
    // A bare file name is resolved against the asset root set above.
    settings.caFile = "voice-ca.pem";
    fw::Settings::set(settings);
    connect("assetca");
    ASSERT_TRUE(joined());
    controller().disconnectFromServer();

    LogCapture log;
    settings.caFile = "missing-ca.pem";
    fw::Settings::set(settings);
    // Two failed connects with the same unreadable file must produce a single log line.
    for (const char* user : {"missing1", "missing2"}) {
        connect(user);
        ASSERT_TRUE(loop_.runUntil([&] { return !controller().isConnected(); }, kWait)) << user;
    }
    // The logged line names the absolute path the setting resolved to, followed by the cause in
    // parentheses.
    const std::string named = "cannot read CA file " + (assets / "missing-ca.pem").string() + " (";
    const auto lines = log.messages("MumbleConnection");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(named, 0) == 0; }),
              1)
        << ::testing::PrintToString(lines);
}

TEST_F(ControllerTest, DefaultCertificateIsPresentedWithItsChain) {
    const TestCertificate root = makeSelfSigned("Voice Root");
    const TestCertificate identity = makeIssued("voice-user", "Voice Root", root);
    addCertificate(root);
    // The root is in the keychain, so the default identity's chain reaches it and is presented
    // whole.
    MUCertificateController::setDefaultCertificateByPersistentRef(addIdentity(identity));
    const auto expected = MUCertificateController::defaultCertificate();
    ASSERT_TRUE(expected.has_value());

    connect("certified");
    // On failure the server's log is printed to show why the login was not accepted.
    ASSERT_TRUE(joined()) << [] {
        std::string text;
        for (const auto& line : server_->log()) text += line + "\n";
        return text;
    }();
    ASSERT_TRUE(loop_.runUntil(
        [&] {
            const auto user = controller().currentServerModel()->connectedUser();
            // The certificate hash can arrive after the login, so it is polled until present.
            return user && !user->certificateHash.empty();
        },
        kWait));
    // The server must see the SHA-1 of the default certificate as the user's certificate hash.
    EXPECT_EQ(controller().currentServerModel()->connectedUser()->certificateHash, expected->sha1Hex());
}

}  // namespace
}  // namespace krtest
