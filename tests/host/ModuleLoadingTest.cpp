// loadGame in its desktop and iOS forms, with two test modules built as
// shared objects and copied under ".jar" names.
#include <gmock/gmock.h>

#include "host/ShellInfo2.h"
#include "host/app/IOSMoeLauncher.h"
#include "platform/ios/UIApplication.h"
#include "tests/host/HostTestEnv.h"
#include "tests/support/LogCapture.h"
#include "util/BasePlatformResolver.h"

namespace krtest {
namespace {

// The entry name passed to every successful load.
constexpr const char* kLobbyEntry = "com.game.corvina.LobbyScreen";

class ModuleLoadingTest : public HostTest {
protected:
    // gameName is static and outlives each test, so it is cleared here to keep a value from an
    // earlier test from passing this one.
    void SetUp() override {
        HostTest::SetUp();
        ShellInfo2::gameName.clear();
    }

    // Copies a built module to `relativePath` below `dir`.
    static std::string install(const char* builtModule, const std::filesystem::path& dir,
                               const std::string& relativePath) {
        // Creates any missing parent folders and overwrites an earlier copy. The full path is
        // returned for callers that load by absolute path.
        const auto target = dir / relativePath;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(builtModule, target,
                                   std::filesystem::copy_options::overwrite_existing);
        return target.string();
    }
};

// Relative paths resolve against the work folder, which is the working directory. The writer
// module fills in the token and the screen on the shared ShellInfo and sets the static game name.
// The reader, loaded next, builds its token from those values and the hardware id, which shows
// that both modules see the same state.
TEST_F(ModuleLoadingTest, ValueStoredByOneModuleIsSeenByTheNext) {
    install(KRTEST_WRITER_MODULE, workDir(), "shell/classes/lobby_desktop.jar");
    install(KRTEST_READER_MODULE, workDir(), "shell/classes/reader.jar");
    DesktopRun run;
    LogCapture log;

    auto lobby = run.shellInfo.iActionResolver->loadGame("./shell/classes/lobby_desktop.jar", kLobbyEntry);
    ASSERT_NE(lobby, nullptr);
    EXPECT_EQ(run.shellInfo.authenticationToken, "token-from-writer");
    EXPECT_NE(run.shellInfo.screenObj, nullptr);
    EXPECT_EQ(ShellInfo2::gameName, "fish-hunter");

    auto reader = BasePlatformResolver::loadGame(run.shellInfo, "./shell/classes/reader.jar", "test.Reader");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(run.shellInfo.persistenceToken,
              "token-from-writer|125|fish-hunter|" + run.game->getHWID());

    run.game->setScreen(lobby);
    EXPECT_EQ(run.game->getScreen(), lobby);
}

TEST_F(ModuleLoadingTest, DesktopLoadWritesEveryStageInOrder) {
    const std::string path = install(KRTEST_WRITER_MODULE, workDir(), "shell/classes/lobby_desktop.jar");
    DesktopRun run;
    LogCapture log;

    ASSERT_NE(run.game->loadGame(path, kLobbyEntry), nullptr);

    // Each log line's tag is the text before its first ':'. The order shows "Loading file" opening
    // and closing every other stage.
    std::vector<std::string> tags;
    for (const std::string& line : log.lines()) tags.push_back(line.substr(0, line.find(':')));
    EXPECT_THAT(tags, testing::ElementsAre("Loading file", "pathtoJar", "Class", "Constructor",
                                           "New Instance", "Loading file"));
    EXPECT_EQ(log.messages("Loading file"),
              (std::vector<std::string>{"Starting: " + path + " " + kLobbyEntry, "Ending"}));
    EXPECT_THAT(log.messages("New Instance"), testing::ElementsAre(testing::HasSubstr("WriterScreen")));
}

// One way a load can fail: the file and entry to try, and text that the single "loadGame" error
// line must contain.
struct FailureCase {
    const char* name;
    const char* file;   // below the working directory
    const char* entry;
    const char* error;  // part of the "loadGame" error line
};

class LoadFailureTest : public ModuleLoadingTest,
                        public testing::WithParamInterface<FailureCase> {};

// The work folder holds the writer module and a ".jar" that is not a shared object. Every failure
// returns null, logs one reason, and still closes "Loading file" with "Ending", with no instance
// made.
TEST_P(LoadFailureTest, GivesNoneAndTellsWhy) {
    install(KRTEST_WRITER_MODULE, workDir(), "classes/lobby_desktop.jar");
    writeFile(workDir() / "classes" / "notes.jar", "PK\x03\x04 not a shared object");
    DesktopRun run;
    LogCapture log;

    EXPECT_EQ(run.game->loadGame(GetParam().file, GetParam().entry), nullptr);

    EXPECT_THAT(log.messages("loadGame"), testing::ElementsAre(testing::HasSubstr(GetParam().error)));
    EXPECT_THAT(log.messages("Loading file"), testing::ElementsAre(testing::_, "Ending"));
    EXPECT_TRUE(log.messages("New Instance").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, LoadFailureTest,
    testing::Values(
        FailureCase{"MissingFile", "classes/lobby.jar", kLobbyEntry, "no such module file"},
        FailureCase{"NotAModule", "classes/notes.jar", kLobbyEntry, "not a module"},
        FailureCase{"NoSuchEntry", "classes/lobby_desktop.jar", "com.game.corvina.Other", "no entry"},
        FailureCase{"NoConstructor", "classes/lobby_desktop.jar", "test.NoConstructor", "cannot be constructed"},
        FailureCase{"ConstructorThrows", "classes/lobby_desktop.jar", "test.Throws", "refused to start"},
        FailureCase{"ConstructorGivesNothing", "classes/lobby_desktop.jar", "test.Null", "gave no screen"}),
    [](const auto& p) { return std::string(p.param.name); });

// On iOS the module sits under the game URL in Documents. The load goes through the host's record
// and writes no "pathtoJar" stage line. A constructor that throws still gives null with the
// "refused to start" reason.
TEST_F(ModuleLoadingTest, IosLoadUsesTheHostRecordWithoutStageLines) {
    auto launcher = std::make_unique<IOSMoeLauncher>();
    launcher->applicationDidFinishLaunchingWithOptions(ios::UIApplication::sharedApplication(), {});
    ShellInfo& info = *launcher->lobbyInfo;
    const std::string path = install(KRTEST_WRITER_MODULE, *info.gameUrl, "shell/classes/lobby.jar");
    LogCapture log;

    auto lobby = BasePlatformResolver::loadGame(info, *info.gameUrl + "shell/classes/lobby.jar", kLobbyEntry);

    ASSERT_NE(lobby, nullptr);
    EXPECT_EQ(info.authenticationToken, "token-from-writer");
    EXPECT_TRUE(log.messages("pathtoJar").empty());
    EXPECT_EQ(launcher->loadGame(path, "test.Throws"), nullptr);
    EXPECT_THAT(log.messages("loadGame"), testing::ElementsAre(testing::HasSubstr("refused to start")));
}

// A bare ShellInfo has no action resolver, so both helpers give nothing back and each logs one
// line, two in all.
TEST_F(ModuleLoadingTest, ResolverHelpersGiveNothingWithoutHostServices) {
    ShellInfo bare;
    LogCapture log;
    EXPECT_EQ(BasePlatformResolver::getHWID(bare), "");
    EXPECT_EQ(BasePlatformResolver::loadGame(bare, "classes/lobby.jar", kLobbyEntry), nullptr);
    EXPECT_THAT(log.messages("BasePlatformResolver"), testing::SizeIs(2));
}

}  // namespace
}  // namespace krtest
