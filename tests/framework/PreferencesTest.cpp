// Preference stores across processes and crashes. The test binary runs
// itself as the second process: "--write-store DIR" writes and flushes a
// store, "--flush-forever DIR" rewrites one over and over until killed.
#include "framework/core/Preferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "framework/core/Json.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* STORE = "SHELL_PREF";

// Two complete contents the crash test alternates between; large enough
// that a write takes a while.
void fillGeneration(fw::Preferences& prefs, int generation) {
    prefs.clear();
    prefs.putInteger("generation", generation);
    for (int i = 0; i < 200; ++i) {
        prefs.putString("key" + std::to_string(i), std::string(200, static_cast<char>('a' + generation % 26)));
    }
}

int writeStore(const std::string& dir) {
    fw::Preferences::setStorageDir(dir);
    auto& prefs = fw::Preferences::get(STORE);
    prefs.putString("lang", "th");
    prefs.putInteger("BRAND", 7);
    prefs.putBoolean("sound", true);
    prefs.putString("text", "quote \" backslash \\ unicode \u00e9");
    return prefs.flush() ? 0 : 1;
}

int flushForever(const std::string& dir) {
    fw::Preferences::setStorageDir(dir);
    auto& prefs = fw::Preferences::get(STORE);
    for (int generation = 1;; ++generation) {
        fillGeneration(prefs, generation);
        if (!prefs.flush()) return 1;
        // Tell the test that a flush has completed; it kills us after that.
        if (generation == 1) krtest::writeFile(std::filesystem::path(dir) / "flushed", "");
    }
}

fw::Preferences& reopen(const std::string& dir) {
    fw::Preferences::setStorageDir(dir);  // forgets the stores opened before
    return fw::Preferences::get(STORE);
}

TEST(Preferences, ValuesSurviveIntoAnotherProcess) {
    krtest::TempDir dir;
    const int status = krtest::runCommand({krtest::selfExecutable(), "--write-store", dir.str()},
                                          dir / "child.log");
    ASSERT_EQ(status, 0);
    auto& prefs = reopen(dir.str());
    EXPECT_EQ(prefs.getString("lang"), "th");
    EXPECT_EQ(prefs.getInteger("BRAND"), 7);
    EXPECT_TRUE(prefs.getBoolean("sound"));
    EXPECT_EQ(prefs.getString("text"), "quote \" backslash \\ unicode \u00e9");
    EXPECT_TRUE(prefs.contains("lang"));
    EXPECT_FALSE(prefs.contains("missing"));
    // Values of another kind read as the default.
    EXPECT_EQ(prefs.getInteger("lang", -1), -1);
    EXPECT_EQ(prefs.getString("BRAND", "none"), "none");
}

TEST(Preferences, KilledDuringFlushesLeavesOldOrNewContents) {
    krtest::TempDir dir;
    {
        auto& prefs = reopen(dir.str());
        fillGeneration(prefs, 0);
        ASSERT_TRUE(prefs.flush());
    }
    const auto file = dir / (std::string(STORE) + ".json");
    for (int round = 0; round < 8; ++round) {
        const pid_t child = krtest::startProcess(
            {krtest::selfExecutable(), "--flush-forever", dir.str()}, dir / "child.log");
        ASSERT_GT(child, 0);
        // Once the writer has completed a flush, let it run a little into
        // the following ones (bounded wait; the kill lands at a varying point).
        const auto flushed = dir / "flushed";
        for (int i = 0; i < 3000 && !std::filesystem::exists(flushed); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(std::filesystem::exists(flushed)) << "the writer never flushed";
        std::filesystem::remove(flushed);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_TRUE(krtest::waitForProcess(child, 10000, &status));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

        const auto text = krtest::readFile(file);
        const auto tree = fw::json::parse(text);
        ASSERT_TRUE(tree) << "broken store after kill " << round << ": " << tree.error();
        auto& prefs = reopen(dir.str());
        const auto generation = prefs.getInteger("generation", -1);
        ASSERT_GE(generation, 1);
        // Whole contents of one generation, not a mix.
        const std::string expected(200, static_cast<char>('a' + generation % 26));
        for (int i = 0; i < 200; ++i) ASSERT_EQ(prefs.getString("key" + std::to_string(i)), expected);
    }
}

TEST(Preferences, TextThatIsNotUtf8IsStoredWithoutFailing) {
    krtest::TempDir dir;
    auto& prefs = reopen(dir.str());
    prefs.putString("raw", std::string("ok\xff\xfe"));
    prefs.putString("good", "fine");
    ASSERT_TRUE(prefs.flush());
    auto& again = reopen(dir.str());
    EXPECT_EQ(again.getString("good"), "fine");
    EXPECT_EQ(again.getString("raw").rfind("ok", 0), 0u);
}

TEST(Preferences, RemoveClearAndFlushErrors) {
    krtest::TempDir dir;
    auto& prefs = reopen(dir.str());
    prefs.putString("a", "1");
    prefs.putString("b", "2");
    prefs.remove("a");
    EXPECT_FALSE(prefs.contains("a"));
    EXPECT_TRUE(prefs.flush());
    EXPECT_EQ(reopen(dir.str()).getString("b"), "2");

    // A storage folder that cannot be created fails the flush, not the process.
    krtest::writeFile(dir / "blocker", "a file");
    auto& blocked = reopen((dir / "blocker" / "prefs").string());
    blocked.putString("x", "y");
    EXPECT_FALSE(blocked.flush());
}

// A flush that would write what storage already holds leaves the file alone
// (the launcher writes the same brand at every start); any change, or a file
// gone from storage, is written. Each write replaces the file by a new one.
TEST(Preferences, FlushWritesOnlyWhatStorageDoesNotHoldYet) {
    krtest::TempDir dir;
    const std::filesystem::path file = dir / (std::string(STORE) + ".json");
    const auto identity = [&] {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? static_cast<long long>(info.st_ino) : -1LL;
    };
    auto& prefs = reopen(dir.str());
    prefs.putString("BRAND", "ORBITA");
    ASSERT_TRUE(prefs.flush());
    const long long first = identity();
    ASSERT_NE(first, -1);

    prefs.putString("BRAND", "ORBITA");
    ASSERT_TRUE(prefs.flush());
    EXPECT_EQ(identity(), first) << "the same value was written again";

    // A new process that reads the store and puts the same value: no write.
    auto& again = reopen(dir.str());
    again.putString("BRAND", "ORBITA");
    ASSERT_TRUE(again.flush());
    EXPECT_EQ(identity(), first) << "a value read from storage was written again";

    again.putString("BRAND", "OTHER");
    ASSERT_TRUE(again.flush());
    EXPECT_NE(identity(), first);
    EXPECT_EQ(reopen(dir.str()).getString("BRAND"), "OTHER");

    std::filesystem::remove(file);
    auto& kept = reopen(dir.str());
    kept.putString("lang", "EN");
    ASSERT_TRUE(kept.flush());
    std::filesystem::remove(file);
    ASSERT_TRUE(kept.flush());
    EXPECT_EQ(reopen(dir.str()).getString("lang"), "EN") << "a removed store was not written again";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-store") == 0) return writeStore(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--flush-forever") == 0) return flushForever(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
