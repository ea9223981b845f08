// The voice connection and server model against Debian's mumble-server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "mumble/Hooks.h"
#include "mumble/Version.h"
#include "tests/mumble/support/FreezingProxy.h"
#include "tests/mumble/support/MainQueue.h"
#include "tests/mumble/support/MurmurServer.h"
#include "tests/mumble/support/Process.h"
#include "tests/mumble/support/StallingServer.h"
#include "tests/mumble/support/TestClient.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using krtest::ClientSetup;
using krtest::MainQueue;
using krtest::MurmurOptions;
using krtest::MurmurServer;
using krtest::TestClient;

// Upper bound for each runUntil wait. Passing cases return as soon as their predicate holds.
constexpr auto kWait = 10s;

// Defaults are no SQL, no server password, a 30-second timeout, and a CA-signed server
// certificate.
MurmurOptions serverOptions(const std::string& sql = {}, const std::string& password = {}, int timeout = 30,
                            bool selfSigned = false) {
    MurmurOptions options;
    options.sql = sql;
    options.serverPassword = password;
    options.timeoutSeconds = timeout;
    options.selfSigned = selfSigned;
    return options;
}

// rfind(prefix, 0) == 0 is a prefix test. For example, "closed:Timeout" matches "closed:", but a
// plain "closed" does not.
bool startsWithAny(const std::vector<std::string>& events, const std::string& prefix) {
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string& event) { return event.rfind(prefix, 0) == 0; });
}

// One server with the token channel "Red" serves the tests that need no
// special server settings.
class VoiceServerTest : public ::testing::Test {
protected:
    // One server is started per suite. A start failure is kept in started_, so SetUp reports
    // server_->error() in every test instead of each test failing later.
    static void SetUpTestSuite() {
        server_ = new MurmurServer(serverOptions(krtest::kRedChannelSql));
        started_ = server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << server_->error(); }

    // Clients trust the server's CA file by default, so verification of the shared server succeeds
    // unless a test changes caFile or verify.
    ClientSetup setup(const std::string& name) const {
        ClientSetup setup;
        setup.username = name;
        setup.caFile = server_->caFile();
        return setup;
    }
    // Pumps the main queue, where client callbacks are delivered, until the predicate holds or
    // kWait passes.
    bool joined(TestClient& client) {
        return main_.runUntil([&] { return client.has("joined"); }, kWait);
    }
    // connectedUser() may be empty, so the predicate checks it before reading the channel.
    bool inChannel(TestClient& client, std::uint32_t channel) {
        return main_.runUntil(
            [&] {
                auto user = client.model->connectedUser();
                return user && user->channelId == channel;
            },
            kWait);
    }

    static MurmurServer* server_;
    static bool started_;
    MainQueue main_;
};

MurmurServer* VoiceServerTest::server_ = nullptr;
bool VoiceServerTest::started_ = false;

