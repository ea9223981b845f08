// What constructing the loading screen sets up, by platform.
#include <gmock/gmock.h>

#include "boot/ScreenClass.h"
#include "framework/core/Log.h"
#include "framework/gfx/Game.h"
#include "tests/host/HostTestEnv.h"

namespace krtest {
namespace {

// The static paths expected for one application type. Only the iOS case gives a gameUrl.
struct PlatformCase {
    const char* name;
    fw::ApplicationType type;
    std::optional<std::string> gameUrl;
    const char* commonDir;
    const char* absoluteDir;
    const char* servShellFolder;
};

class ScreenClassPlatformTest : public HostTest,
                                public testing::WithParamInterface<PlatformCase> {};

TEST_P(ScreenClassPlatformTest, SetsThePathsOfThePlatform) {
    const PlatformCase& c = GetParam();
    fw::Game listener;
    // No display, so the application runs without a window.
    fw::ApplicationConfiguration config;
    config.type = c.type;
    config.display = fw::DisplayMode::None;
    // Another platform first, so that every field has to change.
    ShellInfo other;
    other.gameUrl = "/elsewhere/";
    {
        // A copy of the configuration with the other type: iOS for Desktop and Android, Desktop
        // for iOS. The earlier Application and ScreenClass are destroyed at the end of this scope.
        fw::ApplicationConfiguration otherConfig = config;
        otherConfig.type = c.type == fw::ApplicationType::iOS ? fw::ApplicationType::Desktop
                                                               : fw::ApplicationType::iOS;
        fw::Application otherApp(listener, otherConfig);
        ScreenClass earlier(other);
    }
    fw::Application app(listener, config);
    ShellInfo shellInfo;
    shellInfo.gameUrl = c.gameUrl;
    // Lowered to ERROR first, so that the check for DEBUG shows the constructor set the level
    // itself.
    fw::Log::setLevel(fw::LOG_ERROR);

    ScreenClass screen(shellInfo);

    EXPECT_EQ(ScreenClass::commonDir, c.commonDir);
    EXPECT_EQ(ScreenClass::absoluteDir, c.absoluteDir);
    EXPECT_EQ(ScreenClass::servShellFolder, c.servShellFolder);
    // Derived from commonDir; for Desktop, "./shell/" + "configs/shell_file.json" gives
    // "./shell/configs/shell_file.json".
    EXPECT_EQ(ScreenClass::shellDir, std::string(c.commonDir) + "configs/shell_file.json");
    EXPECT_EQ(ScreenClass::shellTmpDir, std::string(c.commonDir) + "configs/shell_file.json.tmp");
    // The screen refers to the caller's ShellInfo and does not hold a copy.
    EXPECT_EQ(&screen.shellInfo, &shellInfo);
    EXPECT_EQ(fw::Log::getLevel(), fw::LOG_DEBUG);
    EXPECT_EQ(screen.currentStatus.load(), ShellStatus::NEW);
    EXPECT_TRUE(screen.downloadedFiles.empty());
    EXPECT_FALSE(screen.fileStore.has_value());
    EXPECT_FALSE(screen.bReplaceCheckSum || screen.sendConfRequest || screen.iosUpdateApp);
    // Four counters whose sum must be 0 after construction.
    EXPECT_EQ(screen.totalShellFiles + screen.totalDownloadCount + screen.totalDeltaShellFiles +
                  screen.totalDeltaDownloadCount,
              0);
}

// iOS paths come from the gameUrl given, Desktop paths are relative to the working directory, and
// Android paths lie under its app data directory.
INSTANTIATE_TEST_SUITE_P(
    Platforms, ScreenClassPlatformTest,
    testing::Values(
        PlatformCase{"iOS", fw::ApplicationType::iOS, "/sandbox/Documents/",
                     "/sandbox/Documents/shell/", "/sandbox/Documents/", "ishell/"},
        PlatformCase{"Desktop", fw::ApplicationType::Desktop, std::nullopt, "./shell/", "./",
                     "dshell/"},
        PlatformCase{"Android", fw::ApplicationType::Android, std::nullopt,
                     "/data/data/com.game.corvina/shell/", "/data/data/com.game.corvina/",
                     "shell/"}),
    [](const auto& p) { return std::string(p.param.name); });

// Pins the numeric values and the order of statuses that ordered comparisons in the loading screen
// rely on.
TEST(ShellStatus, KeepsTheOrderTheLoadingScreenComparesBy) {
    EXPECT_EQ(static_cast<int>(ShellStatus::NEW), 0);
    EXPECT_LT(ShellStatus::LOAD_CONFIG, ShellStatus::CHECK_STATUS);
    EXPECT_EQ(static_cast<int>(ShellStatus::CHECK_STATUS), 11);
    EXPECT_EQ(static_cast<int>(ShellStatus::EXIT), 14);
}

}  // namespace
}  // namespace krtest
