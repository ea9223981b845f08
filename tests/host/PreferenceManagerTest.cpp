// The preference facade "SHELL_PREF" and what the loading screen stores in it.
#include <gmock/gmock.h>

#include "Managers/PreferenceManager.h"
#include "framework/core/Preferences.h"
#include "tests/host/HostTestEnv.h"

namespace krtest {
namespace {

using PreferenceManagerTest = HostTest;

// A first run, destroyed at once, followed by a restart must leave the defaults stored on disk in
// SHELL_PREF.json under prefsDir().
TEST_F(PreferenceManagerTest, FreshInstallHoldsBrandAndLanguage) {
    { DesktopRun run; }
    restartProcess();
    EXPECT_EQ(PreferenceManager::getPreferenceString("BRAND"), "ORBITA");
    EXPECT_EQ(PreferenceManager::getPreferenceString("lang"), "EN");
    EXPECT_TRUE(std::filesystem::exists(prefsDir() / "SHELL_PREF.json"));
}

// A language written during a run survives restarts, while a written brand is back to its default
// after each of two later starts.
TEST_F(PreferenceManagerTest, LanguageWrittenByAModuleSurvivesLaterStarts) {
    {
        DesktopRun run;
        ASSERT_TRUE(PreferenceManager::writePreferenceString("lang", "TH"));
        ASSERT_TRUE(PreferenceManager::writePreferenceString("BRAND", "SOMETHING ELSE"));
    }
    for (int start = 0; start < 2; ++start) {
        restartProcess();
        DesktopRun run;
        EXPECT_EQ(PreferenceManager::getPreferenceString("lang"), "TH");
        EXPECT_EQ(PreferenceManager::getPreferenceString("BRAND"), "ORBITA");
    }
}

// A key never written reads as "", 0 or false, and checkPref reports it absent.
TEST_F(PreferenceManagerTest, AbsentKeysReadAsEmptyZeroAndFalse) {
    EXPECT_EQ(PreferenceManager::getPreferenceString("never"), "");
    EXPECT_EQ(PreferenceManager::getPreferenceInt("never"), 0);
    EXPECT_FALSE(PreferenceManager::getPreferenceBoolean("never"));
    EXPECT_FALSE(PreferenceManager::checkPref("never"));

    // A value of another kind, or an integer too wide for 32 bits, is absent
    // to the typed getters.
    ASSERT_TRUE(PreferenceManager::writePreferenceString("text", "12"));
    // Written through fw::Preferences directly. 1 << 40 is 1,099,511,627,776, above 2,147,483,647,
    // so getPreferenceInt reads it as 0.
    fw::Preferences::get("SHELL_PREF").putInteger("wide", std::int64_t{1} << 40);
    EXPECT_EQ(PreferenceManager::getPreferenceInt("text"), 0);
    EXPECT_FALSE(PreferenceManager::getPreferenceBoolean("text"));
    EXPECT_EQ(PreferenceManager::getPreferenceInt("wide"), 0);
}

// No flush is called; restartProcess rereads the store from disk. A negative int and a non-ASCII
// string must round-trip unchanged.
TEST_F(PreferenceManagerTest, EveryWriteIsOnDiskWhenTheCallReturns) {
    ASSERT_TRUE(PreferenceManager::writePreferenceInt("coins", -42));
    ASSERT_TRUE(PreferenceManager::writePreferenceBoolean("sound", true));
    ASSERT_TRUE(PreferenceManager::writePreferenceString("name", "Åsa"));

    restartProcess();
    EXPECT_EQ(PreferenceManager::getPreferenceInt("coins"), -42);
    EXPECT_TRUE(PreferenceManager::getPreferenceBoolean("sound"));
    EXPECT_EQ(PreferenceManager::getPreferenceString("name"), "Åsa");
}

// loadPreferences changes which store the static getters and writers use. Keys from the earlier
// store are invisible until it is loaded again.
TEST_F(PreferenceManagerTest, LoadPreferencesSwitchesTheStore) {
    ASSERT_TRUE(PreferenceManager::writePreferenceString("BRAND", "ORBITA"));

    PreferenceManager::loadPreferences("MODULE_PREF");
    EXPECT_EQ(PreferenceManager::prefsName(), "MODULE_PREF");
    EXPECT_FALSE(PreferenceManager::checkPref("BRAND"));
    ASSERT_TRUE(PreferenceManager::writePreferenceInt("level", 7));
    // The write landed in MODULE_PREF only; SHELL_PREF does not gain the key.
    EXPECT_EQ(fw::Preferences::get("MODULE_PREF").getInteger("level"), 7);
    EXPECT_FALSE(fw::Preferences::get("SHELL_PREF").contains("level"));

    PreferenceManager::loadPreferences("SHELL_PREF");
    EXPECT_TRUE(PreferenceManager::checkPref("BRAND"));
}

}  // namespace
}  // namespace krtest
