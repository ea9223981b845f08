// Body encryption and the Base64 codec, checked against independent tools
// (openssl enc, coreutils base64 and basenc).
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "tests/gameserver/TestKeys.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "util/Base64.h"
#include "util/KRCryptoHelper.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills `size` bytes from OpenSSL's generator. A size of zero skips the call, so an empty vector
// comes back without touching a null data pointer.
Bytes randomBytes(std::size_t size) {
    Bytes bytes(size);
    if (size > 0) RAND_bytes(bytes.data(), static_cast<int>(size));
    return bytes;
}

// Runs `command` (a shell command line made by the test itself) with `input`
// as its standard input; its standard output, or absent when it failed.
std::optional<Bytes> runTool(const std::string& command, const Bytes& input) {
    // Each call gets a fresh TempDir. The input goes to a file named "in" and the tool's output to
    // a file named "out", so binary data never passes through the shell's command line.
    krtest::TempDir dir;
    krtest::writeFile(dir / "in", krtest::textOf(input));
    // The parentheses make the redirections apply to the whole command. A pipeline such as "base64
    // -w76 | sed ..." then reads from "in" at its first stage and writes to "out" from its last.
    const std::string line =
        "(" + command + ") < '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "'";
    // A non-zero exit status from the shell counts as failure, and the output file is not read.
    if (std::system(line.c_str()) != 0) return std::nullopt;
    return krtest::bytesOf(krtest::readFile(dir / "out"));
}

// Builds an openssl enc command for AES-128-CBC with the hex key and vector that installTestKeys
// returns. The tool then uses the same key as the settings KRCryptoHelper reads. The options
// argument adds flags such as "-d" or "-nopad".
std::string opensslEnc(const std::string& options) {
    const auto& keys = krtest::installTestKeys();
    return "openssl enc -aes-128-cbc -K " + keys.keyHex + " -iv " + keys.ivHex + " " + options;
}

// Every log line is free of the key and the vector, in any of their forms.
void expectNoKeyIn(const krtest::LogCapture& log) {
    // The forms checked are the key and vector in hex and in standard Base64, plus the vector's
    // setting text. A log line that contains any of them fails the test, and the message prints
    // that line.
    const auto& keys = krtest::installTestKeys();
    const std::string forms[] = {keys.keyHex, keys.ivHex, Base64::encodeBase64String(keys.key),
                                 Base64::encodeBase64String(keys.iv), keys.ivSetting};
    for (const auto& line : log.lines()) {
        for (const auto& form : forms) EXPECT_EQ(line.find(form), std::string::npos) << line;
    }
}

// CBC with PKCS padding always adds between 1 and 16 bytes, so the ciphertext size is (plain / 16
// + 1) * 16. For example, 15 becomes 16, 16 becomes 32 (a whole block of padding), and 0 becomes
// 16.
TEST(KRCryptoHelper, PadsToTheNextBlock) {
    const struct {
        std::size_t plain;
        std::size_t cipher;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {32, 48}};
    for (const auto& c : cases) {
        auto cipher = KRCryptoHelper::encrypt(randomBytes(c.plain));
        ASSERT_TRUE(cipher.has_value());
        EXPECT_EQ(cipher->size(), c.cipher) << c.plain;
    }
}

// openssl enc pads the same way by default, so equal bytes show that the cipher, key, vector and
// padding all agree. The "-d" run then checks that openssl can also undo our ciphertext.
TEST(KRCryptoHelper, MatchesOpensslBothWays) {
    // The settings were written with a line break, spaces and the URL-safe
    // alphabet: equal ciphertexts also show that they decode to the key.
    for (const std::size_t size : {0, 1, 16, 17, 1000}) {
        const Bytes plain = randomBytes(size);
        auto ours = KRCryptoHelper::encrypt(plain);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(*ours, KRCryptoHelper::encrypt(plain)) << "a fixed vector gives one ciphertext";
        auto theirs = runTool(opensslEnc(""), plain);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(*ours, *theirs) << size;
        auto back = runTool(opensslEnc("-d"), *ours);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plain);
    }
}

