// The iOS host on the simulated device: launch through UIApplicationMain,
// its host services and the update alert.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "boot/ScreenClass.h"
#include "framework/core/Preferences.h"
#include "framework/core/Settings.h"
#include "host/app/IOSMoeLauncher.h"
#include "host/app/UpdateAlertDelegate.h"
#include "platform/ios/Simulator.h"
#include "platform/ios/UIAlertView.h"
#include "platform/ios/UIApplication.h"
#include "platform/ios/UIDevice.h"
#include "tests/host/HostTestEnv.h"
#include "tests/support/LogCapture.h"

namespace krtest {
namespace {

// Both addresses are built from the test download host that HostTest installs in the settings.
const std::string kInstallLink = std::string("itms-services://?action=download-manifest&url=https://") +
                                 kDownloadHost + "/ios/manifest.plist";
const std::string kDownloadPage = std::string("https://") + kDownloadHost + "/";

class IOSMoeLauncherTest : public HostTest {
protected:
    // Launches the host as the platform does, without the main loop.
    IOSMoeLauncher& launch() {
        // The launcher is kept in the fixture so the returned reference stays valid for the rest
        // of the test. It launches with empty options.
        launcher_ = std::make_unique<IOSMoeLauncher>();
        launcher_->applicationDidFinishLaunchingWithOptions(ios::UIApplication::sharedApplication(), {});
        return *launcher_;
    }

    std::unique_ptr<IOSMoeLauncher> launcher_;
};

TEST_F(IOSMoeLauncherTest, UIApplicationMainLaunchesTheHostAndRunsTheFramework) {
    // Limits the main loop to two frames so that UIApplicationMain returns, which is why the frame
    // id checked below is 2.
    ios::Simulator::setMaxFrames(2);
    LogCapture log;

    // UIApplicationMain returns 0 once it has built the delegate named by the string and run the
    // framework.
    ASSERT_EQ(ios::UIApplicationMain(0, nullptr, nullptr, "IOSMoeLauncher"), 0);

    auto* launcher = dynamic_cast<IOSMoeLauncher*>(ios::UIApplication::sharedApplication().delegate());
    ASSERT_NE(launcher, nullptr);
    ASSERT_NE(launcher->application(), nullptr);
    EXPECT_EQ(launcher->application()->getType(), fw::ApplicationType::iOS);
    EXPECT_EQ(launcher->application()->getFrameId(), 2);
    EXPECT_FALSE(launcher->application()->getConfiguration().useAccelerometer);
    EXPECT_TRUE(launcher->application()->getConfiguration().statusBarHidden);
    EXPECT_TRUE(log.contains(": applicationDidFinishLaunchingWithOptions: "));

    ShellInfo& info = *launcher->lobbyInfo;
    // The game URL is the sandbox Documents folder with a trailing slash, and the launch creates
    // that folder.
    const std::string documents = (sandboxDir() / "Documents").string() + "/";
    EXPECT_EQ(info.iActionResolver, launcher);
    EXPECT_EQ(info.gameUrl, documents);
    EXPECT_TRUE(std::filesystem::is_directory(documents));

    // The root game object kept the host's services and wrote no desktop record.
    auto game = std::dynamic_pointer_cast<BaseScreen>(info.gameObj);
    ASSERT_NE(game, nullptr);
    EXPECT_FALSE(game->assetDir.has_value());
    EXPECT_FALSE(std::filesystem::exists(workDir() / "assetDir.json"));
    EXPECT_NE(std::dynamic_pointer_cast<ScreenClass>(game->getScreen()), nullptr);
    // The common folder is the game URL with "shell/" added.
    EXPECT_EQ(ScreenClass::commonDir, documents + "shell/");
    EXPECT_EQ(ScreenClass::servShellFolder, "ishell/");

    // The framework's stores live in the sandbox; "hwid" is kept on iOS too.
    const auto preferences = sandboxDir() / "Library" / "Preferences";
    // On iOS the framework's stores move under the sandbox's Library/Preferences. The second check
    // shows that the shell preference store is written there too.
    EXPECT_EQ(fw::Preferences::storageDir(), preferences.string());
    EXPECT_THAT(readFile(preferences / "pref.json"), testing::HasSubstr("\"hwid\""));
    EXPECT_THAT(readFile(preferences / "SHELL_PREF.json"), testing::HasSubstr("\"ORBITA\""));
}

// An unknown delegate name gives 1, no delegate and exactly one log line naming the class.
TEST_F(IOSMoeLauncherTest, UIApplicationMainRefusesAnUnknownDelegate) {
    LogCapture log;
    EXPECT_EQ(ios::UIApplicationMain(0, nullptr, nullptr, "NoSuchDelegate"), 1);
    EXPECT_EQ(ios::UIApplication::sharedApplication().delegate(), nullptr);
    EXPECT_THAT(log.messages("UIApplication"),
                testing::ElementsAre(testing::HasSubstr("NoSuchDelegate")));
}

// The 36-character vendor UUID without its four dashes leaves 32 uppercase hex characters. The
// value is the same on each call, and it becomes empty once the device offers no vendor
// identifier.
TEST_F(IOSMoeLauncherTest, HwidIsTheVendorIdentifierWithoutDashes) {
    IOSMoeLauncher& launcher = launch();

    const std::string hwid = launcher.getHWID();
    EXPECT_EQ(hwid.size(), 32u);
    EXPECT_TRUE(std::all_of(hwid.begin(), hwid.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
    })) << hwid;
    std::string vendor = ios::UIDevice::currentDevice().identifierForVendor()->UUIDString();
    std::erase(vendor, '-');
    EXPECT_EQ(hwid, vendor);
    EXPECT_EQ(launcher.getHWID(), hwid);

