// How module files reach the device, and that only verified modules run:
// every test ends with the right files on the device, a correct stored list,
// and no module loaded that did not match its list entry.
#include <gmock/gmock.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fcntl.h>
#include <linux/fs.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/delivery/DeliveryFixture.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::Pair;

namespace delivery {
namespace {

const char* const kFailed = "File downloading failed!";

std::string failedMessage(const std::string& listName) {
    return std::string(kFailed) + "./shell/" + listName + " missing";
}

// The plain first run: everything fetched once, the server's list stored byte
// for byte, the lobby current.
TEST_F(DeliveryTest, FirstRunFetchesEverythingOnce) {
    auto files = withLobby({{"a.bin", bytes(3000, 1)}, {"img/b.png", bytes(10, 2)},
                            {"c/d/e.dat", ""}, {"classes/lobby.jar", bytes(500, 3)}});
    publish(files, 100);
    launch();
    ASSERT_TRUE(runUntilLobby()) << shellStatusName(status());
    expectDevice(files, listText(files, 100));
    for (const ModuleFile& file : files) EXPECT_EQ(requests(file.name), 1) << file.name;
    EXPECT_EQ(screen().totalShellFiles, 5);
    EXPECT_EQ(screen().totalDownloadCount, 5);
    EXPECT_EQ(lobbyLoads(), 1);
    expectNothingOutsideShell();
}

// Nothing changed on the server: the step that processes the list goes
// straight on to COMPLETED, without a single file request.
TEST_F(DeliveryTest, NothingChangedGoesFromTheListToCompleted) {
    auto files = withLobby({{"a.bin", bytes(3000, 1)}});
    publish(files, 100);
    launch();
    ASSERT_TRUE(runUntilLobby());
    quit();

    log_->clear();
    launch();
    ASSERT_TRUE(runUntil([&] { return lobbyIsCurrent(); }));
    // The states in the order the boot stepped through them.
    std::vector<std::string> seen;
    for (const std::string& step : log_->messages("<><><><>")) {
        const std::string prefix = "currentStatus: ";
        if (step.rfind(prefix, 0) != 0) continue;
        const std::string state = step.substr(prefix.size());
        if (seen.empty() || seen.back() != state) seen.push_back(state);
    }
    auto listed = std::find(seen.begin(), seen.end(), "GET_DOWNLOAD_LIST");
    ASSERT_NE(listed, seen.end()) << testing::PrintToString(seen);
    ASSERT_NE(listed + 1, seen.end());
    EXPECT_EQ(*(listed + 1), "COMPLETED") << testing::PrintToString(seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "START_DOWNLOAD"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "CHECK_STATUS"), 0);
    EXPECT_EQ(screen().totalShellFiles, 0);
    for (const ModuleFile& file : files) EXPECT_EQ(requests(file.name), 1) << file.name;
    expectDevice(files, listText(files, 100));
}

// A server list older than the stored one is not applied: nothing fetched,
// the stored list rewritten from its own entries (without its date).
TEST_F(DeliveryTest, StoredListNewerThanTheServersIsKept) {
    auto files = withLobby({{"a.bin", bytes(3000, 1)}});
    publish(files, 200);
    launch();
    ASSERT_TRUE(runUntilLobby());
    quit();

    auto older = withLobby({{"a.bin", bytes(3000, 9)}, {"new.bin", bytes(50, 4)}});
    publish(older, 100);
    launch();
    ASSERT_TRUE(runUntilLobby());
    EXPECT_EQ(requests("a.bin"), 1);
    EXPECT_EQ(requests("new.bin"), 0);
    EXPECT_FALSE(fs::exists(shellPath("new.bin")));
    expectDevice(files, listText(files, std::nullopt), Compare::Content);
}

// One file of five answers 404: the other four count, the boot waits with
// the message naming the file; once it is there, OK fetches only it.
TEST_F(DeliveryTest, OneMissingFileOfFiveStopsTheBootUntilItIsThere) {
    auto files = withLobby({{"a.bin", bytes(100, 1)}, {"b.bin", bytes(100, 2)},
                            {"missing.bin", bytes(100, 3)}, {"d.bin", bytes(100, 4)}});
    publish(files, 1);
    unserve("missing.bin");
    launch();
    ASSERT_TRUE(runUntil([this] { return screen().totalDownloadCount == 4 && message(); }));
    EXPECT_EQ(*message(), failedMessage("missing.bin"));
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_EQ(screen().totalDownloadCount, 4);
    EXPECT_EQ(status(), ShellStatus::CHECK_STATUS);
    EXPECT_EQ(lobbyLoads(), 0);
    EXPECT_FALSE(fs::exists(shellPath("missing.bin")));

    serveFiles(files);
    screen().confirmMessage();
    ASSERT_TRUE(runUntilLobby());
    EXPECT_EQ(requests("missing.bin"), 2);
    EXPECT_EQ(requests("a.bin"), 1);
    expectDevice(files, listText(files, 1));
}

// A body that does not match its checksum is deleted and reported, and a
// lobby that does not match is never loaded.
TEST_F(DeliveryTest, BodiesThatDoNotMatchTheirChecksumsAreDeleted) {
    auto files = withLobby({{"a.bin", bytes(100, 1)}});
    publish(files, 1);
    serveFiles({{"a.bin", bytes(100, 2)}, {"classes/lobby_desktop.jar", bytes(4000, 5)}});
    launch();
    ASSERT_TRUE(runUntil([this] {
        return message() && requests("a.bin") == 1 && requests("classes/lobby_desktop.jar") == 1 &&
               !fs::exists(shellPath("a.bin")) && !fs::exists(shellPath("classes/lobby_desktop.jar"));
    }));
    EXPECT_THAT(*message(), testing::StartsWith(kFailed));
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_EQ(screen().totalDownloadCount, 0);
    EXPECT_EQ(log_->messages("Loading file").size(), 0u);

    serveFiles(files);
    screen().confirmMessage();
    ASSERT_TRUE(runUntilLobby());
    expectDevice(files, listText(files, 1));
}

// A body cut off by the server counts as failed and leaves no partial file.
TEST_F(DeliveryTest, BodyCutOffByTheServerIsNotKept) {
    auto files = withLobby({{"a.bin", bytes(200000, 1)}});
    publish(files, 1);
    writeConfig(cutPackageBase());
    cutBodiesOf("/a.bin");
    launch();
    ASSERT_TRUE(runUntilMessage());
    EXPECT_EQ(*message(), failedMessage("a.bin"));
    ASSERT_TRUE(runUntil([this] { return screen().totalDownloadCount == 1; }));
    EXPECT_FALSE(fs::exists(shellPath("a.bin")));
    EXPECT_EQ(lobbyLoads(), 0);

    cutBodiesOf("");
    screen().confirmMessage();
    ASSERT_TRUE(runUntilLobby());
    expectDevice(files, listText(files, 1));
}

// The server goes away in the middle of a download and comes back: the
// failed file is reported, and OK fetches it once the server is back.
TEST_F(DeliveryTest, ServerStoppedMidDownloadThenBack) {
    auto files = withLobby({{"big.slow", bytes(128 * 1024, 1)}});
    publish(files, 1);
    launch();
    ASSERT_TRUE(runUntil([this] { return downloading("big.slow"); }));
    server().stop();
    ASSERT_TRUE(runUntilMessage());
    EXPECT_EQ(*message(), failedMessage("big.slow"));
    EXPECT_FALSE(fs::exists(shellPath("big.slow")));

    ASSERT_TRUE(server().restart().isOk());
    screen().confirmMessage();
    ASSERT_TRUE(runUntilLobby());
    expectDevice(files, listText(files, 1));
}

// Paused while files are still arriving: what was verified is stored, and
// the resumed boot fetches only what is missing.
TEST_F(DeliveryTest, PauseWhileDownloadingThenResume) {
    auto files = withLobby({{"small.bin", bytes(100, 1)}, {"big.slow", bytes(128 * 1024, 2)}});
    publish(files, 1);
    launch();
    ASSERT_TRUE(runUntil([this] {
        return status() == ShellStatus::CHECK_STATUS && screen().totalDownloadCount == 2 &&
               downloading("big.slow");
    }));
    app_->pause();
    EXPECT_THAT(storedEntries(),
                testing::UnorderedElementsAre(
                    Pair("classes/lobby_desktop.jar", md5Hex(files[0].content)),
                    Pair("small.bin", md5Hex(files[1].content))));
    app_->resume();
    ASSERT_TRUE(runUntilLobby());
    EXPECT_EQ(requests("small.bin"), 1);
    EXPECT_EQ(requests("classes/lobby_desktop.jar"), 1);
    expectDevice(files, listText(files, 1));
}

// A restart (OK on a message) while a download of the previous pass is still
// running, and the file changes on the server meanwhile: the late completion
// of the old pass counts for nothing and writes nothing.
TEST_F(DeliveryTest, RestartWhileThePreviousPassIsStillDownloading) {
    auto first = withLobby({{"big.slow", bytes(128 * 1024, 1)}, {"missing.bin", bytes(10, 2)}});
    publish(first, 1);
    unserve("missing.bin");
    launch();
    ASSERT_TRUE(runUntil([this] { return message() && downloading("big.slow"); }));

    auto second = withLobby({{"big.slow", bytes(128 * 1024, 3)}, {"missing.bin", bytes(10, 2)}});
    publish(second, 2);
    screen().confirmMessage();
    // The old transfer usually ends first (it began earlier), but on a busy
    // machine either may: whichever ends last, the boot waits for the new
    // one and the old one's body counts for nothing.
    ASSERT_TRUE(runUntilLobby());
    EXPECT_EQ(screen().totalDownloadCount, screen().totalShellFiles);
    ASSERT_TRUE(runUntil([this] { return requests("big.slow") == 2; }));
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(lobbyLoads(), 1);
    expectDevice(second, listText(second, 2));
}

// "%20" in a name: the URL keeps it, the file on the device has a space, the
// record keeps "%20".
TEST_F(DeliveryTest, SpacesTravelAsPercentTwenty) {
    auto files = withLobby({{"img/big%20fish.png", bytes(300, 1)}, {"zz.slow", bytes(64 * 1024, 2)}});
    publish(files, 1);
    launch();
    ASSERT_TRUE(runUntil([this] { return screen().totalDownloadCount == 2; }));
    app_->pause();
    EXPECT_THAT(storedEntries(),
                testing::Contains(Pair("img/big%20fish.png", md5Hex(files[1].content))));
    app_->resume();
    ASSERT_TRUE(runUntilLobby());
    EXPECT_EQ(requests("img/big%20fish.png"), 1);
    EXPECT_TRUE(fs::exists(shellPath("img/big fish.png")));
    EXPECT_FALSE(fs::exists(shellPath("img/big%20fish.png")));
    expectDevice(files, listText(files, 1));
}

// Checksums written in capitals match, the lobby included, and a second run
// finds nothing to fetch.
TEST_F(DeliveryTest, ChecksumsInCapitals) {
    auto files = withLobby({{"a.bin", bytes(100, 1)}});
    std::vector<std::string> capitals;
    for (const ModuleFile& file : files) {
        std::string checksum = md5Hex(file.content);
        for (char& c : checksum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        capitals.push_back(checksum);
    }
    serveFiles(files);
    serveList(listText(files, 1, capitals));
    launch();
    ASSERT_TRUE(runUntilLobby());
    quit();
    launch();
    ASSERT_TRUE(runUntilLobby());
    EXPECT_EQ(requests("a.bin"), 1);
    expectDevice(files, listText(files, 1, capitals));
}

// A name listed twice on the server is fetched and stored once.
TEST_F(DeliveryTest, NameListedTwice) {
    auto files = withLobby({{"a.bin", bytes(100, 1)}, {"a.bin", bytes(100, 1)}});
    publish(files, 1);
    launch();
    ASSERT_TRUE(runUntilLobby());
    EXPECT_EQ(requests("a.bin"), 1);
    expectDevice(files, listText(files, 1));
}

// A stored list that cannot be read: "Error", then after OK the whole
// server list is fetched.
TEST_F(DeliveryTest, UnreadableStoredList) {
    auto files = withLobby({{"a.bin", bytes(100, 1)}});
    publish(files, 1);
    krtest::writeFile(storedList(), "{\"files\": [ truncated");
    launch();
    ASSERT_TRUE(runUntilMessage());
    EXPECT_EQ(*message(), "Error");
    screen().confirmMessage();
    ASSERT_TRUE(runUntilLobby());
    expectDevice(files, listText(files, 1));
}

// Makes a folder unwritable even for root (immutable), or plainly read-only
// for other users; undone at the end of scope.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        if (::geteuid() != 0) {
            fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
            ok_ = true;
            return;
        }
        ok_ = setImmutable(true);
    }
    ~ReadOnlyFolder() { release(); }
    void release() {
        if (!ok_) return;
        if (::geteuid() != 0) {
            fs::permissions(dir_, fs::perms::owner_all);
        } else {
            setImmutable(false);
        }
        ok_ = false;
    }
    bool ok() const { return ok_; }