TEST_F(VoiceServerTest, EntersTheTokenChannelOnlyWithItsToken) {
    struct Case {
        std::string user;
        std::vector<std::string> tokens;
        bool enters;
    };
    // A client enters Red whenever "redtoken" is among its tokens, in any position. No tokens or
    // only another token keeps it out.
    const Case cases[] = {
        {"tokenholder", {"redtoken"}, true},
        {"twotokens", {"bluetoken", "redtoken"}, true},
        {"notoken", {}, false},
        {"wrongtoken", {"bluetoken"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        auto s = setup(c.user);
        s.tokens = c.tokens;
        TestClient client(s);
        client.connect("127.0.0.1", server_->port());
        ASSERT_TRUE(joined(client));
        auto red = client.model->channelWithId(1);
        ASSERT_TRUE(red.has_value());
        EXPECT_EQ(red->name, "Red");
        // Every new user starts in channel 0 and must ask to move.
        EXPECT_EQ(client.model->connectedUser()->channelId, 0u);

        client.model->joinChannel(red);
        if (c.enters) {
            EXPECT_TRUE(inChannel(client, 1));
            // The model changes first; the callback reaches the main queue after.
            const std::string moved = "moved:" + c.user + ":1";
            EXPECT_TRUE(main_.runUntil([&] { return client.has(moved); }, kWait));
        } else {
            // The refusal arrives as a "denied:4:1" event, and the user stays in channel 0.
            ASSERT_TRUE(main_.runUntil([&] { return client.has("denied:4:1"); }, kWait));
            EXPECT_EQ(client.model->connectedUser()->channelId, 0u);
        }
    }
}

TEST_F(VoiceServerTest, JoiningAnUnknownChannelAsksForChannelZero) {
    auto s = setup("wanderer");
    s.tokens = {"redtoken"};
    TestClient client(s);
    client.connect("127.0.0.1", server_->port());
    ASSERT_TRUE(joined(client));
    client.model->joinChannel(client.model->channelWithId(1));
    ASSERT_TRUE(inChannel(client, 1));

    // An unknown id gives an empty optional. Passing that empty optional to joinChannel moves the
    // user back to channel 0.
    auto unknown = client.model->channelWithId(4242);
    EXPECT_FALSE(unknown.has_value());
    client.model->joinChannel(unknown);
    EXPECT_TRUE(inChannel(client, 0));
}

TEST_F(VoiceServerTest, ServerSeesTheClientCertificate) {
    auto& pki = server_->pki();
    // One client certificate is self-signed and one is issued by the server's "ca". The server
    // must report the same SHA-1 for each as openssl computes.
    ASSERT_TRUE(pki.makeCertificate("selfclient", "selfclient", "", "")) << pki.lastError();
    ASSERT_TRUE(pki.makeCertificate("caclient", "caclient", "ca", "")) << pki.lastError();
    struct Case {
        std::string name;
        bool withIssuer;
    };
    for (const Case& c : {Case{"selfclient", false}, Case{"caclient", true}}) {
        SCOPED_TRACE(c.name);
        auto identity = pki.load(c.name, true);
        ASSERT_TRUE(identity.has_value());
        auto s = setup(c.name);
        s.chain = {*identity};
        // The chain is ordered identity first, then its issuer.
        if (c.withIssuer) s.chain.push_back(*pki.load("ca", false));
        TestClient client(s);
        client.connect("127.0.0.1", server_->port());
        ASSERT_TRUE(joined(client));
        // The certificate hash can reach the model after the join, so the test waits for it to be
        // non-empty.
        ASSERT_TRUE(main_.runUntil([&] { return !client.model->connectedUser()->certificateHash.empty(); }, kWait));
        EXPECT_EQ(client.model->connectedUser()->certificateHash, pki.opensslSha1(c.name));
        EXPECT_EQ(identity->sha1Hex(), pki.opensslSha1(c.name));
    }
}

TEST_F(VoiceServerTest, ChecksTheServerChainAndHostName) {
    // The extra CA file: the server's CA, none, or one that cannot be used.
    enum class CaFile { ServerCa, None, Missing, NotPem };
    struct Case {
        std::string host;
        CaFile caFile;
        bool verify;
        std::string expected;
    };
    // A failed chain or host check shows up as the "trust:1" event instead of "joined".
    const Case cases[] = {
        {"localhost", CaFile::ServerCa, true, "joined"},   // named in the certificate
        {"127.0.0.1", CaFile::ServerCa, true, "joined"},   // its address is in the certificate too
        {"127.0.0.1", CaFile::None, true, "trust:1"},      // the test CA is not a system CA
        {"127.0.0.1", CaFile::Missing, true, "trust:1"},   // an unreadable CA file trusts nothing more
        {"127.0.0.1", CaFile::NotPem, true, "trust:1"},
        {"127.0.0.1", CaFile::None, false, "joined"},      // verification off
    };
    // One non-certificate file is written before the loop and used only by the NotPem case.
    const auto notPem = server_->dir() / "not-a-certificate.pem";
    krtest::writeFile(notPem, "not a certificate\n");
    // n gives each case's client a distinct user name on the shared server.
    int n = 0;
    for (const auto& c : cases) {
        // The trace names the CA case by its enum value: 0 ServerCa, 1 None, 2 Missing, 3 NotPem.
        SCOPED_TRACE(c.host + ", CA file case " + std::to_string(static_cast<int>(c.caFile)) +
                     (c.verify ? ", verifying" : ", not verifying"));
        auto s = setup("checker" + std::to_string(n++));
        switch (c.caFile) {
            case CaFile::ServerCa: break;
            case CaFile::None: s.caFile.clear(); break;
            case CaFile::Missing: s.caFile = (server_->dir() / "no-such-ca.pem").string(); break;
            case CaFile::NotPem: s.caFile = notPem.string(); break;
        }
        s.verify = c.verify;
        TestClient client(s);
        client.connect(c.host, server_->port());
        EXPECT_TRUE(main_.runUntil([&] { return client.has(c.expected); }, kWait));
    }
}

// A CA file that cannot be used is named in the log once, however often the
// connection is made, and trusts nothing more.
TEST_F(VoiceServerTest, UnusableCaFileIsLoggedOnceByName) {
    // Unlike "not-a-certificate.pem", this file has PEM markers around a body that is not base64.
    const auto notPem = server_->dir() / "garbled-ca.pem";
    krtest::writeFile(notPem,
                      "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    const std::string cases[] = {(server_->dir() / "absent-ca.pem").string(), notPem.string()};
    int n = 0;
    for (const auto& caFile : cases) {
        SCOPED_TRACE(caFile);
        // A fresh capture per CA file scopes the count to that file. Two connects per file test
        // that the second does not log the name again. n keeps running across files, so no user
        // name repeats.
        krtest::LogCapture log;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto s = setup("unusable" + std::to_string(n++));
            s.caFile = caFile;
            TestClient client(s);
            client.connect("127.0.0.1", server_->port());
            EXPECT_TRUE(main_.runUntil([&] { return client.has("trust:1"); }, kWait));
        }
        const auto lines = log.messages("MumbleConnection");
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    // Counts only lines that start with this exact path followed
                                    // by " (". The text after the parenthesis is not checked.
                                    return line.rfind("cannot read CA file " + caFile + " (", 0) ==
                                           0;
                                }),
                  1)
            << ::testing::PrintToString(lines);
    }
}