// The decrypt call without a key returns text, and the cases cover empty, multi-byte UTF-8 and an
// embedded NUL. The length-10 string constructor keeps the NUL, and the round trip must keep it
// too.
TEST(KRCryptoHelper, DecryptsToUtf8Text) {
    const std::string texts[] = {"", "{\"cmd\":3}", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x8E\xB2",
                                 std::string(1000, 'x'), std::string("nul\0inside", 10)};
    for (const auto& text : texts) {
        auto cipher = KRCryptoHelper::encrypt(krtest::bytesOf(text));
        ASSERT_TRUE(cipher.has_value());
        EXPECT_EQ(KRCryptoHelper::decrypt(*cipher), text);
    }
    // 0xFF is never valid in UTF-8. The expected result replaces it with EF BF BD, the UTF-8 form
    // of U+FFFD, and keeps the bytes around it.
    auto cipher = KRCryptoHelper::encrypt(Bytes{'a', 0xFF, 'b'});
    ASSERT_TRUE(cipher.has_value());
    EXPECT_EQ(KRCryptoHelper::decrypt(*cipher), "a\xEF\xBF\xBD" "b");
}

// Each case gets its own LogCapture, so the "exactly one line" check counts only that case's
// messages. The cases are: 15 bytes (not a whole block), an empty input, and one block whose
// padding is invalid.
TEST(KRCryptoHelper, BadCiphertextGivesNothingAndALogLineWithoutTheKey) {
    // A block that decrypts to sixteen zero bytes: no valid padding.
    auto badPadding = runTool(opensslEnc("-nopad"), Bytes(16, 0));
    ASSERT_TRUE(badPadding.has_value());
    const struct {
        const char* name;
        Bytes cipher;
    } cases[] = {{"15 bytes", randomBytes(15)}, {"bad padding", *badPadding}, {"empty", {}}};
    for (const auto& c : cases) {
        krtest::LogCapture log;
        EXPECT_EQ(KRCryptoHelper::decrypt(c.cipher), std::nullopt) << c.name;
        EXPECT_EQ(log.messages("KRCryptoHelper").size(), 1u) << c.name;
        expectNoKeyIn(log);
    }
}

// The overloads that take an explicit key and vector return a result with isOk/error instead of an
// optional. Key sizes 16, 24 and 32 correspond to AES-128, -192 and -256.
TEST(KRCryptoHelper, ExplicitKeysReportTheirFailures) {
    const Bytes key16 = randomBytes(16);
    const Bytes iv = randomBytes(16);
    for (const std::size_t keySize : {16, 24, 32}) {
        const Bytes key = randomBytes(keySize);
        auto cipher = KRCryptoHelper::encrypt(krtest::bytesOf("text"), key, iv);
        ASSERT_TRUE(cipher.isOk()) << keySize;
        auto plain = KRCryptoHelper::decrypt(*cipher, key, iv);
        ASSERT_TRUE(plain.isOk());
        EXPECT_EQ(krtest::textOf(*plain), "text");
    }
    // A 15-byte key is refused on encryption. The error names the bad length.
    auto badKey = KRCryptoHelper::encrypt(krtest::bytesOf("text"), randomBytes(15), iv);
    ASSERT_FALSE(badKey.isOk());
    EXPECT_EQ(badKey.error(), "Invalid AES key length: 15 bytes");
    // An 8-byte vector is refused on decryption, even with a valid 16-byte key.
    auto badVector = KRCryptoHelper::decrypt(randomBytes(16), key16, randomBytes(8));
    ASSERT_FALSE(badVector.isOk());
    EXPECT_EQ(badVector.error(), "Wrong IV length: must be 16 bytes long");
}

