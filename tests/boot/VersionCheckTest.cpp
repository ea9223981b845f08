// The first half of the boot: configuration, version check, the platforms'
// update paths and the query text, against nginx over HTTPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "boot/BasedConfigLoader.h"
#include "tests/boot/BootFixture.h"
#include "tests/support/FaultServer.h"
#include "tests/support/Process.h"

namespace boottest {
namespace {

using fw::ApplicationType;

long countStarting(const krtest::LogCapture& log, const std::string& tag,
                   const std::string& prefix) {
    const auto lines = log.messages(tag);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// `text` as a regular expression that matches only itself.
std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

class VersionCheckTest : public BootTest {
protected:
    // Runs frames until WAIT_VER has seen the version check's answer: the
    // answer may land just before a frame, which then acts on it at once, or
    // between frames, and the next frame acts on it.
    void answerFrame() {
        ASSERT_TRUE(runUntilBeforeFrame([&] {
            const bool answered =
                screen().configloader && screen().configloader->getStatusCode() == 200;
            return answered || (screen().configloader && status() != ShellStatus::WAIT_VER);
        }));
        if (status() == ShellStatus::WAIT_VER) frame();
    }
};

struct AnswerCase {
    const char* name;
    ApplicationType type;
    const char* body;
    ShellStatus after;
    // The message shown in that frame, if any.
    const char* message = nullptr;
};

class VersionAnswerTest : public VersionCheckTest,
                          public testing::WithParamInterface<AnswerCase> {};

TEST_P(VersionAnswerTest, DecidesInTheFrameThatSeesTheAnswer) {
    const AnswerCase& c = GetParam();
    serveVersion(c.body);
    startApp(c.type);
    answerFrame();
    EXPECT_EQ(status(), c.after);
    if (c.message != nullptr) {
        EXPECT_EQ(message(), c.message);
    } else {
        EXPECT_FALSE(message().has_value());
    }
    if (c.after == ShellStatus::NEW) {
        EXPECT_FALSE(ScreenClass::Version.has_value());
    } else {
        EXPECT_EQ(ScreenClass::Version, "2.4.6");
        EXPECT_TRUE(log_->contains("<><><><>: Version: 2.4.6 == configloader: " +
                                   std::string(c.body)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VersionAnswerTest,
    testing::Values(
        AnswerCase{"iOSCurrent", ApplicationType::iOS, "2.4.6", ShellStatus::LOAD_CONFIG},
        AnswerCase{"DesktopCurrent", ApplicationType::Desktop, "2.4.6", ShellStatus::LOAD_CONFIG},
        AnswerCase{"iOSLineBreak", ApplicationType::iOS, "2.4.6\n", ShellStatus::GET_IOS},
        // A desktop launcher cannot update itself: it says so at once.
        AnswerCase{"DesktopLineBreak", ApplicationType::Desktop, "2.4.6\n", ShellStatus::WAIT_DESK,
                   "Outdated game. Please update"},
        AnswerCase{"OtherCase", ApplicationType::iOS, "2.4.6-RC", ShellStatus::GET_IOS},
        AnswerCase{"Blank", ApplicationType::iOS, "   ", ShellStatus::NEW},
        AnswerCase{"Empty", ApplicationType::Desktop, "", ShellStatus::NEW}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(VersionCheckTest, SendsTheVersionRequestWithItsQueryAndAgent) {
    serveVersion("2.4.6");
    startApp(ApplicationType::iOS);
    // The request goes out as the screen is shown, before the first frame.
    EXPECT_EQ(status(), ShellStatus::WAIT_VER);
    EXPECT_TRUE(log_->contains("NEW: Start"));
    EXPECT_TRUE(log_->contains("<><><><><>: url: " + url("version.txt")));
    ASSERT_TRUE(runUntilStatus(ShellStatus::LOAD_CONFIG));
    EXPECT_TRUE(log_->contains("BasedConfigLoader: Success 2.4.6"));
    const std::string access = accessLogWith("version.txt?name=orbita_ios HTTP");
    EXPECT_NE(access.find("version.txt?name=orbita_ios HTTP"), std::string::npos) << access;
}

// The answer moves the boot on as it arrives, between frames: the query
// text is asked for without a frame having run.
TEST_F(VersionCheckTest, CurrentVersionAsksForTheQueryTextWithoutWaitingForAFrame) {
    serveVersion("2.4.6");
    startApp(ApplicationType::Desktop);
    ASSERT_EQ(status(), ShellStatus::WAIT_VER);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status() < ShellStatus::LOAD_CONFIG && std::chrono::steady_clock::now() < deadline) {
        app_->runPostedTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(status(), ShellStatus::LOAD_CONFIG);
    EXPECT_TRUE(log_->contains("<><><><>: Version: 2.4.6 == configloader: 2.4.6"));
}

// A blank answer is asked again without a message, but with a growing pause
// in between: 250, 500, 1000 ms ... (each drawn from its upper half), so in
// 2.5 s a server sees at most 5 checks instead of one per frame.
TEST_F(VersionCheckTest, BlankAnswerSendsANewCheckWithoutAMessageAfterABackOff) {
    serveVersion("   ");
    startApp(ApplicationType::Desktop);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(2500);
    }));
    const long checks = countStarting(*log_, "<><><><><>", "url: ");
    EXPECT_GE(checks, 3);
    EXPECT_LE(checks, 5);
    EXPECT_FALSE(message().has_value());
    EXPECT_LE(status(), ShellStatus::WAIT_VER);
}

TEST_F(VersionCheckTest, IosOutdatedShowsTheAlertOnce) {
    serveVersion("2.4.5");
    startApp(ApplicationType::iOS);
    ASSERT_TRUE(runUntilStatus(ShellStatus::GET_IOS));
    for (int i = 0; i < 100; ++i) frame();
    EXPECT_EQ(host_.updates, 1);
    EXPECT_EQ(status(), ShellStatus::GET_IOS);
    EXPECT_FALSE(message().has_value());
}

TEST_F(VersionCheckTest, DesktopOutdatedAsksEveryFrameAndOkChecksAgain) {
    serveVersion("9.9.9");
    startApp(ApplicationType::Desktop);
    ASSERT_TRUE(runUntilStatus(ShellStatus::WAIT_DESK));
    const long before = log_->count("Message", "Outdated game. Please update");
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(log_->count("Message", "Outdated game. Please update"), before + 5);
    EXPECT_EQ(message(), "Outdated game. Please update");

    screen().confirmMessage();
    EXPECT_EQ(status(), ShellStatus::NEW);
    EXPECT_FALSE(message().has_value());
    ASSERT_TRUE(runUntil([&] { return message() == "Outdated game. Please update"; }));
    EXPECT_EQ(countStarting(*log_, "<><><><><>", "url: "), 2);
    EXPECT_EQ(host_.updates, 0);
}

TEST_F(VersionCheckTest, OtherPlatformWaitsForTheHostsUpdate) {
    host_.apkVersion = "1.0.0";
    serveVersion("1.0.1");
    startApp(ApplicationType::Android);
    ASSERT_TRUE(runUntilStatus(ShellStatus::WAIT_APK));
    EXPECT_EQ(ScreenClass::Version, "1.0.0");
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(status(), ShellStatus::WAIT_APK);
    EXPECT_EQ(host_.updates, 1);

    host_.finished = true;
    frame();
    // The query request goes out in the same frame.
    EXPECT_EQ(status(), ShellStatus::LOAD_CONFIG);
    EXPECT_FALSE(screen().sendConfRequest);
    EXPECT_TRUE(log_->contains("getConfig() remote") ||
                runUntil([&] { return log_->contains("Config.json: Loaded"); }));
}

TEST_F(VersionCheckTest, OtherPlatformWithoutAnInstalledVersionIsAnError) {
    serveVersion("1.0.1");
    startApp(ApplicationType::Android);
    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    EXPECT_EQ(message(), "Error");
    EXPECT_EQ(status(), ShellStatus::RETRY);
}

TEST_F(VersionCheckTest, ErrorStatusShowsTheFailureWhileWaiting) {
    serve("qs.txt", "qs-1");
    writeConfig(url("no-such-version.txt"), url("qs.txt"));
    startApp(ApplicationType::iOS);
    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    EXPECT_EQ(message(), "Version checking failed.");
    EXPECT_EQ(status(), ShellStatus::WAIT_VER);
    EXPECT_TRUE(log_->contains("BasedConfigLoader: Error ocurred. StatusCode: 404"));
    EXPECT_TRUE(log_->contains("Message: Version checking failed."));
    screenshot("version-check-failed");

    // OK hides the message and checks again.
    tap(400.0f, 176.0f);
    EXPECT_FALSE(message().has_value());
    EXPECT_EQ(status(), ShellStatus::NEW);
    frame();
    EXPECT_EQ(status(), ShellStatus::WAIT_VER);
}

TEST_F(VersionCheckTest, SilentServerFailsAfterTheTimeOut) {
    EXPECT_EQ(ScreenClass::CONNECTION_TIMEOUT, 10000);
    ScreenClass::setConnectionTimeoutForTesting(300);
    krtest::FaultServer silent(krtest::FaultServer::silent());
    serve("qs.txt", "qs-1");
    writeConfig(silent.url("version"), url("qs.txt"));
    startApp(ApplicationType::Desktop);
    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    EXPECT_EQ(message(), "Version checking failed.");
    EXPECT_EQ(status(), ShellStatus::WAIT_VER);
    EXPECT_EQ(screen().configloader->getStatusCode(), 0);
    silent.stop();
}

TEST_F(VersionCheckTest, ConfigWithAnUnknownMemberIsAnError) {
    serve("version.txt", "2.4.6");
    writeConfig(url("version.txt"), url("qs.txt"), std::nullopt, "serverName");
    startApp(ApplicationType::iOS);
    frame();
    EXPECT_EQ(message(), "Error");
    EXPECT_EQ(status(), ShellStatus::NEW);
    EXPECT_EQ(screen().configloader, nullptr);
}

TEST_F(VersionCheckTest, MissingConfigIsAnError) {
    startApp(ApplicationType::iOS);
    frame();
    EXPECT_EQ(message(), "Error");
    EXPECT_EQ(status(), ShellStatus::NEW);
}

// --- The query text ---------------------------------------------------------

struct QueryCase {
    const char* name;
    // Where the query text comes from: a file served with "fresh", a 500,
    // or a port where nothing listens.
    enum { Served, Status500, Refused } source;
    // The text from an earlier pass, if any.
    std::optional<std::string> earlier;
    std::optional<std::string> expected;
    // What the module file's URL carries after "?".
    const char* fileQuery;
};

class QueryStringTest : public VersionCheckTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(QueryStringTest, ListDownloadStartsWhateverTheAnswer) {
    const QueryCase& c = GetParam();
    serve("version.txt", "2.4.6");
    serve("query.txt", "fresh");
    serveShellFiles("ishell/", {{"a.txt", "alpha"}});
    std::string queryUrl = url("query.txt");
    if (c.source == QueryCase::Status500) queryUrl = server().url("fail500/query");
    if (c.source == QueryCase::Refused) {
        queryUrl = "http://127.0.0.1:" + std::to_string(krtest::freeLoopbackPort()) + "/q";
    }
    writeConfig(url("version.txt"), queryUrl);
    startApp(ApplicationType::iOS);
    screen().randomQueryString = c.earlier;

    ASSERT_TRUE(runUntilStatus(ShellStatus::EXIT));
    EXPECT_EQ(screen().randomQueryString, c.expected);
    const std::regex fileRequest(escaped(urlPath("pkg/ishell/ORBITA/a.txt?")) + c.fileQuery +
                                 " HTTP");
    const std::string access =
        accessLogWhen([&](const std::string& log) { return std::regex_search(log, fileRequest); });
    EXPECT_TRUE(std::regex_search(access, fileRequest)) << access;
    EXPECT_EQ(log_->count("Config.json", "Loaded"), 1);
    EXPECT_TRUE(log_->contains("<><><><>: getConfig() remote: " + url("pkg/") +
                               "ishell/ORBITA/configs/shell_file.json"));
    EXPECT_TRUE(log_->contains("<><><><>: getConfig() local: " + ScreenClass::shellTmpDir));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QueryStringTest,
    testing::Values(QueryCase{"Ok", QueryCase::Served, "old", "fresh", "fresh"},
                    QueryCase{"Status500", QueryCase::Status500, "old", "old", "old"},
                    QueryCase{"Refused", QueryCase::Refused, "old", "old", "old"},
                    // Never any text: a fresh random number, as for the list.
                    QueryCase{"NeverAnyText", QueryCase::Status500, std::nullopt, std::nullopt,
                              "[1-9][0-9]{0,3}"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(VersionCheckTest, GetConfigDeletesAStaleServerList) {
    serveVersion("2.4.6");  // no server list is served: the download fails
    startApp(ApplicationType::iOS);
    krtest::writeFile(ScreenClass::shellTmpDir, "{\"files\": []}");
    ASSERT_TRUE(runUntil([&] { return log_->count("Config.json", "Loaded") == 1; }));
    EXPECT_FALSE(std::filesystem::exists(ScreenClass::shellTmpDir));
    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    EXPECT_EQ(message(), "Version checking failed.");
    EXPECT_EQ(status(), ShellStatus::LOAD_CONFIG);
    EXPECT_FALSE(std::filesystem::exists(ScreenClass::shellTmpDir));
}

// A query-string answer that is held back until the test lets it go, so that
// it arrives after the boot has restarted.
TEST_F(VersionCheckTest, LateAnswerOfAnEarlierPassIsIgnored) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> requests{0};
    krtest::FaultServer queries([&](krtest::FaultServer& self, int socket, const std::string&) {
        const bool first = ++requests == 1;
        if (first) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(20),
                              [&] { return release || self.stopping(); });
        }
        const std::string body = first ? "late" : "fresh";
        krtest::FaultServer::sendAll(socket, krtest::FaultServer::okHeaders(body.size()) + body);
    });
    serve("version.txt", "2.4.6");
    serveShellFiles("ishell/", {{"a.txt", "alpha"}});
    writeConfig(url("version.txt"), queries.url("query"));
    startApp(ApplicationType::iOS);

    ASSERT_TRUE(runUntil([&] { return requests.load() == 1; }));
    // The next pass asks another host name: the client would hold a second
    // request to the same server until the first has its answer.
    writeConfig(url("version.txt"),
                "http://localhost:" + std::to_string(queries.port()) + "/query");
    app_->pause();
    app_->resume();
    EXPECT_EQ(status(), ShellStatus::NEW);
    ASSERT_TRUE(runUntil([&] { return status() > ShellStatus::GET_DOWNLOAD_LIST; }));
    EXPECT_EQ(screen().randomQueryString, "fresh");

    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(
        runUntil([&] { return log_->count("QueryStringListener", "StatusCode: 200") == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(screen().randomQueryString, "fresh");
    EXPECT_EQ(log_->count("Config.json", "Loaded"), 1);
    queries.stop();
}

TEST(BasedConfigLoaderConstants, BrandAndLanguage) {
    EXPECT_EQ(BasedConfigLoader::BRAND, "ORBITA");
    EXPECT_EQ(BasedConfigLoader::DEFAULT_LANGUAGE, "EN");
    EXPECT_EQ(ScreenClass::USERAGENT,
              "Mozilla/5.0 (Macintosh; Intel Mac OS X x.y; rv:42.0) Gecko/20100101 Firefox/42.0");
}

}  // namespace
}  // namespace boottest
