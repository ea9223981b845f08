// A deployment whose key setting does not decode to an AES key: nothing can
// be encrypted or decrypted, requests are not sent in clear instead, the
// client says so when it connects and when the first encrypted frame ends its
// receive thread, and no log line carries the setting.
#include <gtest/gtest.h>

#include "BaseModel/Communicator.h"
#include "ShellRequestModel/BaseRequest.h"
#include "framework/core/Settings.h"
#include "tests/gameserver/GameServer.h"
#include "tests/gameserver/TestKeys.h"
#include "tests/support/LogCapture.h"
#include "util/KRCryptoHelper.h"

namespace {

using namespace std::chrono_literals;

const std::string SHORT_KEY = "c2hvcnQta2V5LTE1Ynl0";  // 15 bytes
const std::string VECTOR = "MDEyMzQ1Njc4OWFiY2RlZg==";

void expectNoSettingIn(const krtest::LogCapture& log) {
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(SHORT_KEY), std::string::npos) << line;
        EXPECT_EQ(line.find(VECTOR), std::string::npos) << line;
    }
}

TEST(NoKeys, EveryEncryptionFails) {
    krtest::LogCapture log;
    EXPECT_FALSE(KRCryptoHelper::encrypt(std::vector<std::uint8_t>{'x'}).has_value());
    EXPECT_FALSE(KRCryptoHelper::decrypt(std::vector<std::uint8_t>(16, 1)).has_value());

    Communicator client;
    client.isEncrypted = true;
    BaseRequest request;
    request.cmd = 1;
    EXPECT_FALSE(client.serializerSend(request).isOk());
    EXPECT_TRUE(client.outputByteArrayToSend.empty());

    ASSERT_FALSE(log.lines().empty());
    expectNoSettingIn(log);
    EXPECT_TRUE(log.containsText("Invalid AES key length: 15 bytes"));
}

TEST(NoKeys, TheClientSaysWhyAndShowsTheReceiveThreadEnded) {
    krtest::LogCapture log;
    krtest::GameServer server;
    Communicator client;
    client.connectServer("127.0.0.1", server.port());
    ASSERT_EQ(client.checkIsConnnectedFlag(), Communicator::STATE_IS_SUCCESS);
    ASSERT_TRUE(server.acceptClient());
    EXPECT_EQ(log.messages("Communicator"),
              std::vector<std::string>{
                  "connect: game-server keys: communicationCryptKey decodes to 15 bytes, not 16; "
                  "encrypted frames can be neither read nor sent"});

    // Plain frames still arrive; the first encrypted one cannot be read.
    ASSERT_TRUE(server.sendBytes(krtest::frameBytes(0, 9, krtest::bytesOf(R"({"cmd":1})"))));
    ASSERT_TRUE(server.sendBytes(krtest::frameBytes(1, 32, std::vector<std::uint8_t>(32, 7))));
    ASSERT_TRUE(krtest::waitUntil([&] { return !client.isReceiveThreadAlive(); }, 5s));
    EXPECT_EQ(client.isConnect, 0);
    EXPECT_EQ(log.messages("Received Packet Exception"), std::vector<std::string>{"0"});
    const fw::Status why = client.connectionFailure();
    EXPECT_EQ(why.kind(), fw::ErrorKind::Crypto);
    EXPECT_EQ(why.message(),
              "receive: an encrypted body cannot be decrypted: game-server keys: "
              "communicationCryptKey decodes to 15 bytes, not 16");
    auto first = client.fetchPacketBody();
    ASSERT_TRUE(first.isOk() && first->has_value());
    EXPECT_EQ((*first)->command, 1);
    expectNoSettingIn(log);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    fw::Settings settings;
    settings.communicationCryptKey = SHORT_KEY;
    settings.communicationAuthKey = VECTOR;
    fw::Settings::set(settings);
    return RUN_ALL_TESTS();
}
