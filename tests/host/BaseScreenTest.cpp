// The root game object on the desktop and on every platform: the device
// identifier, serving as its own host, and "assetDir.json".
#include <gmock/gmock.h>

#include <regex>

#include "boot/ScreenClass.h"
#include "framework/core/Preferences.h"
#include "platform/ios/UIAlertView.h"
#include "tests/host/HostTestEnv.h"
#include "tests/support/LogCapture.h"

namespace krtest {
namespace {

// A version-4 UUID in lowercase hexadecimal.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

using BaseScreenTest = HostTest;

// The first run creates the identifier and stores it in the "pref" store. The inner block ends
// that run before the file is checked. restartProcess then reloads everything from disk, so a
// second run must read back the same identifier and not make a new one.
TEST_F(BaseScreenTest, HwidIsCreatedOnceAndKeptAcrossRuns) {
    std::string first;
    {
        DesktopRun run;
        first = fw::Preferences::get("pref").getString("hwid");
        EXPECT_TRUE(std::regex_match(first, kUuidV4)) << first;
        EXPECT_EQ(run.game->getHWID(), first);
    }
    EXPECT_TRUE(std::filesystem::exists(prefsDir() / "pref.json"));

    restartProcess();
    DesktopRun second;
    EXPECT_EQ(fw::Preferences::get("pref").getString("hwid"), first);
    EXPECT_EQ(second.game->getHWID(), first);
}

// make alone never starts an application, so create never ran. With nothing stored, each getHWID
// call returns a new UUID and none of them is saved.
TEST_F(BaseScreenTest, HwidMissingGivesFreshIdentifiersWithoutStoringThem) {
    ShellInfo shellInfo;
    auto game = BaseScreen::make(shellInfo);  // create() never ran: nothing stored
    const std::string a = game->getHWID();
    const std::string b = game->getHWID();
    EXPECT_TRUE(std::regex_match(a, kUuidV4)) << a;
    EXPECT_NE(a, b);
    EXPECT_FALSE(fw::Preferences::get("pref").contains("hwid"));
}

TEST_F(BaseScreenTest, DesktopCreateServesAsItsOwnHostAndWritesAssetDir) {
    // An older, longer file is left in place, so any bytes left over past the new, shorter content
    // would make the exact comparison below fail.
    writeFile(workDir() / "assetDir.json", std::string(500, 'x'));  // an earlier, longer file

    DesktopRun run;

    // On the desktop the game object is both the lobby's game object and its action resolver.
    EXPECT_EQ(run.shellInfo.gameObj, run.game);
    EXPECT_EQ(run.shellInfo.iActionResolver, run.game.get());
    EXPECT_NE(std::dynamic_pointer_cast<ScreenClass>(run.game->getScreen()), nullptr);

    const std::string cwd = std::filesystem::current_path().string();
    ASSERT_TRUE(run.game->assetDir.has_value());
    ASSERT_EQ(run.game->assetDir->size(), 1u);
    EXPECT_EQ(run.game->assetDir->front().path, cwd);
    // The record is written with two-space indentation and mode "3", and its path is the working
    // directory.
    EXPECT_EQ(readFile(workDir() / "assetDir.json"),
              "{\n"
              "  \"mode\": \"3\",\n"
              "  \"path\": \"" + cwd + "\",\n"
              "  \"version\": \"2.4.6\"\n"
              "}\n");

    // The desktop host services offer no storage root, version or update.
    EXPECT_FALSE(run.game->getAbsPath().has_value());
    EXPECT_FALSE(run.game->getAPKVersion().has_value());
    EXPECT_FALSE(run.game->finishUpdateApp());
    run.game->updateApp();
    // On the desktop, updateApp shows no alert.
    EXPECT_TRUE(ios::UIAlertView::shownAlerts().empty());
}

TEST_F(BaseScreenTest, DesktopCreateGoesOnWhenAssetDirCannotBeWritten) {
    // A directory in the file's place makes the write fail. Startup must log one "File error" and
    // still set up the screen and the resolver.
    std::filesystem::create_directory(workDir() / "assetDir.json");
    LogCapture log;

    DesktopRun run;

    EXPECT_THAT(log.messages("File error"), testing::SizeIs(1));
    EXPECT_NE(std::dynamic_pointer_cast<ScreenClass>(run.game->getScreen()), nullptr);
    EXPECT_EQ(run.shellInfo.iActionResolver, run.game.get());
}

// A default ShellInfo holds null, empty or zero everywhere except the 90 idle-session timeout.
TEST_F(BaseScreenTest, ShellInfoStartsWithNothingButTheIdleTimeout) {
    const ShellInfo shellInfo;
    EXPECT_EQ(shellInfo.gameObj, nullptr);
    EXPECT_FALSE(shellInfo.gameUrl.has_value());
    EXPECT_EQ(shellInfo.iActionResolver, nullptr);
    EXPECT_EQ(shellInfo.communicator, nullptr);
    EXPECT_FALSE(shellInfo.authenticationToken.has_value());
    EXPECT_FALSE(shellInfo.persistenceToken.has_value());
    EXPECT_EQ(shellInfo.creditBalance, 0.0);
    EXPECT_EQ(shellInfo.IdleSessionTimeout, 90.0f);
    EXPECT_EQ(shellInfo.screenObj, nullptr);
}

}  // namespace
}  // namespace krtest