// The system's CAs come from OpenSSL's CA folder (SSL_CERT_DIR here), found
// by subject-hash names; a folder without such names falls back to the
// system's bundle file, which does not hold the test CA.
TEST_F(VoiceServerTest, TrustsTheSystemCaFolderByHashName) {
    auto& pki = server_->pki();
    // The first output line of "openssl x509 -subject_hash", plus ".0", is the file name under
    // which OpenSSL looks up a CA in a CA folder.
    const auto hash = krtest::runCommand({"openssl", "x509", "-subject_hash", "-noout", "-in", server_->caFile()});
    ASSERT_EQ(hash.exitCode, 0) << hash.output;
    const std::string hashName = hash.output.substr(0, hash.output.find_first_of("\r\n")) + ".0";
    struct Case {
        std::string fileName;
        std::string expected;
    };
    const Case cases[] = {{hashName, "joined"}, {"server-ca.pem", "trust:1"}};
    // Unsets SSL_CERT_DIR when the test ends, including after a failed ASSERT, so no later test
    // inherits the override.
    struct RestoreFolder {
        ~RestoreFolder() { ::unsetenv("SSL_CERT_DIR"); }
    } restore;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        // Each case gets its own folder, so the hash-named file from the first case cannot be
        // found in the second. In the second case the same CA sits under a plain name and must not
        // be found.
        const auto folder = server_->dir() / ("system-cas-" + std::to_string(n));
        std::filesystem::create_directories(folder);
        krtest::writeFile(folder / c.fileName, krtest::readFile(pki.certPath("ca")));
        ::setenv("SSL_CERT_DIR", folder.c_str(), 1);
        auto s = setup("system" + std::to_string(n++));
        // With no extra CA file, only the system CAs can vouch for the server.
        s.caFile.clear();
        TestClient client(s);
        client.connect("127.0.0.1", server_->port());
        EXPECT_TRUE(main_.runUntil([&] { return client.has(c.expected); }, kWait))
            << ::testing::PrintToString(client.events());
    }
}

