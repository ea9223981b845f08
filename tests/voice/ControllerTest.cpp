// The voice connection controller against Debian's mumble-server: connect,
// authenticate with one access token, join channels, rejections, failures to
// connect and trust failures, the opened notification, and the teardown.
// The test's thread is the main (render) thread: it runs the frames in
// which the library's events arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "framework/core/Files.h"
#include "framework/core/Settings.h"
#include "host/Globals.h"
#include "platform/ios/NSNotificationCenter.h"
#include "tests/mumble/support/MurmurServer.h"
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

constexpr auto kWait = 15s;
constexpr const char* kToken = "redtoken";
constexpr const char* kTag = "MUConnectionController";

// The controller's event receiver: records each event and the thread it
// arrived on.
class Recorder : public CALLBACKdelgate {
public:
    explicit Recorder(fw::Application& application) : application_(application) {}

    void didReceivedConnectServer() override { record("connect"); }
    void didReceivedDisconectServer() override {
        record(MUConnectionController::sharedController().isConnected() ? "disconnect:held" : "disconnect:gone");
    }
    void didReceivedVoicePacketTalkState(const std::string& userName, std::int64_t talkState) override {
        record("talk:" + userName + ":" + std::to_string(talkState));
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool has(const std::string& event) const {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    int offRenderThread() const {
        std::lock_guard lock(mutex_);
        return offRenderThread_;
    }

private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        if (!application_.isRenderThread()) ++offRenderThread_;
        events_.push_back(std::move(event));
    }

    fw::Application& application_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;  // guarded by mutex_
    int offRenderThread_ = 0;          // guarded by mutex_
};

class ControllerTest : public SandboxTest {
protected:
    static void SetUpTestSuite() {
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
        ASSERT_TRUE(started_) << server_->error();
        SandboxTest::SetUp();
        fw::Settings settings;
        settings.caFile = server_->caFile();
        fw::Settings::set(settings);
        // Observed by the name that modules get from Globals.
        observer_ = ios::NSNotificationCenter::defaultCenter().addObserverForName(
            Globals::MUConnectionOpenedNotification(), [this](const ios::NSNotification& notification) {
                EXPECT_FALSE(notification.object.has_value());
                ++opened_;
            });
        controller().disconnectFromServer();
        controller().setDelegate(recorder_);
    }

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
        controller().connetToHostname("127.0.0.1", port != 0 ? port : server_->port(), user, kToken);
    }
    bool joined() {
        return loop_.runUntil([&] { return recorder_->has("connect"); }, kWait);
    }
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
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>(loop_.application());
    int opened_ = 0;
    ios::NSNotificationCenter::ObserverToken observer_ = 0;
};

MurmurServer* ControllerTest::server_ = nullptr;
bool ControllerTest::started_ = false;

TEST_F(ControllerTest, ConnectsWithTheTokenAndJoinsChannelsById) {
    LogCapture log;
    EXPECT_FALSE(controller().isConnected());
    controller().joinChannel("Red", 1);  // idle: nothing to join with
    EXPECT_EQ(controller().currentServerModel(), nullptr);

    connect("alice");
    EXPECT_TRUE(controller().isConnected());
    ASSERT_TRUE(joined());
    EXPECT_EQ(recorder_->events(), std::vector<std::string>{"connect"});
    EXPECT_EQ(opened_, 1);

    // The channel is chosen by id alone; "Red" needs the token of the connect.
    controller().joinChannel("any text", 1);
    EXPECT_TRUE(inChannel(1));
    // An id the server never announced joins the root channel.
    controller().joinChannel("Red", 4242);
    EXPECT_TRUE(inChannel(0));

    for (const auto& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(ControllerTest, AuthenticatesWithAnEmptyPasswordAndExactlyOneToken) {
    TempDir dir;
    Pki pki(dir.path());
    ASSERT_TRUE(pki.makeCa("ca", "Capture CA")) << pki.lastError();
    ASSERT_TRUE(pki.makeCertificate("server", "localhost", "ca", "DNS:localhost,IP:127.0.0.1")) << pki.lastError();
    fw::Settings settings;
    settings.caFile = pki.certPath("ca");
    fw::Settings::set(settings);
    AuthenticateCapture capture;
    ASSERT_TRUE(capture.start(pki.certPath("server"), pki.keyPath("server")));

    controller().connetToHostname("127.0.0.1", capture.port(), "bob", "token-1");
    std::optional<CapturedAuthenticate> captured;
    ASSERT_TRUE(loop_.runUntil([&] { return (captured = capture.waitForAuthenticate(0ms)).has_value(); }, kWait));
    EXPECT_EQ(captured->username, "bob");
    EXPECT_EQ(captured->password, std::optional<std::string>(""));
    EXPECT_EQ(captured->tokens, std::vector<std::string>{"token-1"});
}

TEST_F(ControllerTest, UnreachableServerKeepsTheConnectionHeld) {
    LogCapture log;
    connect("nobody", freePort());
    EXPECT_TRUE(controller().isConnected());
    ASSERT_TRUE(loop_.runUntil([&] { return !log.messages(kTag).empty(); }, kWait));
    EXPECT_EQ(log.messages(kTag).front().rfind("Unable to connect: ", 0), 0u) << log.messages(kTag).front();
    EXPECT_TRUE(controller().isConnected());
    EXPECT_TRUE(recorder_->events().empty());

    controller().disconnectFromServer();
    EXPECT_FALSE(controller().isConnected());
}

TEST_F(ControllerTest, OpenedNotificationOncePerConnectReachableOrNot) {
    const std::uint16_t nowhere = freePort();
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
            EXPECT_EQ(recorder_->events(), std::vector<std::string>{"disconnect:held"});
        }
    }
}

