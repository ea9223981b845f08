// Records as JSON, command texts, the incoming queue without a connection,
// the currency settings and the announcement holders.
#include <gtest/gtest.h>

#include "Announcement/ContentWrapper.h"
#include "BaseModel/BaseCurrencyModel.h"
#include "BaseModel/Communicator.h"
#include "ShellRequestModel/KeepAliveRequest.h"
#include "ShellResponseModel/BaseResponse.h"
#include "tests/gameserver/TestKeys.h"
#include "tests/support/LogCapture.h"
#include "util/CurrencyObjectHelper.h"
#include "util/DateTime.h"
#include "util/KRJSONConverter.h"
#include "util/Protocols.h"
#include "util/RecordCodecDefinition.h"
#include "util/Utf8.h"

// A module's own records, declared the way a module declares them.
struct LoginRequest : BaseRequest {
    std::optional<std::string> username;
    // The tests expect this date written only to the second: the 123 ms given in
    // ModuleRecordsWithDates do not appear in the JSON text.
    std::optional<DateTime> sentAt;
    // The expected texts put the base record's keys first and then these fields in the order
    // listed here, as in {"cmd":1,"username":...,"sentAt":...}.
    KR_RECORD_WITH_BASE(LoginRequest, BaseRequest, username, sentAt)
};
KR_GAMESERVER_RECORD(LoginRequest);

struct PlayerResponse : BaseResponse {
    // The initial 7 is what a read leaves when the text has no "level" key, which
    // ModuleRecordsWithDates checks.
    std::int32_t level = 7;
    DateTime lastSeen{};
    std::vector<std::string> tables;
    KR_RECORD_WITH_BASE(PlayerResponse, BaseResponse, level, lastSeen, tables)
};
KR_GAMESERVER_RECORD(PlayerResponse);

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono;

// The record type is taken from the argument with const and reference stripped, so one helper
// writes any record type through its codec.
std::string jsonOf(const auto& record) { return *recordCodec<std::decay_t<decltype(record)>>().write(&record); }

// Puts a text straight onto the client's incoming list, so the fetchPacketBody tests need no
// server or socket; the client's testObject lock is held while the list changes.
void queueText(Communicator& client, std::string text) {
    KRLIBNetPacket packet;
    packet.body = std::move(text);
    std::lock_guard lock(client.testObject);
    client.packetArrayList.push_back(std::move(packet));
}

// Only fields that hold a value become keys: a bare BaseRequest gives just "cmd", and the nested
// message leaves out its empty desc.
TEST(Records, RequestsLeaveOutAbsentFields) {
    BaseRequest keepAlive;
    keepAlive.cmd = Protocols::COMMAND_KEEPALIVE;
    EXPECT_EQ(jsonOf(keepAlive), R"({"cmd":90})");

    KeepAliveRequest derived;
    derived.cmd = 90;
    derived.actk = "token";
    EXPECT_EQ(jsonOf(derived), R"({"actk":"token","cmd":90})");

    BaseRequest full;
    full.actk = "t";
    full.cmd = 1;
    full.msg = BaseMessage{"title", std::nullopt, Protocols::MESSAGE_TYPE_ERROR};
    EXPECT_EQ(jsonOf(full), R"({"actk":"t","cmd":1,"msg":{"title":"title","mtype":0}})");
}

TEST(Records, ModuleRecordsWithDates) {
    LoginRequest login;
    login.cmd = Protocols::COMMAND_LOGIN;
    // The non-ASCII UTF-8 bytes are expected to pass through into the JSON text unescaped.
    login.username = "p\xC3\xA9pe";
    login.sentAt = DateTime(sys_days(2024y / February / 29) + 13h + 45min + 30s + 123ms);
    EXPECT_EQ(jsonOf(login),
              "{\"cmd\":1,\"username\":\"p\xC3\xA9pe\",\"sentAt\":\"2024-02-29T13:45:30\"}");

    // The first argument gives the record type and the initial values; the ".250Z" ending is
    // accepted on read but the expected value keeps only whole seconds.
    auto read = Communicator::parsePacketBody(
        PlayerResponse{}, R"({"cmd":3,"lastSeen":"2023-12-31T23:59:59.250Z","tables":["a","b"]})");
    ASSERT_TRUE(read.isOk()) << read.error();
    EXPECT_EQ(read->cmd, 3);
    EXPECT_EQ(read->level, 7) << "a missing key keeps the initial value";
    EXPECT_EQ(read->lastSeen, DateTime(sys_days(2023y / December / 31) + 23h + 59min + 59s));
    EXPECT_EQ(read->tables, (std::vector<std::string>{"a", "b"}));

    // A number is read as milliseconds since the epoch: 86400000 ms is 86400 s, one day, so
    // 1970-01-02 at midnight.
    auto millis = Communicator::parsePacketBody(PlayerResponse{}, R"({"lastSeen":86400000})");
    ASSERT_TRUE(millis.isOk());
    EXPECT_EQ(millis->lastSeen, DateTime(sys_days(1970y / January / 2)));
}