// checkKeySettings takes both settings as optional Base64 text. Each problem it finds is appended
// after the "game-server keys: " prefix, with the crypt key's problem first, and two problems are
// joined with a comma. Every failure has the Crypto kind.
TEST(KRCryptoHelper, ChecksTheKeySettingsWithoutShowingThem) {
    const std::string key16 = "MDEyMzQ1Njc4OWFiY2RlZg==";
    const std::string key15 = "c2hvcnQta2V5LTE1Ynl0";
    const std::string key24 = "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1u";
    const struct {
        std::optional<std::string> cryptKey;
        std::optional<std::string> authKey;
        const char* problem;  // nullptr: fit
    } cases[] = {
        {key16, key16, nullptr},
        {std::nullopt, key16, "game-server keys: communicationCryptKey is not set"},
        {key16, std::nullopt, "game-server keys: communicationAuthKey is not set"},
        {std::nullopt, std::nullopt,
         "game-server keys: communicationCryptKey is not set, communicationAuthKey is not set"},
        {"", key16, "game-server keys: communicationCryptKey is empty"},
        {key15, key16, "game-server keys: communicationCryptKey decodes to 15 bytes, not 16"},
        {key24, key16, "game-server keys: communicationCryptKey decodes to 24 bytes, not 16"},
        {key16, key15, "game-server keys: communicationAuthKey decodes to 15 bytes, not 16"},
    };
    for (const auto& c : cases) {
        const fw::Status status = KRCryptoHelper::checkKeySettings(c.cryptKey, c.authKey);
        if (!c.problem) {
            EXPECT_TRUE(status.isOk()) << status.message();
            continue;
        }
        ASSERT_FALSE(status.isOk());
        EXPECT_EQ(status.kind(), fw::ErrorKind::Crypto);
        EXPECT_EQ(status.message(), c.problem);
    }
    // checkKeys with no arguments checks the settings installed for the tests, which must be fit.
    EXPECT_TRUE(KRCryptoHelper::checkKeys().isOk()) << "the test keys are fit";
}

// 57 bytes encode to exactly 76 characters, one full MIME line. 58 bytes spill into a second line,
// so the chunked cases test the break on both sides of the limit.
TEST(Base64, EncodesLikeCoreutils) {
    for (const std::size_t size : {0, 1, 2, 3, 4, 57, 58, 100, 1000}) {
        const Bytes data = randomBytes(size);
        auto plain = runTool("base64 -w0", data);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(Base64::encodeBase64String(data), krtest::textOf(*plain)) << size;

        // MIME lines of 76 characters; coreutils ends lines with LF, not CRLF.
        auto lines = runTool("base64 -w76 | sed 's/$/\\r/'", data);
        ASSERT_TRUE(lines.has_value());
        EXPECT_EQ(krtest::textOf(Base64::encodeBase64Chunked(data)), krtest::textOf(*lines))
            << size;

        // basenc uses "-" and "_" instead of "+" and "/". tr strips the "=" padding, because the
        // URL-safe encoder writes none.
        auto urlSafe = runTool("basenc --base64url -w0 | tr -d =", data);
        ASSERT_TRUE(urlSafe.has_value());
        EXPECT_EQ(Base64::encodeBase64URLSafeString(data), krtest::textOf(*urlSafe)) << size;

        // One decoder reads all three forms: padded standard text, CRLF-broken lines, and unpadded
        // URL-safe text.
        EXPECT_EQ(Base64::decodeBase64(Base64::encodeBase64String(data)), data);
        EXPECT_EQ(Base64::decodeBase64(krtest::textOf(*lines)), data);
        EXPECT_EQ(Base64::decodeBase64(Base64::encodeBase64URLSafeString(data)), data);
    }
}