    ios::UIDevice::currentDevice().setIdentifierForVendorAvailable(false);
    EXPECT_EQ(launcher.getHWID(), "");
}

TEST_F(IOSMoeLauncherTest, AbsPathIsTheDocumentsDirectoryEndingInSlash) {
    IOSMoeLauncher& launcher = launch();
    EXPECT_EQ(launcher.getAbsPath(), (sandboxDir() / "Documents").string() + "/");
    EXPECT_FALSE(launcher.finishUpdateApp());
    EXPECT_FALSE(launcher.getAPKVersion().has_value());
}

// updateApp returns as soon as the alert is up, so two calls leave two alerts showing. Nothing is
// opened until one is answered.
TEST_F(IOSMoeLauncherTest, UpdateAppReturnsBeforeTheAnswerAndEachCallShowsAnAlert) {
    IOSMoeLauncher& launcher = launch();

    launcher.updateApp();
    launcher.updateApp();

    const auto alerts = ios::UIAlertView::shownAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    for (const auto& alert : alerts) {
        EXPECT_FALSE(alert->title().has_value());
        EXPECT_EQ(alert->message(), "New Update Available");
        ASSERT_EQ(alert->numberOfButtons(), 1);
        EXPECT_EQ(alert->buttonTitleAtIndex(0), "Proceed");
    }
    EXPECT_TRUE(ios::UIApplication::sharedApplication().openedURLs().empty());
}

// A null `openable` lets every scheme open, while an empty set lets none open. `opened` lists the
// URLs expected after Proceed.
struct ProceedCase {
    const char* name;
    std::optional<std::set<std::string>> openable;
    std::vector<std::string> opened;
};

class ProceedTest : public IOSMoeLauncherTest,
                    public testing::WithParamInterface<ProceedCase> {};

// Pressing Proceed opens the install link when "itms-services" can open, otherwise the https
// download page, otherwise nothing. Either way the alert closes.
TEST_P(ProceedTest, OpensTheInstallLinkElseTheDownloadPageElseNothing) {
    IOSMoeLauncher& launcher = launch();
    ios::UIApplication::sharedApplication().setOpenableSchemes(GetParam().openable);

    launcher.updateApp();
    ASSERT_EQ(ios::UIAlertView::shownAlerts().size(), 1u);
    EXPECT_TRUE(ios::UIAlertView::shownAlerts().front()->clickButton(0));

    EXPECT_EQ(ios::UIApplication::sharedApplication().openedURLs(), GetParam().opened);
    EXPECT_TRUE(ios::UIAlertView::shownAlerts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, ProceedTest,
    testing::Values(
        ProceedCase{"Everything", std::nullopt, {kInstallLink}},
        ProceedCase{"InstallerOnly", std::set<std::string>{"itms-services"}, {kInstallLink}},
        ProceedCase{"BrowserOnly", std::set<std::string>{"https"}, {kDownloadPage}},
        ProceedCase{"Nothing", std::set<std::string>{}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// The delegate is called directly, without showing the alert. Any index other than 0, whether 1 or
// -1, opens nothing.
TEST_F(IOSMoeLauncherTest, OnlyTheProceedButtonOpensAnything) {
    auto alert = std::make_shared<ios::UIAlertView>(std::nullopt, "New Update Available");
    UpdateAlertDelegate delegate(kDownloadHost);
    delegate.alertViewClickedButtonAtIndex(*alert, 1);
    delegate.alertViewClickedButtonAtIndex(*alert, -1);
    EXPECT_TRUE(ios::UIApplication::sharedApplication().openedURLs().empty());
}

// The settings are emptied before launch, so there is no download server. Proceed then opens
// nothing and logs one line.
TEST_F(IOSMoeLauncherTest, ProceedOpensNothingWithoutADownloadServer) {
    fw::Settings::set(fw::Settings{});
    IOSMoeLauncher& launcher = launch();
    LogCapture log;

    launcher.updateApp();
    ios::UIAlertView::shownAlerts().front()->clickButton(0);

    EXPECT_TRUE(ios::UIApplication::sharedApplication().openedURLs().empty());
    EXPECT_THAT(log.messages("UpdateAlertDelegate"), testing::SizeIs(1));
}

}  // namespace
}  // namespace krtest
