// The deployment settings file as operators write it: one mistake costs one
// setting, never the others, and the log names the member at fault but
// never a key's value.
#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/core/Settings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

// Each case pairs a settings text with what must survive loading; an empty optional means that
// member is expected to be left out. The name becomes the suffix of the generated test name
// through the lambda passed to the instantiation.
struct SettingsCase {
    const char* name;
    // Written byte for byte into settings.json, so typos, wrong types and out-of-range numbers
    // reach the loader exactly as given.
    const char* text;
    // What is kept.
    std::optional<std::string> caFile;
    std::optional<std::string> cryptKey;
    std::optional<int> voicePort;
    // The log lines expected, by a fragment each; warnings under tag
    // "Settings" at the warning level, errors at the error level.
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
};

// The fixture is empty; it exists only so that TEST_P can take a SettingsCase from GetParam() for
// each listed value.
class SettingsFileTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFileTest, KeepsEveryGoodMemberAndNamesEveryBadOne) {
    const SettingsCase& c = GetParam();
    krtest::TempDir dir;
    krtest::writeFile(dir / "settings.json", c.text);
    // The capture starts before load, so every line that loading writes is recorded and counted
    // below.
    krtest::LogCapture log;

    // Loading must succeed even for the faulty files. A bad member only drops itself, so isOk()
    // failing here would mean the whole file was rejected.
    auto settings = fw::Settings::load((dir / "settings.json").string());
    ASSERT_TRUE(settings.isOk()) << settings.error();
    EXPECT_EQ(settings->caFile, c.caFile);
    EXPECT_EQ(settings->communicationCryptKey, c.cryptKey);
    EXPECT_EQ(settings->voicePort, c.voicePort);

    const std::vector<std::string> lines = log.messages("Settings");
    // The count keeps out extra lines that the fragment loops below would miss. For example,
    // OneTypoCostsNothingElse expects 2 + 0 = 2 lines, so a third complaint about a good member
    // fails here.
    ASSERT_EQ(lines.size(), c.warnings.size() + c.errors.size()) << ::testing::PrintToString(lines);
    // containsText searches the whole capture, so these loops check only that each fragment is
    // present, not the level it was logged at.
    for (const std::string& fragment : c.warnings) {
        EXPECT_TRUE(log.containsText(fragment)) << fragment;
    }
    for (const std::string& fragment : c.errors) {
        EXPECT_TRUE(log.containsText(fragment)) << fragment;
    }
    // A key's value never reaches the log, even when its member is wrong.
    EXPECT_FALSE(log.containsText("c2VjcmV0")) << ::testing::PrintToString(lines);
}

