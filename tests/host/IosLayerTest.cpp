// The simulated iOS layer: what the voice and host code rely on from the
// stand-in Foundation and UIKit classes.
#include <gmock/gmock.h>

#include <thread>

#include "platform/ios/NSFileManager.h"
#include "platform/ios/NSNotificationCenter.h"
#include "platform/ios/NSURL.h"
#include "platform/ios/NSUserDefaults.h"
#include "platform/ios/Simulator.h"
#include "platform/ios/UIAlertView.h"
#include "platform/ios/UIDevice.h"
#include "tests/host/HostTestEnv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Text.h"

namespace krtest {
namespace {

using IosLayerTest = HostTest;

// Registered values only fill in for keys the app has not set. Here a value set by the app hides
// the registered one, and removing it brings the registered false back.
TEST_F(IosLayerTest, UserDefaultsFallBackToTheRegistrationDomain) {
    auto& defaults = ios::NSUserDefaults::standardUserDefaults();
    defaults.registerDefaults({{"AudioOutputVolume", 1.2}, {"NetworkForceTCP", false}});
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("AudioOutputVolume"), 1.2);

    defaults.setBool(true, "NetworkForceTCP");
    EXPECT_TRUE(defaults.boolForKey("NetworkForceTCP"));
    defaults.removeObjectForKey("NetworkForceTCP");
    EXPECT_FALSE(defaults.boolForKey("NetworkForceTCP"));
    // The key still has a value, which comes from the registration domain. A key that was never
    // registered or set has none.
    EXPECT_TRUE(defaults.objectForKey("NetworkForceTCP").has_value());
    EXPECT_FALSE(defaults.objectForKey("Unknown").has_value());
}

// Values set by the app are written to the sandbox and survive a restart. Registered values live
// only in memory and are gone after it.
TEST_F(IosLayerTest, UserDefaultsPersistOwnValuesButNotRegisteredOnes) {
    const ios::NSUserDefaults::Data certificate{0x00, 0x7f, 0xff};
    {
        auto& defaults = ios::NSUserDefaults::standardUserDefaults();
        defaults.registerDefaults({{"AudioQualityKind", std::string("balanced")}});
        defaults.setObject(certificate, "DefaultCertificate");
        defaults.setInteger(3, "AudioMixerDebug");
        defaults.setObject(std::string("text"), "Name");
    }
    restartProcess();
    auto& reloaded = ios::NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(reloaded.dataForKey("DefaultCertificate"), certificate);
    EXPECT_EQ(reloaded.integerForKey("AudioMixerDebug"), 3);
    EXPECT_EQ(reloaded.stringForKey("Name"), "text");
    EXPECT_FALSE(reloaded.stringForKey("AudioQualityKind").has_value());
    EXPECT_TRUE(std::filesystem::exists(sandboxDir() / "Library/Preferences/NSUserDefaults.json"));
}

// The string "YES" reads as true and "42" as 42. The integer 7 reads as "7" and as 7.0. Data gives
// 0 as an integer and no string at all.
TEST_F(IosLayerTest, UserDefaultsConvertBetweenKindsLikeThePlatform) {
    auto& defaults = ios::NSUserDefaults::standardUserDefaults();
    defaults.setObject(std::string("YES"), "yes");
    defaults.setObject(std::string("42"), "digits");
    defaults.setInteger(7, "seven");
    defaults.setObject(ios::NSUserDefaults::Data{1}, "data");
    EXPECT_TRUE(defaults.boolForKey("yes"));
    EXPECT_EQ(defaults.integerForKey("digits"), 42);
    EXPECT_EQ(defaults.stringForKey("seven"), "7");
    EXPECT_FLOAT_EQ(defaults.floatForKey("seven"), 7.0f);
    EXPECT_EQ(defaults.integerForKey("data"), 0);
    EXPECT_FALSE(defaults.stringForKey("data").has_value());
}

// Four threads each set 25 keys of their own at once. After a reload, each thread's last key must
// hold 24, so writes from every thread reached the file.
TEST_F(IosLayerTest, UserDefaultsTakeWritesFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 25;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            auto& defaults = ios::NSUserDefaults::standardUserDefaults();
            for (int i = 0; i < kWrites; ++i) {
                defaults.setInteger(i, krtest::numbered(krtest::numbered("t", t) + "-", i));
            }
        });
    }
    for (auto& w : writers) w.join();
    restartProcess();
    auto& reloaded = ios::NSUserDefaults::standardUserDefaults();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(reloaded.integerForKey(krtest::numbered(krtest::numbered("t", t) + "-", kWrites - 1)),
                  kWrites - 1);
    }
}

