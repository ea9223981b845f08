// A deployment whose key setting does not decode to an AES key: nothing can
// be encrypted or decrypted, requests are not sent in clear instead, and no log
// line carries the setting.
#include <gtest/gtest.h>

#include "BaseModel/Communicator.h"
#include "ShellRequestModel/BaseRequest.h"
#include "framework/core/Settings.h"
#include "tests/support/LogCapture.h"
#include "util/KRCryptoHelper.h"

namespace {

const std::string SHORT_KEY = "c2hvcnQta2V5LTE1Ynl0";  // 15 bytes
const std::string VECTOR = "MDEyMzQ1Njc4OWFiY2RlZg==";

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
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(SHORT_KEY), std::string::npos) << line;
        EXPECT_EQ(line.find(VECTOR), std::string::npos) << line;
    }
    EXPECT_TRUE(log.containsText("Invalid AES key length: 15 bytes"));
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
