// The loading screen as a person sees it: the blinking text, the version
// label, the message box and the close button, drawn offscreen; and the end
// of the boot, the lobby module's hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "framework/core/Settings.h"
#include "framework/gfx/Graphics.h"
#include "framework/gfx/Pixmap.h"
#include "framework/gfx/Texture.h"
#include "tests/boot/BootFixture.h"
#include "tests/support/FaultServer.h"

namespace fs = std::filesystem;

namespace boottest {
namespace {

using fw::ApplicationType;

fw::Pixmap capture(fw::Application& app) {
    auto pixels = app.getGraphics()->readPixels();
    EXPECT_TRUE(pixels.isOk()) << pixels.error();
    return pixels.isOk() ? std::move(*pixels) : fw::Pixmap();
}

// Pixels that differ by more than `tolerance` in a channel between two
// frames inside [x0, x1) x [y0, y1) of the virtual screen (y up; the display
// is 800 x 452).
int differing(const fw::Pixmap& a, const fw::Pixmap& b, int x0, int y0, int x1, int y1,
              int tolerance = 0) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const int row = a.getHeight() - 1 - y;
            const std::uint32_t pa = a.getPixel(x, row);
            const std::uint32_t pb = b.getPixel(x, row);
            for (int shift : {24, 16, 8}) {
                const int da = static_cast<int>((pa >> shift) & 0xFF);
                const int db = static_cast<int>((pb >> shift) & 0xFF);
                if (std::abs(da - db) > tolerance) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

class LoadingScreenTest : public BootTest {};

TEST_F(LoadingScreenTest, CheckingTextFadesInOverAHundredAndTwoFrames) {
    krtest::FaultServer silent(krtest::FaultServer::silent());
    writeConfig(silent.url("version"), silent.url("query"));
    startApp(ApplicationType::iOS);

    frame();
    screenshot("first-frame");
    const fw::Pixmap faint = capture(*app_);
    float expected = 0.01f;
    EXPECT_EQ(screen().alphaValue, expected);
    fw::Pixmap bright;
    for (int k = 2; k <= 101; ++k) {
        frame();
        expected += 0.01f;
        ASSERT_EQ(screen().alphaValue, expected) << "frame " << k;
        if (k == 100) {
            screenshot("checking-version");
            bright = capture(*app_);
        }
    }
    EXPECT_GT(screen().alphaValue, 1.0f);
    frame();
    EXPECT_EQ(screen().alphaValue, 0.0f);
    EXPECT_EQ(status(), ShellStatus::WAIT_VER);

    // The text sits at x = 240 (a background 800 wide), its capitals' top at 106.
    const fw::Pixmap gone = capture(*app_);
    EXPECT_GT(differing(faint, bright, 240, 85, 420, 107, 16), 200);
    // At 0.01 the text is all but invisible, at 0 it is gone.
    EXPECT_EQ(differing(faint, gone, 240, 85, 420, 107, 16), 0);
    silent.stop();
}

TEST_F(LoadingScreenTest, VersionLabelShowsTheVersionOnceAnswered) {
    serveVersion("2.4.6");
    startApp(ApplicationType::iOS);
    ASSERT_TRUE(runUntil([] { return ScreenClass::Version.has_value(); }));
    EXPECT_EQ(ScreenClass::Version, "2.4.6");
    // The same frame before the answer: no version after the label.
    ScreenClass::Version.reset();
    frame();
    const fw::Pixmap before = capture(*app_);
    ScreenClass::Version = "2.4.6";
    frame();
    const fw::Pixmap after = capture(*app_);
    screenshot("version-label");
    // "Version " itself is unchanged; the digits follow it.
    EXPECT_EQ(differing(before, after, 690, 18, 740, 38), 0);
    EXPECT_GT(differing(before, after, 740, 18, 800, 38), 30);
}

struct TextCase {
    ShellStatus state;
    bool drawn;
};

class CheckingTextTest : public LoadingScreenTest, public testing::WithParamInterface<TextCase> {};

TEST_P(CheckingTextTest, ShownOnlyBeforeTheDownloadsAreChecked) {
    startApp(ApplicationType::iOS);
    screen().totalShellFiles = 1;  // CHECK_STATUS keeps waiting
    screen().currentStatus = GetParam().state;
    frame();
    frame();
    EXPECT_EQ(status(), GetParam().state);
    EXPECT_EQ(screen().alphaValue > 0.0f, GetParam().drawn);
}

INSTANTIATE_TEST_SUITE_P(States, CheckingTextTest,
                         testing::Values(TextCase{ShellStatus::RETRY, true},
                                         TextCase{ShellStatus::WAIT_APK, true},
                                         TextCase{ShellStatus::GET_IOS, true},
                                         TextCase{ShellStatus::CHECK_STATUS, false},
                                         TextCase{ShellStatus::PROCESSING, false},
                                         TextCase{ShellStatus::EXIT, false}),
                         [](const auto& p) { return shellStatusName(p.param.state); });

TEST_F(LoadingScreenTest, CloseButtonExitsEvenOverAMessage) {
    startApp(ApplicationType::iOS);
    jumpTo(ShellStatus::RETRY);
    screen().errorDialog("Something to read");
    EXPECT_TRUE(log_->contains("Message: Something to read"));
    frame();
    screenshot("message-box");
    tap(100.0f, 100.0f);  // elsewhere
    EXPECT_FALSE(app_->isExitRequested());
    // The touch area reaches beyond the drawn button: its corner is at
    // (720, 372) for a 100 x 100 image.
    tap(725.0f, 445.0f);
    EXPECT_TRUE(app_->isExitRequested());
}

TEST_F(LoadingScreenTest, OkHidesTheMessageSavesAndRestarts) {
    startApp(ApplicationType::Desktop);
    jumpTo(ShellStatus::CHECK_STATUS);
    screen().totalShellFiles = 2;
    screen().downloadedFiles = {PackageFiles{"a.txt", std::string(32, 'a')}};
    screen().errorDialog("File downloading failed!./shell/b.txt missing");
    frame();
    tap(400.0f, 176.0f);
    EXPECT_FALSE(message().has_value());
    EXPECT_EQ(status(), ShellStatus::NEW);
    EXPECT_TRUE(screen().downloadedFiles.empty());
    EXPECT_TRUE(fs::exists(ScreenClass::shellDir));
    // A second tap on the hidden box does nothing.
    jumpTo(ShellStatus::PROCESSING);
    tap(400.0f, 176.0f);
    EXPECT_EQ(status(), ShellStatus::PROCESSING);
}

TEST_F(LoadingScreenTest, ProgressBarCountsTheWholeServerList) {
    startApp(ApplicationType::Desktop);
    jumpTo(ShellStatus::CHECK_STATUS);
    // Three files to download, one more already up to date.
    screen().totalShellFiles = 3;
    screen().totalDeltaShellFiles = 1;
    screen().totalDeltaDownloadCount = 1;
    frame();
    const fw::Pixmap quarter = capture(*app_);
    screen().totalDownloadCount = 2;
    frame();
    EXPECT_EQ(status(), ShellStatus::CHECK_STATUS);
    const fw::Pixmap threeQuarters = capture(*app_);
    screenshot("progress");
    // The filling starts at x = 180 and reaches x = 263 at 25 %, x = 388 at 75 %;
    // beyond its end the track stays as it was.
    EXPECT_GT(differing(quarter, threeQuarters, 280, 126, 370, 137, 16), 300);
    EXPECT_EQ(differing(quarter, threeQuarters, 400, 122, 455, 140, 16), 0);
}

TEST_F(LoadingScreenTest, CheckDirectoryTellsMissingEmptyAndFull) {
    startApp(ApplicationType::Desktop);
    screen().checkDirectory();
    EXPECT_TRUE(log_->contains("File non existing: ./shell/ is non existing"));
    std::filesystem::create_directories("shell");
    screen().checkDirectory();
    EXPECT_TRUE(log_->contains("File empty: ./shell/ is empty"));
    krtest::writeFile("shell/a.txt", "a");
    screen().checkDirectory();
    EXPECT_TRUE(log_->contains("Path not empty: ./shell/ is not empty"));
}

TEST_F(LoadingScreenTest, VoiceServerAndPortComeFromTheSettings) {
    fw::Settings settings;
    settings.voiceServer = "10.0.0.5";
    settings.voicePort = 7001;
    fw::Settings::set(settings);
    startApp(ApplicationType::Desktop);
    EXPECT_EQ(ScreenClass::VOICE_SERVER, "10.0.0.5");
    EXPECT_EQ(ScreenClass::VOICE_PORT, 7001);
}

TEST(ScreenClassDiagnostics, JsonParseYieldsNoneForOtherText) {
    EXPECT_EQ(ScreenClass::JSONParse("{ nope"), nullptr);
    auto tree = ScreenClass::JSONParse(R"({"a": [1, 2]})");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ((*tree)["a"].size(), 2u);
}

TEST(ScreenClassDiagnostics, ResolvesHostNamesToTheirAddresses) {
    auto numeric = ScreenClass::getIPfromURL("127.0.0.1");
    ASSERT_TRUE(numeric.isOk()) << numeric.error();
    EXPECT_EQ(*numeric, std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(ScreenClass::getIPfromURL("").isOk());
}

// --- The lobby module ---------------------------------------------------------

class LobbyTest : public BootTest {
protected:
    void storeList(const std::vector<std::pair<std::string, std::string>>& entries) {
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        for (const auto& [name, checksum] : entries) {
            files.push_back({{"fileName", name}, {"checksum", checksum}});
        }
        krtest::writeFile(ScreenClass::shellDir, nlohmann::ordered_json{{"files", files}}.dump());
    }
};

TEST_F(LobbyTest, IosLoadsTheVerifiedModuleAndHandsOver) {
    host_.lobby = std::make_shared<StubLobby>();
    startApp(ApplicationType::iOS);
    krtest::writeFile(shellPath("classes/lobby.jar"), "lobby module");
    std::string checksum = md5Hex("lobby module");
    std::transform(checksum.begin(), checksum.end(), checksum.begin(), ::toupper);
    storeList({{"classes/other.jar", md5Hex("x")}, {"classes/lobby.jar", checksum}});
    jumpTo(ShellStatus::EXIT);

    ASSERT_TRUE(runUntil([&] { return game_->getScreen() == host_.lobby; }));
    ASSERT_EQ(host_.loads.size(), 1u);
    EXPECT_EQ(host_.loads[0].first, *shellInfo_.gameUrl + "shell/classes/lobby.jar");
    EXPECT_EQ(host_.loads[0].second, "com.game.corvina.LobbyScreen");
    EXPECT_TRUE(log_->contains("Call plugin shell: Plugin is invoked"));
    // Hidden, not disposed.
    EXPECT_TRUE(screen().bgImage->isValid());
    frame();
    EXPECT_GT(std::static_pointer_cast<StubLobby>(host_.lobby)->frames, 0);
}

TEST_F(LobbyTest, DamagedModuleIsNeverLoadedAndIsFetchedAgainNextBoot) {
    host_.lobby = std::make_shared<StubLobby>();
    startApp(ApplicationType::iOS);
    krtest::writeFile(shellPath("classes/lobby.jar"), "changed after download");
    storeList({{"classes/other.jar", md5Hex("x")}, {"classes/lobby.jar", md5Hex("lobby module")}});
    jumpTo(ShellStatus::EXIT);

    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    EXPECT_EQ(message(), ScreenClass::LOBBY_DAMAGED_MESSAGE);
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_TRUE(host_.loads.empty());
    EXPECT_EQ(game_->getScreen(), screen_);
    const std::string stored = krtest::readFile(ScreenClass::shellDir);
    EXPECT_EQ(stored.find("classes/lobby.jar"), std::string::npos);
    EXPECT_NE(stored.find("classes/other.jar"), std::string::npos);
}

// Every way the lobby can fail to start ends in one message, checked once
// per pass; OK starts the boot again, and a module the device should fetch
// again has lost its entry in the stored list.
struct LobbyFailure {
    const char* name;
    fw::ApplicationType type;
    // The module file on the device; none for an absent file.
    std::optional<std::string> content;
    // Whether the stored list names the module (with the MD5 of "module").
    bool listed;
    // What the fake host's loadGame gives: a screen, or nothing; the real
    // host loads with the launcher's module loader.
    enum { Loads, LoadsNothing, RealHost } host;
    const char* message;
    bool entryDropped;
    // A fragment of the logged reason.
    const char* reason;
};

class LobbyFailureTest : public LobbyTest, public ::testing::WithParamInterface<LobbyFailure> {};

TEST_P(LobbyFailureTest, ShowsOneMessageAndOkStartsAgain) {
    const LobbyFailure& c = GetParam();
    if (c.host == LobbyFailure::Loads) host_.lobby = std::make_shared<StubLobby>();
    startApp(c.type, c.host != LobbyFailure::RealHost);
    const std::string name =
        c.type == ApplicationType::Desktop ? "classes/lobby_desktop.jar" : "classes/lobby.jar";
    if (c.content) krtest::writeFile(shellPath(name), *c.content);
    std::vector<std::pair<std::string, std::string>> entries = {{"classes/other.jar", md5Hex("x")}};
    if (c.listed) entries.emplace_back(name, md5Hex("module"));
    storeList(entries);
    jumpTo(ShellStatus::EXIT);

    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    EXPECT_EQ(message(), c.message);
    // Checked once: the frames that follow neither hash nor load it again.
    for (int i = 0; i < 10; ++i) frame();
    ASSERT_EQ(log_->messages("loadPluginLobby").size(), 1u);
    EXPECT_NE(log_->messages("loadPluginLobby")[0].find(c.reason), std::string::npos)
        << log_->messages("loadPluginLobby")[0];
    EXPECT_LE(host_.loads.size(), 1u);
    EXPECT_EQ(game_->getScreen(), screen_);
    const std::string stored = krtest::readFile(ScreenClass::shellDir);
    EXPECT_EQ(stored.find(name) == std::string::npos, c.entryDropped || !c.listed);
    EXPECT_NE(stored.find("classes/other.jar"), std::string::npos);

    tap(400.0f, 176.0f);
    EXPECT_FALSE(message().has_value());
    EXPECT_EQ(status(), ShellStatus::NEW);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LobbyFailureTest,
    ::testing::Values(
        LobbyFailure{"NotOnTheServer", ApplicationType::Desktop, "module", false,
                     LobbyFailure::Loads, ScreenClass::LOBBY_NOT_PUBLISHED_MESSAGE, false,
                     "is not in the server"},
        LobbyFailure{"NotOnTheServerNorTheDevice", ApplicationType::iOS, std::nullopt, false,
                     LobbyFailure::Loads, ScreenClass::LOBBY_NOT_PUBLISHED_MESSAGE, false,
                     "is not in the server"},
        LobbyFailure{"ListedButAbsent", ApplicationType::Desktop, std::nullopt, true,
                     LobbyFailure::Loads, ScreenClass::LOBBY_MISSING_MESSAGE, true, "cannot open"},
        LobbyFailure{"HostLoadsNothing", ApplicationType::Desktop, "module", true,
                     LobbyFailure::LoadsNothing, ScreenClass::LOBBY_FAILED_MESSAGE, true,
                     "could not load"},
        // Verified, but not a shared object: the real loader refuses it.
        LobbyFailure{"NotAModule", ApplicationType::Desktop, "module", true, LobbyFailure::RealHost,
                     ScreenClass::LOBBY_FAILED_MESSAGE, true, "not a module"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LobbyTest, OtherTypesLoadNothing) {
    host_.lobby = std::make_shared<StubLobby>();
    startApp(ApplicationType::HeadlessDesktop);
    krtest::writeFile(shellPath("classes/lobby.jar"), "lobby module");
    storeList({{"classes/lobby.jar", md5Hex("lobby module")}});
    jumpTo(ShellStatus::EXIT);
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_TRUE(host_.loads.empty());
}

TEST_F(LobbyTest, ExampleLobbyModuleEndToEnd) {
    const std::string module = krtest::readFile(KRTEST_LOBBY_MODULE);
    serveShellFiles("dshell/", {{"classes/lobby_desktop.jar", module}}, 1);
    serveVersion("2.4.6");
    startApp(ApplicationType::Desktop, /*useFakeHost=*/false);

    ASSERT_TRUE(runUntil([&] { return game_->getScreen() != screen_; }));
    std::vector<std::string> tags;
    for (const std::string& line : log_->lines()) {
        for (const char* tag : {"Loading file", "pathtoJar", "Class", "Constructor",
                                "New Instance", "Call plugin shell"}) {
            if (line.rfind(std::string(tag) + ": ", 0) == 0) tags.push_back(tag);
        }
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"Loading file", "pathtoJar", "Class", "Constructor",
                                              "New Instance", "Loading file",
                                              "Call plugin shell"}));
    frame();
    screenshot("lobby");
}

}  // namespace
}  // namespace boottest