TEST(Records, DatesFollowThePattern) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"2024-02-29T00:00:00", true},  {"2023-02-29T00:00:00", false},
        {"2024-13-01T00:00:00", false}, {"2024-01-01T24:00:00", false},
        {"2024-01-01 00:00:00", false}, {"2024-01-01T00:00", false},
        {"2024-01-01T00:00:00+08:00", true},
    };
    // 2023 is not a leap year, month 13 and hour 24 are out of range, a space instead of T and a
    // missing seconds field are refused, while a trailing offset is accepted.
    for (const auto& c : cases) EXPECT_EQ(parseDateTime(c.text).has_value(), c.valid) << c.text;
    // A year below 1000 round-trips with its leading zero, written as four digits.
    const DateTime value = *parseDateTime("0999-03-04T05:06:07");
    EXPECT_EQ(formatDateTime(value), "0999-03-04T05:06:07");
}

TEST(ParsePacketBody, IgnoresExtraKeysAndKeepsInitialValues) {
    krtest::LogCapture log;
    const BaseResponse type;
    // Unknown keys at any depth are skipped without a log line; absent "sts" keeps
    // STATUS_RESULT_OK, and a message with only "desc" leaves "title" empty.
    auto response = Communicator::parsePacketBody(
        type, R"({"cmd":3,"extra":{"deep":[1,2]},"other":"x","msg":{"desc":"d","more":1}})");
    ASSERT_TRUE(response.isOk()) << response.error();
    EXPECT_EQ(response->cmd, 3);
    EXPECT_EQ(response->sts, Protocols::STATUS_RESULT_OK);
    ASSERT_TRUE(response->msg.has_value());
    EXPECT_EQ(response->msg->desc, "d");
    EXPECT_EQ(response->msg->title, std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ParsePacketBody, ReportsTextsThatDoNotFit) {
    // Each text fails differently: not JSON, a string for an integer, a fraction for an integer, a
    // top-level array, trailing text, a number out of range, a NUL after the object (10 bytes with
    // it), and two objects joined by a NUL (19 bytes).
    const std::string texts[] = {"not json",
                                 R"({"cmd":"three"})",
                                 R"({"sts":1.5})",
                                 R"([1,2])",
                                 R"({"cmd":1} trailing)",
                                 R"({"sts":1e999})",
                                 std::string("{\"cmd\":1}\0", 10),
                                 std::string("{\"cmd\":1}\0{\"cmd\":2}", 19)};
    for (const std::string& text : texts) {
        krtest::LogCapture log;
        auto response = Communicator::parsePacketBody(BaseResponse{}, text);
        EXPECT_FALSE(response.isOk()) << text;
        ASSERT_EQ(log.messages("Communicator").size(), 1u) << text;
        // The failing text must not reach the log, since a body may carry tokens.
        EXPECT_EQ(log.lines()[0].find(text), std::string::npos) << "the text is not logged";
    }
}

TEST(KRJSONConverter, FormatsCommandTexts) {
    const struct {
        std::string body;
        // Results are "<command> <body>" with the body copied unchanged.
        const char* expected;  // nullptr: fails
    } cases[] = {
        {R"({"cmd":5})", R"(5 {"cmd":5})"},
        {"{\"cmd\":5}\n", "5 {\"cmd\":5}\n"},
        {R"({"cmd":5,"s":"a\u0000"})", R"(5 {"cmd":5,"s":"a\u0000"})"},
        {std::string("{\"cmd\":5}\0", 10), nullptr},
        {std::string("{\"cmd\":5}\0\0\0", 12), nullptr},
        {std::string("{\"cmd\":5,\"s\":\"a\0\"}", 18), nullptr},
        {R"({ "a" : [1], "cmd" : 3 })", R"(3 { "a" : [1], "cmd" : 3 })"},
        {R"({"cmd":-2})", R"(-2 {"cmd":-2})"},
        {R"({"cmd":3.9})", R"(3 {"cmd":3.9})"},
        {R"({"cmd":"12"})", R"(12 {"cmd":"12"})"},
        {R"({"cmd":2147483647})", R"(2147483647 {"cmd":2147483647})"},
        {R"({"a":1})", nullptr},
        {R"([{"cmd":1}])", nullptr},
        {R"({"cmd":true})", nullptr},
        {R"({"cmd":null})", nullptr},
        {R"({"cmd":"x"})", nullptr},
        {R"({"cmd":2147483648})", nullptr},
        {R"({"cmd":1e20})", nullptr},
        {R"({"cmd":1,"a":{"cmd":9},"cmd":2})", R"(2 {"cmd":1,"a":{"cmd":9},"cmd":2})"},
        {R"({"a":{"cmd":1}})", nullptr},
        {R"({"cmd":{"n":1}})", nullptr},
        {R"({"cmd":"+-5"})", nullptr},
        {R"({"cmd":1e999})", nullptr},
        {"888e8887&", nullptr},
        {"secret-token-text", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto text = KRJSONConverter::formatToString(c.body);
        if (c.expected) {
            ASSERT_TRUE(text.isOk()) << c.body << ": " << text.error();
            EXPECT_EQ(*text, c.expected);
        } else {
            ASSERT_FALSE(text.isOk()) << c.body;
            // No error text may echo the input, which the "secret-token-text" case would show.
            EXPECT_EQ(text.error().find("secret"), std::string::npos) << text.error();
        }
    }
}

TEST(DecodeUtf8, ReplacesEachIllFormedSubsequence) {
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain \xF0\x9F\x8E\xB2 \xE2\x82\xAC", "plain \xF0\x9F\x8E\xB2 \xE2\x82\xAC"},
        {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xE2\x82", R},
        {"\xE2\x82" "A", R + "A"},
        {"\xED\xA0\x80", R + R + R},
        {"\xC0\xAF", R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
    };
    // Each bad stretch becomes R: a cut-off sequence such as "\xE2\x82" counts once, while the
    // last three rows expect one R per byte; NUL bytes pass through untouched.
    for (const auto& c : cases) EXPECT_EQ(decodeUtf8(krtest::bytesOf(c.bytes)), c.text);
}

TEST(KRJSONConverter, WritesUtf8BytesAndLogsOnlyTheirCount) {
    krtest::LogCapture log;
    // A null buffer gives 0 and logs nothing.
    EXPECT_EQ(KRJSONConverter::serializeToJson_Send("abc", nullptr), 0);
    EXPECT_TRUE(log.lines().empty());

    const std::string text = "{\"n\":\"\xE2\x82\xAC\"}";  // 9 characters, 11 bytes
    Bytes buffer(4, 0xEE);
    // The 4-byte buffer grows to hold all 11 bytes, and the count returned and logged is bytes,
    // not characters.
    EXPECT_EQ(KRJSONConverter::serializeToJson_Send(text, &buffer), 11);
    EXPECT_EQ(krtest::textOf(buffer), text);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"SEND_JSON: 11"});

    Bytes longer(12, 0xEE);
    // A buffer already larger than the text is written from the front and not shrunk: byte 2 still
    // holds 0xEE.
    EXPECT_EQ(KRJSONConverter::serializeToJson_Send("{}", &longer), 2);
    EXPECT_EQ(longer[0], '{');
    EXPECT_EQ(longer[2], 0xEE);
}

TEST(FetchPacketBody, SplitsTheCommandFromItsBody) {
    const struct {
        const char* text;
        std::int32_t command;
        const char* body;
        const char* recvJson;
    } cases[] = {
        {"12", 12, "", "12 0"},
        {"3 {\"cmd\":3}  ", 3, "{\"cmd\":3}", "3 9"},
        {"-7 {}", -7, "{}", "-7 2"},
        {"+4 x y", 4, "x y", "4 3"},
        {"5 {\"n\":\"\xE2\x82\xAC\"}", 5, "{\"n\":\"\xE2\x82\xAC\"}", "5 9"},
        {"1 {}\n\t ", 1, "{}\n\t", "1 4"},
        {"6 {\"cmd\":6}\n", 6, "{\"cmd\":6}\n", "6 10"},
    };
    // The text is split at its first space into a signed command (a leading '+' allowed) and the
    // body; trailing spaces are cut but newlines and tabs kept, and a text with no space gives an
    // empty body.
    Communicator client;
    for (const auto& c : cases) {
        krtest::LogCapture log;
        queueText(client, c.text);
        auto info = client.fetchPacketBody();
        ASSERT_TRUE(info.isOk() && info->has_value()) << c.text;
        EXPECT_EQ((*info)->command, c.command);
        EXPECT_EQ((*info)->packetBody, c.body);
        // RECV_JSON logs the command and the body's length in characters: the euro body is 9
        // characters though 11 bytes, and "{}\n\t" is 4.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string("RECV_JSON: ") + c.recvJson,
                                                         "PACKET_RECV: "}));
    }
    // Each fetch removes the packet it returned.
    EXPECT_TRUE(client.packetArrayList.empty());
}