// Setting up TLS in the background while connections verify chains: they
// share the trust store with it.
TEST_F(VoiceServerTest, PrepareRunsBesideConnections) {
    // prepare runs before any connect, and again while the first connection is under way.
    mumble::Connection::prepare();
    TestClient first(setup("early1"));
    TestClient second(setup("early2"));
    first.connect("127.0.0.1", server_->port());
    mumble::Connection::prepare();
    second.connect("localhost", server_->port());
    EXPECT_TRUE(joined(first));
    EXPECT_TRUE(joined(second));
}

TEST_F(VoiceServerTest, DisconnectReportsACloseWithoutError) {
    TestClient client(setup("leaver"));
    client.connect("127.0.0.1", server_->port());
    ASSERT_TRUE(joined(client));
    EXPECT_TRUE(client.connection.isConnected());
    EXPECT_TRUE(client.connection.session().has_value());

    // isConnected is false as soon as disconnect returns. The "closed" event arrives later through
    // the main queue.
    client.connection.disconnect();
    EXPECT_FALSE(client.connection.isConnected());
    EXPECT_TRUE(main_.runUntil([&] { return client.has("closed"); }, kWait));
}

TEST_F(VoiceServerTest, NoEventsAfterTheDelegateIsCleared) {
    TestClient client(setup("quiet"));
    client.connect("127.0.0.1", server_->port());
    ASSERT_TRUE(joined(client));
    const auto before = client.events().size();
    // Both the connection's and the model's delegate are removed before the disconnect. The 300 ms
    // run then gives any late event time to arrive and be counted.
    client.connection.setDelegate(nullptr);
    client.model->removeDelegate(&client);
    client.connection.disconnect();
    main_.runFor(300ms);
    EXPECT_EQ(client.events().size(), before);
}

TEST_F(VoiceServerTest, ReadsTheCaFileAtEveryConnect) {
    auto& pki = server_->pki();
    ASSERT_TRUE(pki.makeCa("stranger", "Stranger CA")) << pki.lastError();
    // The same path is rewritten before each connect: first with an unrelated CA, which is
    // refused, then with the server's CA, which joins. This shows the file's contents are not kept
    // from an earlier connect.
    const auto caFile = server_->dir() / "changing-ca.pem";
    int n = 0;
    for (const auto& [ca, expected] : {std::pair{std::string("stranger"), std::string("trust:1")},
                                       std::pair{std::string("ca"), std::string("joined")}}) {
        SCOPED_TRACE(ca);
        krtest::writeFile(caFile, krtest::readFile(pki.certPath(ca)));
        auto s = setup("reader" + std::to_string(n++));
        s.caFile = caFile.string();
        TestClient client(s);
        client.connect("127.0.0.1", server_->port());
        EXPECT_TRUE(main_.runUntil([&] { return client.has(expected); }, kWait));
    }
}

TEST_F(VoiceServerTest, AnnouncesOpusWhenEnabled) {
    krtest::LogCapture log;
    // The Opus flag is global, so this guard turns it off again on every exit path and later tests
    // still start with it off.
    struct OpusOn {
        OpusOn() { mumble::Version::setOpusEnabled(true); }
        ~OpusOn() { mumble::Version::setOpusEnabled(false); }
    } opusOn;
    TestClient client(setup("opususer"));
    client.connect("127.0.0.1", server_->port());
    ASSERT_TRUE(joined(client));
    // The server switches every client to Opus once all of them announce it.
    EXPECT_TRUE(main_.runUntil([&] { return log.containsText("server codec: opus on"); }, kWait));
}