// The named observer gets only its own name, and it runs on the posting thread. The observer
// registered with no name gets every post, including the third one, which comes after the named
// observer was removed.
TEST_F(IosLayerTest, NotificationsReachObserversOfTheirNameOnThePostingThread) {
    auto& center = ios::NSNotificationCenter::defaultCenter();
    std::vector<std::string> named;
    std::vector<std::string> all;
    std::thread::id deliveredOn;
    const auto namedToken = center.addObserverForName("MUConnectionOpenedNotification",
                                                      [&](const ios::NSNotification& n) {
                                                          named.push_back(n.name);
                                                          deliveredOn = std::this_thread::get_id();
                                                      });
    const auto allToken =
        center.addObserverForName(std::nullopt, [&](const ios::NSNotification& n) { all.push_back(n.name); });

    std::thread poster([&] { center.postNotificationName("MUConnectionOpenedNotification"); });
    // The id is read before join, because a joined thread no longer reports its id.
    const std::thread::id posterId = poster.get_id();
    poster.join();
    center.postNotificationName("MUConnectionClosedNotification");
    center.removeObserver(namedToken);
    center.postNotificationName("MUConnectionOpenedNotification");
    center.removeObserver(allToken);

    EXPECT_EQ(named, std::vector<std::string>{"MUConnectionOpenedNotification"});
    EXPECT_EQ(deliveredOn, posterId);
    EXPECT_THAT(all, testing::ElementsAre("MUConnectionOpenedNotification",
                                          "MUConnectionClosedNotification",
                                          "MUConnectionOpenedNotification"));
}

// The user domain gives exactly one Documents URL, inside the sandbox, and the folder exists on
// disk. The system domain gives none.
TEST_F(IosLayerTest, DocumentsDirectoryIsInsideTheSandbox) {
    const auto urls =
        ios::NSFileManager::defaultManager().URLsForDirectory(ios::NSDocumentDirectory, ios::NSUserDomainMask);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].fileSystemRepresentation(), (sandboxDir() / "Documents").string());
    EXPECT_TRUE(std::filesystem::is_directory(sandboxDir() / "Documents"));
    EXPECT_TRUE(ios::NSFileManager::defaultManager()
                    .URLsForDirectory(ios::NSDocumentDirectory, ios::NSSystemDomainMask)
                    .empty());
}

// The identifier is an uppercase version-4 UUID and stays the same while the sandbox does. A
// different sandbox root gets a different one, and switching back brings the first one back, so
// the value is kept per sandbox.
TEST_F(IosLayerTest, VendorIdentifierIsKeptPerInstallation) {
    auto& device = ios::UIDevice::currentDevice();
    const std::string first = device.identifierForVendor()->UUIDString();
    EXPECT_THAT(first, testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
    EXPECT_EQ(device.identifierForVendor()->UUIDString(), first);

    ios::Simulator::setSandboxRoot((temp_ / "reinstalled").string());
    EXPECT_NE(device.identifierForVendor()->UUIDString(), first);
    ios::Simulator::setSandboxRoot(sandboxDir().string());
    EXPECT_EQ(device.identifierForVendor()->UUIDString(), first);
}

// The scheme comes back lowercased. Text with no scheme, or a scheme starting with a digit, gives
// no URL. A file URL maps to its path.
TEST(NSURL, TakesTheSchemeOfAnAddress) {
    EXPECT_EQ(ios::NSURL::URLWithString("itms-services://?action=download-manifest")->scheme(),
              "itms-services");
    EXPECT_EQ(ios::NSURL::URLWithString("HTTPS://host/")->scheme(), "https");
    EXPECT_FALSE(ios::NSURL::URLWithString("no scheme here").has_value());
    EXPECT_FALSE(ios::NSURL::URLWithString("1abc://host").has_value());
    EXPECT_EQ(ios::NSURL::URLWithString("file:///tmp/a")->fileSystemRepresentation(), "/tmp/a");
}

// Records each button index it is told about, in order.
class RecordingDelegate : public ios::UIAlertViewDelegate {
public:
    void alertViewClickedButtonAtIndex(ios::UIAlertView&, int buttonIndex) override {
        clicks.push_back(buttonIndex);
    }
    std::vector<int> clicks;
};

// A click counts only while the alert is showing and the index names one of its buttons. The first
// valid click closes the alert, reaches the delegate once and takes the alert off the shown list.
// Showing logs the title, the message and the buttons.
TEST_F(IosLayerTest, AlertsAreShownLoggedAndAnsweredOnce) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto alert = std::make_shared<ios::UIAlertView>("Title", "Message", delegate);
    alert->addButtonWithTitle("OK");
    alert->addButtonWithTitle("Cancel");
    LogCapture log;

    EXPECT_FALSE(alert->clickButton(0));  // not on screen yet
    alert->show();
    EXPECT_TRUE(alert->isVisible());
    EXPECT_THAT(log.messages("UIAlertView"), testing::ElementsAre("\"Title\" \"Message\" buttons: OK, Cancel"));
    EXPECT_FALSE(alert->clickButton(2));
    EXPECT_TRUE(alert->clickButton(1));
    EXPECT_FALSE(alert->clickButton(0));  // already closed

    EXPECT_EQ(delegate->clicks, std::vector<int>{1});
    EXPECT_TRUE(ios::UIAlertView::shownAlerts().empty());
}

}  // namespace
}  // namespace krtest