TEST(FetchPacketBody, EmptyQueueGivesNothingAndLogsNothing) {
    krtest::LogCapture log;
    Communicator client;
    auto info = client.fetchPacketBody();
    ASSERT_TRUE(info.isOk());
    // An empty queue is not an error: the result is ok and holds nothing.
    EXPECT_FALSE(info->has_value());
    EXPECT_TRUE(log.lines().empty());
}

TEST(FetchPacketBody, ReportsAndDropsATextWithoutACommandNumber) {
    // Refused: no leading number, empty text, a leading space, digits followed by a letter, a lone
    // sign, and values above 2147483647.
    const char* texts[] = {R"({"a":1})", "", " 5 {}", "5x {}", "- {}", "2147483648 {}",
                           "99999999999999999999 {}"};
    Communicator client;
    for (const char* text : texts) {
        queueText(client, text);
        queueText(client, "8 {\"cmd\":8}");
        // The bad text is reported and dropped, so the next fetch returns the good packet queued
        // behind it.
        auto failed = client.fetchPacketBody();
        EXPECT_FALSE(failed.isOk()) << text;
        auto next = client.fetchPacketBody();
        ASSERT_TRUE(next.isOk() && next->has_value()) << text;
        EXPECT_EQ((*next)->command, 8);
    }
    // The lowest int32 value is still accepted, so only the upper bound is exceeded by
    // "2147483648".
    queueText(client, "-2147483648 {}");
    auto lowest = client.fetchPacketBody();
    ASSERT_TRUE(lowest.isOk() && lowest->has_value());
    EXPECT_EQ((*lowest)->command, INT32_MIN);
}