// Without a dispatcher the events arrive on the connection's own thread, and
// a delegate may end the connection from there.
TEST_F(VoiceServerTest, WorksWithoutADispatcher) {
    // The subclass records the thread that delivered the join and ends the connection from inside
    // that callback.
    struct Leaving : TestClient {
        using TestClient::TestClient;
        void serverModelJoinedServer(mumble::ServerModel& model, const mumble::User& user) override {
            TestClient::serverModelJoinedServer(model, user);
            joinedOn = std::this_thread::get_id();
            connection.disconnect();
        }
        std::atomic<std::thread::id> joinedOn{};
    };
    // With no dispatcher there is no queue to pump. The test polls instead, for at most 500 × 10
    // ms = 5 s.
    mumble::setMainThreadDispatcher(nullptr);
    Leaving client(setup("inline"));
    client.connect("127.0.0.1", server_->port());
    for (int i = 0; i < 500 && !client.has("closed"); ++i) std::this_thread::sleep_for(10ms);
    // The events are exactly opened, joined, closed, so disconnecting from inside the callback
    // still ends with a plain close.
    EXPECT_EQ(client.events(), (std::vector<std::string>{"opened", "joined", "closed"}));
    // The join callback ran on a thread other than the test's.
    EXPECT_NE(client.joinedOn.load(), std::this_thread::get_id());
    EXPECT_FALSE(client.connection.isConnected());
}

// This test has no server. The ".invalid" name cannot resolve, and freePort gives a port expected
// to have no listener.
TEST(VoiceConnection, ReportsWhyItCouldNotConnect) {
    MainQueue main;
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string expected;
    };
    const Case cases[] = {
        {"no-such-host.invalid", 64738, "unable:Resolve"},
        {"127.0.0.1", krtest::freePort(), "unable:Connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        TestClient client(ClientSetup{});
        client.connect(c.host, c.port);
        ASSERT_TRUE(main.runUntil([&] { return !client.events().empty(); }, kWait));
        // A failure to connect produces exactly one event, with no "opened" before it.
        EXPECT_EQ(client.events(), std::vector<std::string>{c.expected});
        EXPECT_FALSE(client.connection.isConnected());
    }
}