TEST(Base64, BreaksLinesAtTheChosenLength) {
    // With PEM_CHUNK_SIZE, 100 bytes give ceil(100/3) * 4 = 136 characters. These split into lines
    // of 64, 64 and 8, each followed by CRLF, so the total is 136 + 3 * 2 = 142. That is the size
    // getEncodedLength must also predict.
    auto pem = Base64::create(Base64::PEM_CHUNK_SIZE);
    ASSERT_TRUE(pem.isOk());
    const std::string text = pem->encodeToString(Bytes(100, 0xAB));
    EXPECT_EQ(text.size(), 136u + 2 * 3);
    EXPECT_EQ(text.substr(64, 2), "\r\n");
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(pem->getEncodedLength(100), static_cast<std::int64_t>(text.size()));

    auto odd = Base64::create(10, "|");  // rounded down to 8
    ASSERT_TRUE(odd.isOk());
    // The 12 input bytes give 16 characters, that is two lines of 8. Each line, including the
    // last, is followed by the "|" separator.
    EXPECT_EQ(odd->encodeToString(krtest::bytesOf("abcdefghijkl")), "YWJjZGVm|Z2hpamts|");
}

// The decoder never fails. It skips whitespace and characters outside both alphabets, accepts
// missing padding, drops a lone trailing character, and stops at the first "=". That is why
// "QUJD=QUJD" yields only the first group and "=QUJD" yields nothing. "P-_-" and "P+/+" decode
// alike.
TEST(Base64, DecodesLeniently) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"QUJD", "ABC"},      {"QU JD\r\n", "ABC"},   {"QUI=", "AB"},     {"QUI", "AB"},
        {"QQ", "A"},          {"Q", ""},              {"", ""},           {"QUJD=QUJD", "ABC"},
        {"=QUJD", ""},        {"Q*U#J!D", "ABC"},     {"P-_-", "?\xEF\xFE"}, {"P+/+", "?\xEF\xFE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(krtest::textOf(Base64::decodeBase64(std::string_view(c.text))), c.expected)
            << c.text;
    }
}

TEST(Base64, ReportsItsFailures) {
    // A line separator that contains a Base64 character, here "A", is refused when the codec is
    // created, because it would be read back as data.
    auto badSeparator = Base64::create(76, "A\r\n");
    ASSERT_FALSE(badSeparator.isOk());
    EXPECT_EQ(badSeparator.error(), "lineSeparator must not contain base64 characters: [A\r\n]");

    // 10 bytes need ceil(10/3) * 4 = 16 characters. A maximum of 15 is refused with both numbers
    // in the message, and a maximum of exactly 16 is accepted.
    auto tooBig = Base64::encodeBase64(Bytes(10, 1), false, false, 15);
    ASSERT_FALSE(tooBig.isOk());
    EXPECT_EQ(tooBig.error(),
              "Input array too big, the output array would be bigger (16) than the specified "
              "maximum size of 15");
    EXPECT_TRUE(Base64::encodeBase64(Bytes(10, 1), false, false, 16).isOk());

    // encodeObject accepts only byte vectors, while decodeObject also accepts a string. Any other
    // type, such as an int, comes back as an error rather than an exception.
    const Base64 codec;
    EXPECT_EQ(codec.encodeObject(42).error(), "Parameter supplied to Base-N encode is not a byte[]");
    EXPECT_EQ(codec.decodeObject(42).error(),
              "Parameter supplied to Base-N decode is not a byte[] or a String");
    EXPECT_EQ(krtest::textOf(*codec.encodeObject(krtest::bytesOf("ABC"))), "QUJD");
    EXPECT_EQ(krtest::textOf(*codec.decodeObject(std::string("QUJD"))), "ABC");

    EXPECT_EQ(Base64::encodeInteger(nullptr).error(), "encodeInteger called with null parameter");
    const std::uint64_t value = 0x010203;
    // The expected text is four characters, that is three bytes. So the leading zero bytes of the
    // 64-bit value are not encoded.
    EXPECT_EQ(krtest::textOf(*Base64::encodeInteger(&value)), "AQID");
}

}  // namespace
