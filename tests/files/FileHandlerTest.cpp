/*
 * Checks FileHandler's URL helpers and its decision whether the server's file list replaces the
 * stored one. Generate appends "?" and either a number from 1 to 9999 or a given query, and
 * GetQueryStringUrl wraps such a URL in a bare GET request. Compare is run against a table of
 * stored and server list contents, each row giving the expected answer and at most one of three
 * log tags that must appear while the others stay silent.
 */
#include "util/FileHandler.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

// The whole URL must match, and the captured number may have no leading zero and at most four
// digits. So 0, 007 and 10000 already fail the regex before the range checks run.
TEST(FileHandler, GenerateAppendsANumberFrom1To9999) {
    const std::regex form(R"(https://h/x\?([1-9][0-9]{0,3}))");
    std::set<int> seen;
    for (int i = 0; i < 5000; ++i) {
        std::string url = FileHandler::Generate("https://h/x");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(url, match, form)) << url;
        int n = std::stoi(match[1]);
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 9999);
        seen.insert(n);
    }
    // Fresh numbers: 5000 draws from 9999 values hit thousands of them.
    EXPECT_GT(seen.size(), 2000u);
}

TEST(FileHandler, GenerateWithQueryJoinsWithAQuestionMark) {
    EXPECT_EQ(FileHandler::Generate("https://h/a%20b.png", "q=7&x"), "https://h/a%20b.png?q=7&x");
    // An empty query still leaves the question mark, so the result is never the bare URL.
    EXPECT_EQ(FileHandler::Generate("https://h/a", ""), "https://h/a?");
}

TEST(FileHandler, QueryStringRequestIsAPlainGet) {
    fw::HttpRequest request = FileHandler::GetQueryStringUrl("https://h/qs");
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(std::regex_match(request.url, std::regex(R"(https://h/qs\?[1-9][0-9]{0,3})")))
        << request.url;
    // 30000 ms, that is a 30 second timeout.
    EXPECT_EQ(request.timeoutMs, 30000);
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.content.empty());
}

// apply is Compare's expected answer, true when the server list should be used. The rows show an
// absent, unreadable or non-integer date counting as 0 and ties applying. For example,
// StoredWithoutDate against server 0 gives true, but against -1 gives false. Text dates are read
// as numbers ("0200" is 200, below 300), and values past 32 bits still compare correctly. A
// missing or non-JSON file on either side logs "Date Compare" and applies.
struct DateCase {
    const char* name;
    const char* local;   // nullptr: no such file
    const char* server;  // nullptr: no such file
    bool apply;
    const char* loggedTag;  // the one diagnostic expected, or nullptr
};

class DateTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateTest, DecidesWhetherTheServerListApplies) {
    const DateCase& c = GetParam();
    // Each case gets its own temporary folder, with the stored list and the server's ".tmp" list
    // side by side under configs/.
    krtest::TempDir dir;
    std::string local = (dir / "configs/shell_file.json").string();
    std::string server = (dir / "configs/shell_file.json.tmp").string();
    // A null pointer leaves that file absent, which is how the ListMissing rows are made.
    if (c.local) krtest::writeFile(local, c.local);
    if (c.server) krtest::writeFile(server, c.server);

    // The capture starts just before Compare, so only messages from that call are counted.
    krtest::LogCapture log;
    EXPECT_EQ(FileHandler::Compare(local, server), c.apply);

    // Each tag must be logged exactly when it is the row's loggedTag. For example,
    // ServerWithoutDate expects "Server Date" and neither of the other two.
    std::vector<std::string> tags = {"Date Compare", "local Date", "Server Date"};
    for (const std::string& tag : tags) {
        bool expected = c.loggedTag != nullptr && tag == c.loggedTag;
        EXPECT_EQ(!log.messages(tag).empty(), expected) << tag;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileHandler, DateTest,
    testing::Values(
        DateCase{"StoredOlder", R"({"date":100,"files":[]})", R"({"date":200,"files":[]})", true,
                 nullptr},
        DateCase{"StoredNewer", R"({"date":200,"files":[]})", R"({"date":100,"files":[]})", false,
                 nullptr},
        DateCase{"SameDate", R"({"date":150})", R"({"date":150})", true, nullptr},
        DateCase{"TextNumbers", R"({"date":"300"})", R"({"date":"0200"})", false, nullptr},
        DateCase{"TextAgainstNumber", R"({"date":"99"})", R"({"date":100})", true, nullptr},
        DateCase{"BeyondThirtyTwoBits", R"({"date":20240101120000})", R"({"date":20240101115959})",
                 false, nullptr},
        DateCase{"NegativeText", R"({"date":"-5"})", R"({"files":[]})", true, "Server Date"},
        DateCase{"StoredWithoutDate", R"({"files":[]})", R"({"date":0})", true, "local Date"},
        DateCase{"StoredWithoutDateAgainstNegative", R"({"files":[]})", R"({"date":-1})", false,
                 "local Date"},
        DateCase{"ServerWithoutDate", R"({"date":5})", R"({"files":[]})", false, "Server Date"},
        DateCase{"StoredDateNotDigits", R"({"date":"12a"})", R"({"date":1})", true, "local Date"},
        DateCase{"StoredDateBlank", R"({"date":" 7"})", R"({"date":1})", true, "local Date"},
        DateCase{"StoredDateFraction", R"({"date":300.5})", R"({"date":1})", true, "local Date"},
        DateCase{"StoredDateBoolean", R"({"date":true})", R"({"date":1})", true, "local Date"},
        DateCase{"ServerDateOverflows", R"({"date":5})", R"({"date":"99999999999999999999"})",
                 false, "Server Date"},
        DateCase{"StoredListIsAnArray", R"([1,2])", R"({"date":1})", true, "local Date"},
        DateCase{"StoredListMissing", nullptr, R"({"date":1})", true, "Date Compare"},
        DateCase{"ServerListMissing", R"({"date":500})", nullptr, true, "Date Compare"},
        DateCase{"StoredListNotJson", "{\"date\":500", R"({"date":1})", true, "Date Compare"},
        DateCase{"ServerListNotJson", R"({"date":500})", "<html>", true, "Date Compare"}),
    [](const testing::TestParamInfo<DateCase>& param) { return std::string(param.param.name); });

}  // namespace