TEST(VoiceServerPassword, WrongPasswordIsRejectedWithItsReason) {
    // This server requires the password "letmein". Both a wrong password and an explicitly empty
    // one are rejected.
    MurmurServer server(serverOptions({}, "letmein"));
    ASSERT_TRUE(server.start()) << server.error();
    MainQueue main;
    struct Case {
        std::string user;
        std::optional<std::string> password;
        std::string expected;
    };
    const Case cases[] = {
        {"guessing", std::string("wrong"), "rejected:4"},
        {"empty", std::string(), "rejected:4"},
        {"knowing", std::string("letmein"), "joined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        ClientSetup s;
        s.username = c.user;
        s.password = c.password;
        s.caFile = server.caFile();
        TestClient client(s);
        client.connect("127.0.0.1", server.port());
        ASSERT_TRUE(main.runUntil([&] { return client.has(c.expected); }, kWait));
        // After a rejection, the extra 500 ms checks that no further event, such as a close,
        // follows the rejection.
        if (c.expected != "joined") {
            main.runFor(500ms);
            EXPECT_EQ(client.events(), (std::vector<std::string>{"opened", c.expected}));
            EXPECT_FALSE(client.connection.isConnected());
        }
    }
}

TEST(VoiceTrust, SelfSignedServer) {
    // This server has a self-signed certificate. The CA file handed to the clients is a CA, but
    // not the server's signer.
    MurmurServer server(serverOptions({}, {}, 30, true));
    ASSERT_TRUE(server.start()) << server.error();
    MainQueue main;

    ClientSetup verifying;
    verifying.username = "careful";
    verifying.caFile = server.caFile();  // a CA, but not the server's signer
    TestClient careful(verifying);
    careful.connect("127.0.0.1", server.port());
    ASSERT_TRUE(main.runUntil([&] { return careful.has("trust:1"); }, kWait));
    // The 1.5 s wait confirms that "trust:1" is the only event and that the connection never
    // opens. trustProblem() must name the self-signed cause.
    main.runFor(1500ms);
    EXPECT_EQ(careful.events(), std::vector<std::string>{"trust:1"});
    EXPECT_FALSE(careful.connection.isConnected());
    EXPECT_NE(careful.connection.trustProblem().find("self-signed"), std::string::npos)
        << careful.connection.trustProblem();

    // The second client copies the first client's setup with verification turned off. It joins,
    // and sees a one-certificate chain whose CN is localhost.
    ClientSetup trusting = verifying;
    trusting.username = "trusting";
    trusting.verify = false;
    TestClient client(trusting);
    client.connect("127.0.0.1", server.port());
    EXPECT_TRUE(main.runUntil([&] { return client.has("joined"); }, kWait));
    ASSERT_EQ(client.connection.serverCertificateChain().size(), 1u);
    EXPECT_EQ(client.connection.serverCertificateChain()[0].commonName(), "localhost");
}

TEST(VoiceServerLifetime, StoppedServerGivesACloseWithError) {
    MurmurServer server;
    ASSERT_TRUE(server.start()) << server.error();
    MainQueue main;
    ClientSetup s;
    s.caFile = server.caFile();
    TestClient client(s);
    client.connect("127.0.0.1", server.port());
    ASSERT_TRUE(main.runUntil([&] { return client.has("joined"); }, kWait));

    // Stopping the server must give a close that carries an error suffix. has() matches whole
    // events, so the plain "closed" must be absent.
    server.stop();
    ASSERT_TRUE(main.runUntil([&] { return startsWithAny(client.events(), "closed:"); }, kWait));
    EXPECT_FALSE(client.has("closed"));  // an error is given
    EXPECT_FALSE(client.connection.isConnected());
}

// A server that stops answering is noticed once the pings have gone
// unanswered for the liveness time-out: behind a proxy that stops
// forwarding, and a server process that is stopped. Until then a short
// time-out does not end a connection to a server that answers.
TEST(VoiceServerLifetime, FrozenServerEndsTheConnectionAfterTheLivenessTimeout) {
    // The ping interval is a third of the liveness time-out, about 667 ms here. A freeze should
    // therefore be noticed between roughly 1.33 s and 2 s, checked with slack as 1.0 to 3.0 s.
    constexpr auto kLiveness = 2000ms;
    MurmurServer server;
    ASSERT_TRUE(server.start()) << server.error();
    MainQueue main;
    enum class Freeze { Proxy, Process };
    for (const Freeze freeze : {Freeze::Proxy, Freeze::Process}) {
        const std::string name =
            freeze == Freeze::Proxy ? "proxy stops forwarding" : "server process stopped";
        SCOPED_TRACE(name);
        // A proxy is made in both cases, but the client connects through it only in the Proxy
        // case.
        krtest::FreezingProxy proxy(server.port());
        ASSERT_TRUE(proxy.start());
        ClientSetup s;
        s.username = freeze == Freeze::Proxy ? "behindproxy" : "direct";
        s.caFile = server.caFile();
        s.forceTcp = true;
        s.livenessTimeout = kLiveness;
        TestClient client(s);
        client.connect("127.0.0.1", freeze == Freeze::Proxy ? proxy.port() : server.port());
        ASSERT_TRUE(main.runUntil([&] { return client.has("joined"); }, kWait));
        // Staying connected for 3 s, longer than the 2 s time-out, shows that answered pings keep
        // the connection alive.
        main.runFor(3000ms);
        ASSERT_TRUE(client.connection.isConnected()) << ::testing::PrintToString(client.events());

        const auto frozenAt = std::chrono::steady_clock::now();
        if (freeze == Freeze::Proxy) {
            proxy.freeze();
        } else {
            server.freeze();
        }
        const bool ended =
            main.runUntil([&] { return startsWithAny(client.events(), "closed:"); }, kWait);
        const std::chrono::duration<double> detected = std::chrono::steady_clock::now() - frozenAt;
        // The server is thawed before the ASSERT, so a failure still leaves it running for the
        // next case and for teardown.
        server.thaw();
        ASSERT_TRUE(ended);
        std::cout << "frozen peer (" << name << "): detected after " << detected.count() << " s"
                  << std::endl;
        EXPECT_TRUE(client.has("closed:Timeout")) << ::testing::PrintToString(client.events());
        EXPECT_FALSE(client.connection.isConnected());
        // The last answer came at most a ping interval (a third of the
        // time-out) before the freeze.
        EXPECT_GE(detected.count(), 1.0);
        EXPECT_LE(detected.count(), 3.0);
    }
}

// A login that stalls ends after the login time-out, wherever it stalls: a
// server that never answers the TLS handshake, one that says nothing once
// TLS is up, and one that stops in the middle of a control frame.
TEST(VoiceServerLifetime, StalledLoginEndsAfterTheLoginTimeout) {
    // Each stall must end between 1.4 s and 2.5 s, around the 1.5 s login time-out.
    constexpr auto kLogin = 1500ms;
    krtest::TempDir dir;
    // The stalling server is separate from Murmur, so this test makes its own CA and a server
    // certificate valid for localhost and 127.0.0.1.
    krtest::Pki pki(dir.path());
    ASSERT_TRUE(pki.makeCa("ca", "Stall CA")) << pki.lastError();
    ASSERT_TRUE(pki.makeCertificate("server", "localhost", "ca", "DNS:localhost,IP:127.0.0.1"))
        << pki.lastError();
    MainQueue main;
    struct Case {
        const char* name;
        krtest::Stall stall;
        std::vector<std::string> expected;
    };
    // A stall before TLS never opens the connection, so it reports "unable:Timeout" alone. Stalls
    // after TLS first report "opened", then "closed:Timeout".
    const Case cases[] = {
        {"no answer to the TLS handshake", krtest::Stall::BeforeTls, {"unable:Timeout"}},
        {"silent once TLS is up", krtest::Stall::AfterTls, {"opened", "closed:Timeout"}},
        {"stopped in the middle of a frame", krtest::Stall::MidFrame, {"opened", "closed:Timeout"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krtest::StallingServer server(c.stall);
        ASSERT_TRUE(server.start(pki.certPath("server"), pki.keyPath("server")));
        ClientSetup s;
        s.caFile = pki.certPath("ca");
        s.loginTimeout = kLogin;
        TestClient client(s);
        const auto start = std::chrono::steady_clock::now();
        client.connect("127.0.0.1", server.port());
        const bool ended = main.runUntil(
            [&] {
                return startsWithAny(client.events(), "closed:") ||
                       startsWithAny(client.events(), "unable:");
            },
            kWait);
        const std::chrono::duration<double> detected = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(ended);
        std::cout << "stalled login (" << c.name << "): ended after " << detected.count() << " s"
                  << std::endl;
        EXPECT_EQ(client.events(), c.expected);
        EXPECT_FALSE(client.connection.isConnected());
        EXPECT_GE(detected.count(), 1.4);
        EXPECT_LE(detected.count(), 2.5);
    }
}

TEST(VoiceServerLifetime, PingsKeepAnIdleConnectionPastTheServerTimeout) {
    // The server drops clients silent for 8 s (it checks every few seconds);
    // a client with the default ping interval stays, one without pings is the
    // control.
    MurmurServer server(serverOptions({}, {}, 8));
    ASSERT_TRUE(server.start()) << server.error();
    MainQueue main;
    ClientSetup pinging;
    pinging.username = "pinging";
    pinging.caFile = server.caFile();
    ClientSetup silent = pinging;
    silent.username = "silent";
    // A ping interval of 0 turns pings off for the control client.
    silent.pingInterval = 0ms;
    TestClient alive(pinging);
    TestClient dropped(silent);
    alive.connect("127.0.0.1", server.port());
    dropped.connect("127.0.0.1", server.port());
    ASSERT_TRUE(main.runUntil([&] { return alive.has("joined") && dropped.has("joined"); }, kWait));

    // Up to 40 s is allowed for the server to drop the silent client. The further 2 s then checks
    // that the pinging client stayed connected and actually had pings answered.
    ASSERT_TRUE(main.runUntil([&] { return startsWithAny(dropped.events(), "closed:"); }, 40s));
    main.runFor(2s);
    EXPECT_TRUE(alive.connection.isConnected());
    EXPECT_FALSE(startsWithAny(alive.events(), "closed"));
    EXPECT_GT(alive.connection.transportStats().pingsAnswered, 0u);
}

}  // namespace