TEST(SerializerSend, QueuesOneFramePerRequest) {
    krtest::LogCapture log;
    Communicator client;
    BaseRequest request;
    request.cmd = 90;
    ASSERT_TRUE(client.serializerSend(request).isOk());
    ASSERT_EQ(client.outputByteArrayToSend.size(), 1u);
    // The header length 10 is the byte count of {"cmd":90}, and the frame queued is that header
    // followed by the body.
    EXPECT_EQ(client.outputHeaderByteArray, Communicator::generateHeader(10, false));
    EXPECT_EQ(krtest::textOf(client.outputBodyByteArray), R"({"cmd":90})");
    Bytes frame = client.outputHeaderByteArray;
    frame.insert(frame.end(), client.outputBodyByteArray.begin(), client.outputBodyByteArray.end());
    EXPECT_EQ(client.outputByteArrayToSend.front(), frame);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"SEND_JSON: 10"});
}

TEST(SerializerSend, LengthCountsUtf8Bytes) {
    Communicator client;
    BaseRequest request;
    // The header length must count the six bytes of these two characters, not two.
    request.actk = "\xE2\x82\xAC\xE2\x82\xAC";  // two characters, six bytes
    ASSERT_TRUE(client.serializerSend(request).isOk());
    const std::string expected = "{\"actk\":\"\xE2\x82\xAC\xE2\x82\xAC\",\"cmd\":0}";
    EXPECT_EQ(krtest::textOf(client.outputBodyByteArray), expected);
    EXPECT_EQ(client.outputHeaderByteArray,
              Communicator::generateHeader(static_cast<std::int32_t>(expected.size())));
}

TEST(SerializerSend, EncryptsWhileTheFlagIsSet) {
    Communicator client;
    client.isEncrypted = true;
    BaseRequest request;
    request.actk = "";
    request.cmd = 90;
    const std::string text = R"({"actk":"","cmd":90})";
    ASSERT_EQ(text.size(), 20u);
    ASSERT_TRUE(client.serializerSend(request).isOk());
    // The 20 bytes of text become a 32-byte body, the next multiple of 16 above 20, and the header
    // carries the body's length with the encrypted flag set.
    EXPECT_EQ(client.outputHeaderByteArray, Communicator::generateHeader(32, true));
    ASSERT_EQ(client.outputBodyByteArray.size(), 32u);
    EXPECT_EQ(krtest::textOf(krtest::decryptWithTestKeys(client.outputBodyByteArray)), text);
}