// A module's callback runs inside the voice library's task and may call back
// into the controller: a connect from the rejection keeps the new
// connection, and a disconnect from the join ends it.
TEST_F(ControllerTest, ModuleMayConnectOrDisconnectFromItsCallbacks) {
    struct Module : MumbleCallback {
        void didReceivedConnectServer() override {
            events.push_back("connect:" + (controller().isConnected() ? std::string("held") : "gone"));
            controller().disconnectFromServer();
        }
        void didReceivedDisconectServer() override {
            events.push_back("disconnect");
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
    EXPECT_TRUE(log.messages(kTag).empty());
    controller().joinChannel("Red", 1);  // after the teardown: nothing
    EXPECT_FALSE(log.containsText("joining channel"));
}

TEST_F(ControllerTest, ConnectWhileConnectedClosesTheOldConnection) {
    connect("before");
    ASSERT_TRUE(joined());
    connect("after");
    ASSERT_TRUE(loop_.runUntil([&] { return recorder_->events().size() == 2; }, kWait));
    // The server drops the first session once its connection is closed.
    EXPECT_TRUE(loop_.runUntil(
        [&] {
            const auto users = controller().currentServerModel()->users();
            return users.size() == 1 && users.front().name == "after";
        },
        kWait));
}

TEST_F(ControllerTest, UntrustedServerChainIsClosedWithoutAnEvent) {
    fw::Settings::set(fw::Settings{});  // the server's CA is not trusted
    LogCapture log;
    connect("wary");
    ASSERT_TRUE(loop_.runUntil([&] { return !controller().isConnected(); }, kWait));
    EXPECT_EQ(log.messages(kTag), std::vector<std::string>{"trust failed"});
    loop_.runFor(200ms);
    EXPECT_TRUE(recorder_->events().empty());
}

// The caFile setting names a file in the asset folder, as it does for the
// HTTP client; one that cannot be read is logged once, by the file it
// resolved to.
TEST_F(ControllerTest, CaFileSettingIsReadFromTheAssetFolderAndAnUnreadableOneLoggedOnce) {
    TempDir assets;
    writeFile(assets / "voice-ca.pem", readFile(server_->caFile()));
    const std::string previousRoot = fw::FileHandle::assetRoot();
    fw::FileHandle::setAssetRoot(assets.str());
    struct RestoreRoot {
        std::string root;
        ~RestoreRoot() { fw::FileHandle::setAssetRoot(root); }
    } restore{previousRoot};

    fw::Settings settings;
    settings.caFile = "voice-ca.pem";
    fw::Settings::set(settings);
    connect("assetca");
    ASSERT_TRUE(joined());
    controller().disconnectFromServer();

    LogCapture log;
    settings.caFile = "missing-ca.pem";
    fw::Settings::set(settings);
    for (const char* user : {"missing1", "missing2"}) {
        connect(user);
        ASSERT_TRUE(loop_.runUntil([&] { return !controller().isConnected(); }, kWait)) << user;
    }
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
    MUCertificateController::setDefaultCertificateByPersistentRef(addIdentity(identity));
    const auto expected = MUCertificateController::defaultCertificate();
    ASSERT_TRUE(expected.has_value());

    connect("certified");
    ASSERT_TRUE(joined()) << [] {
        std::string text;
        for (const auto& line : server_->log()) text += line + "\n";
        return text;
    }();
    ASSERT_TRUE(loop_.runUntil(
        [&] {
            const auto user = controller().currentServerModel()->connectedUser();
            return user && !user->certificateHash.empty();
        },
        kWait));
    EXPECT_EQ(controller().currentServerModel()->connectedUser()->certificateHash, expected->sha1Hex());
}

}  // namespace
}  // namespace krtest