// Read together, the cases show where the limits lie: voicePort 65535 and 1 are kept, while 70000,
// 0 and the text "64738" are not. A negative maxListBytes or maxPatchBytes is reported without
// costing voicePort.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileTest,
    ::testing::Values(SettingsCase{"AllKnown",
                                   R"({"caFile": "ca.pem", "communicationCryptKey": "c2VjcmV0",
                         "voicePort": 6000})",
                                   "ca.pem",
                                   "c2VjcmV0",
                                   6000,
                                   {},
                                   {}},
                      SettingsCase{"OneTypoCostsNothingElse",
                                   R"({"caFlie": "typo.pem", "caFile": "ca.pem",
                         "communicationCryptKey": "c2VjcmV0", "colour": "red"})",
                                   "ca.pem",
                                   "c2VjcmV0",
                                   std::nullopt,
                                   {"unknown member \"caFlie\"", "unknown member \"colour\""},
                                   {}},
                      SettingsCase{"WrongTypeLeavesThatMemberOut",
                                   R"({"caFile": ["ca.pem"], "communicationCryptKey": "c2VjcmV0",
                         "voicePort": "64738"})",
                                   std::nullopt,
                                   "c2VjcmV0",
                                   std::nullopt,
                                   {},
                                   {"member \"caFile\" expected a text",
                                    "member \"voicePort\" expected an integer"}},
                      SettingsCase{"SecretOfTheWrongTypeIsNamedNotShown",
                                   R"({"communicationCryptKey": ["c2VjcmV0"], "voicePort": 1})",
                                   std::nullopt,
                                   std::nullopt,
                                   1,
                                   {},
                                   {"member \"communicationCryptKey\""}},
                      SettingsCase{"PortOutOfRange",
                                   R"({"caFile": "ca.pem", "voicePort": 70000})",
                                   "ca.pem",
                                   std::nullopt,
                                   std::nullopt,
                                   {},
                                   {"\"voicePort\" is 70000, not a port"}},
                      SettingsCase{"PortZero",
                                   R"({"voicePort": 0})",
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt,
                                   {},
                                   {"\"voicePort\" is 0"}},
                      SettingsCase{"ListLimitNotPositive",
                                   R"({"maxListBytes": -5, "voicePort": 65535})",
                                   std::nullopt,
                                   std::nullopt,
                                   65535,
                                   {},
                                   {"\"maxListBytes\" must be a positive"}},
                      SettingsCase{"PatchLimitNegative",
                                   R"({"maxPatchBytes": -1, "voicePort": 2})",
                                   std::nullopt,
                                   std::nullopt,
                                   2,
                                   {},
                                   {"\"maxPatchBytes\" must be 0"}}),
    [](const auto& test) { return std::string(test.param.name); });

// Release keys: each must be an Ed25519 public key in hexadecimal; one
// wrong key leaves the whole list out, so that a typo never narrows the
// trusted keys unnoticed.
TEST(SettingsReleaseKeysTest, KeepsAListOfWellFormedKeysOnly) {
    // Sixty-four hex digits decode to 32 bytes, the size of an Ed25519 public key.
    const std::string a(64, 'a');
    // Also 64 characters long; the mixed-case "Ff" ending checks that upper-case hex digits count
    // as well-formed.
    const std::string b = std::string(62, '0') + "Ff";
    struct Case {
        const char* name;
        std::string member;
        std::size_t keys;   // decoded keys kept
        const char* error;  // nullptr: none
    };
    // Each member is spliced in raw after "releaseKeys":. In TooShort the bad entry sits at index
    // 1 after a good one, yet 0 keys are kept, because one bad entry drops the whole list.
    // NotAList gives a single string instead of an array.
    const Case cases[] = {
        {"TwoKeys", "[\"" + a + "\", \"" + b + "\"]", 2, nullptr},
        {"Empty", "[]", 0, nullptr},
        {"TooShort", "[\"" + a + "\", \"abcd\"]", 0, "holds at index 1 no public key"},
        {"NotHex", "[\"" + std::string(64, 'g') + "\"]", 0, "holds at index 0 no public key"},
        {"NotAList", "\"" + a + "\"", 0, "member \"releaseKeys\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        krtest::TempDir dir;
        krtest::writeFile(dir / "settings.json", "{\"releaseKeys\": " + c.member + "}");
        // Unlike load, read hands back the parsed settings together with their error list, so
        // errors are checked directly rather than through the log.
        auto file = fw::Settings::read(fw::FileHandle::absolute((dir / "settings.json").string()));
        ASSERT_TRUE(file.isOk()) << file.error();
        // Empty and the failing cases all yield 0 keys. Only the has_value check below tells a
        // present empty list apart from a dropped one.
        EXPECT_EQ(file->settings.releasePublicKeys().size(), c.keys);
        EXPECT_EQ(file->settings.releaseKeys.has_value(), c.error == nullptr);
        // Asserting exactly one error guards the errors[0] access below and rules out a second
        // report for the same member.
        ASSERT_EQ(file->errors.size(), c.error == nullptr ? 0u : 1u);
        if (c.error != nullptr) {
            EXPECT_THAT(file->errors[0], testing::HasSubstr(c.error));
        }
    }
}

}  // namespace