TEST(SerializerSend, QueuesNothingWhenTheTextCannotBeMade) {
    krtest::LogCapture log;
    Communicator client;
    BaseRequest good;
    good.cmd = 1;
    ASSERT_TRUE(client.serializerSend(good).isOk());
    const Bytes lastHeader = client.outputHeaderByteArray;
    BaseRequest bad;
    bad.actk = "\xFF\xFE not UTF-8";
    // A text that is not UTF-8 fails before anything is queued: the queue keeps one frame and the
    // last header stays as it was.
    EXPECT_FALSE(client.serializerSend(bad).isOk());
    EXPECT_EQ(client.outputByteArrayToSend.size(), 1u);
    EXPECT_EQ(client.outputHeaderByteArray, lastHeader);
    EXPECT_EQ(log.messages("Communicator").size(), 1u);
}

TEST(CurrencyObjectHelper, ReadsTheStoredSettings) {
    krtest::LogCapture log;
    // The model is static, so each test resets it before and after use.
    CurrencyObjectHelper::gameCurrencyModel.reset();
    EXPECT_EQ(CurrencyObjectHelper::getGameCurrencyModel<BaseCurrencyModel>().has_value(), false);
    EXPECT_TRUE(log.lines().empty());

    CurrencyObjectHelper::setGameCurrencyModel("");
    EXPECT_FALSE(CurrencyObjectHelper::getGameCurrencyModel<BaseCurrencyModel>().has_value());

    CurrencyObjectHelper::setGameCurrencyModel(R"({"currid":2})");
    auto model = CurrencyObjectHelper::getGameCurrencyModel<BaseCurrencyModel>();
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->currid, 2);
    EXPECT_EQ(model->currcode, std::nullopt);
    EXPECT_EQ(model->currsym, std::nullopt);
    EXPECT_EQ(model->groundval, 0.0);
    EXPECT_EQ(model->jppktintval, 0.0);
    EXPECT_EQ(model->jprunps, 0.0);
    // Only the length of the stored text is logged, never its content: {"currid":2} is 12
    // characters.
    EXPECT_EQ(log.messages("gameCurrencyModel").back(), "12 characters");

    // A new setting replaces the old one: currid is not carried over from the previous text.
    CurrencyObjectHelper::setGameCurrencyModel(R"({"currcode":"USD","groundval":0.01})");
    model = CurrencyObjectHelper::getGameCurrencyModel<BaseCurrencyModel>();
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->currcode, "USD");
    EXPECT_EQ(model->groundval, 0.01);

    // A value of the wrong type gives no model and one CurrencyObjectHelper log line.
    CurrencyObjectHelper::setGameCurrencyModel(R"({"currid":"two"})");
    EXPECT_FALSE(CurrencyObjectHelper::getGameCurrencyModel<BaseCurrencyModel>().has_value());
    EXPECT_EQ(log.messages("CurrencyObjectHelper").size(), 1u);
    CurrencyObjectHelper::gameCurrencyModel.reset();
}

TEST(Communicator, StartsIdle) {
    // The connection state is static; setting it to failed first shows that a new client resets it
    // to connecting.
    Communicator::isConnectedState = Communicator::STATE_IS_FAILED;
    Communicator client;
    EXPECT_EQ(client.checkIsConnnectedFlag(), Communicator::STATE_IS_CONNECTING);
    EXPECT_TRUE(client.running);
    EXPECT_EQ(client.isConnect, 0);
    EXPECT_FALSE(client.getConnected());
    EXPECT_FALSE(client.isEncrypted);
    EXPECT_FALSE(client.isReceiveThreadAlive());
    EXPECT_FALSE(client.isSendThreadAlive());
    // Disconnecting with nothing open must not fail.
    client.disconnectServer();  // nothing to close
    client.setAuthResponseInfoReq("kept for the modules");
    EXPECT_EQ(client.authResponseInfoReq, "kept for the modules");
}

// The announcement content is static, shared by every ContentWrapper, so the test resets it at the
// end.
TEST(ContentWrapper, OnlyTheConstructorWithContentStoresIt) {
    AnnouncementContent content;
    content.annoObj.emplace_back(7, 2, "FISH", "Fish Hunter", nullptr);
    ContentWrapper stored(content);
    ASSERT_EQ(ContentWrapper::annoContent.annoObj.size(), 1u);
    EXPECT_EQ(ContentWrapper::annoContent.annoObj[0].gameCode, "FISH");
    // A default-constructed wrapper leaves the stored content as it was.
    ContentWrapper unchanged;
    EXPECT_EQ(ContentWrapper::annoContent.annoObj.size(), 1u);
    ContentWrapper::annoContent = AnnouncementContent();
}

}  // namespace