private:
    bool setImmutable(bool on) {
        int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    fs::path dir_;
    bool ok_ = false;
};

// The shell folder cannot be written: the failure is shown, nothing is
// loaded, and once it can be written again OK completes the boot.
TEST_F(DeliveryTest, ReadOnlyShellFolder) {
    struct Case {
        std::vector<const char*> folders;  // made read-only, below the shell folder
        const char* message;               // what the message starts with
    };
    const Case cases[] = {
        {{"", "configs"}, "Version checking failed."},
        {{""}, kFailed},
        {{"classes"}, "File downloading failed!./shell/classes/lobby_desktop.jar missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove_all(shellPath());
        auto files = withLobby({{"a.bin", bytes(100, 1)}});
        publish(files, 1);
        fs::create_directories(shellPath("configs"));
        std::vector<std::unique_ptr<ReadOnlyFolder>> locks;
        for (const char* folder : c.folders) {
            locks.push_back(std::make_unique<ReadOnlyFolder>(shellPath(folder)));
            if (!locks.back()->ok()) GTEST_SKIP() << "cannot make a folder read-only here";
        }
        launch();
        ASSERT_TRUE(runUntilMessage());
        EXPECT_THAT(*message(), testing::StartsWith(c.message));
        for (int i = 0; i < 20; ++i) frame();
        EXPECT_EQ(lobbyLoads(), 0);

        for (auto it = locks.rbegin(); it != locks.rend(); ++it) (*it)->release();
        screen().confirmMessage();
        ASSERT_TRUE(runUntilLobby());
        expectDevice(files, listText(files, 1));
        quit();
        log_->clear();
    }
}

// Names that would leave the shell folder are never requested nor written.
TEST_F(DeliveryTest, NamesThatClimbOutAreRefused) {
    auto files = withLobby({{"a.bin", bytes(100, 1)}});
    auto listed = files;
    listed.push_back({"../escape.bin", "x"});
    listed.push_back({"classes/../../../escape.bin", "y"});
    serveFiles(files);
    krtest::writeFile(packageDir().parent_path() / "escape.bin", "x");
    serveList(listText(listed, 1));
    launch();
    ASSERT_TRUE(runUntilMessage());
    EXPECT_THAT(*message(), testing::StartsWith(kFailed));
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_EQ(requests("../escape.bin"), 0);
    EXPECT_EQ(requests("classes/../../../escape.bin"), 0);
    EXPECT_EQ(lobbyLoads(), 0);
    expectNothingOutsideShell();
    EXPECT_FALSE(fs::exists(workDir_ / "escape.bin"));
    EXPECT_FALSE(fs::exists(temp_ / "escape.bin"));
}

// The lobby is damaged on the device after a good boot: it is not loaded,
// the user is told, and OK fetches it again.
TEST_F(DeliveryTest, LobbyDamagedAfterASuccessfulBoot) {
    auto files = withLobby({{"a.bin", bytes(100, 1)}});
    publish(files, 1);
    launch();
    ASSERT_TRUE(runUntilLobby());
    quit();

    {
        std::ofstream damage(shellPath("classes/lobby_desktop.jar"), std::ios::app | std::ios::binary);
        damage << "tampered";
    }
    log_->clear();
    launch();
    ASSERT_TRUE(runUntilMessage());
    EXPECT_EQ(*message(), ScreenClass::LOBBY_DAMAGED_MESSAGE);
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_EQ(log_->messages("Loading file").size(), 0u);
    EXPECT_EQ(lobbyLoads(), 0);

    screen().confirmMessage();
    ASSERT_TRUE(runUntilLobby());
    EXPECT_EQ(requests("classes/lobby_desktop.jar"), 2);
    EXPECT_EQ(requests("a.bin"), 1);
    expectDevice(files, listText(files, 1));
}

}  // namespace
}  // namespace delivery
