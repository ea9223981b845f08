// A module built for another launcher build is refused from its file alone,
// before any of its code runs; one built for this build loads. The probe
// modules (modules/ProbeModule.cpp, built as modules of other builds in
// CMakeLists.txt) set KRTEST_PROBE_OPENED when they are opened; damaged and
// truncated files are made from the stamped probe's bytes.
#include <elf.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "host/ModuleStamp.h"
#include "host/app/IOSMoeLauncher.h"
#include "platform/ios/UIApplication.h"
#include "tests/host/HostTestEnv.h"
#include "tests/support/LogCapture.h"
#include "util/BasePlatformResolver.h"

namespace krtest {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Entry name passed to every load in this file. The stamped probe exports an entry under this
// name, so a load that passes the stamp check can build its screen.
constexpr const char* kProbeEntry = "test.Probe";
// Set only by a probe's static constructor. SetUp and TearDown clear it, so a non-null value
// inside a test means some probe was opened since that test began.
constexpr const char* kOpened = "KRTEST_PROBE_OPENED";

using Ehdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;

// How this launcher build is named in a refusal.
std::string launcher(const std::string& version, const std::string& sdkIdentity) {
    // Only the first 12 characters of the SDK identity are kept. For example, version "3.1" with a
    // 40-character identity gives "3.1 (SDK " plus those 12 characters plus ")". An identity
    // shorter than 12 characters is kept whole.
    return version + " (SDK " + sdkIdentity.substr(0, 12) + ")";
}
// The name every refusal reason gives for the running launcher, built from the compile-time
// KRSHELL_VERSION and KRSHELL_SDK_IDENTITY.
const std::string kThisLauncher = launcher(KRSHELL_VERSION, KRSHELL_SDK_IDENTITY);

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, which
// RefusalTest rejects before changing anything.
std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the stamp's descriptor (its magic) starts in a stamped module.
std::size_t stampAt(const std::string& bytes) {
    // The magic is searched for as its four bytes in host byte order, and the first match wins.
    const std::uint32_t magic = MODULE_STAMP_MAGIC;
    const std::size_t at = bytes.find(std::string(reinterpret_cast<const char*>(&magic), 4));
    EXPECT_NE(at, std::string::npos) << "no stamp in the stamped probe";
    // When no match is found, a failure is already recorded, and 0 is returned instead of npos so
    // callers never add offsets to npos.
    return at == std::string::npos ? 0 : at;
}

// Writes `value` in host byte order over the bytes at `at`.
template <typename T>
void put(std::string& bytes, std::size_t at, T value) {
    // Because put returns void, a failing ASSERT_LE returns from put alone: the bytes stay
    // unchanged and the failure is still recorded for the test.
    ASSERT_LE(at + sizeof(T), bytes.size());
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// Changes the bytes of the stamped probe into the file of a case.
using Change = std::function<void(std::string& bytes)>;

// The change used by the truncation cases, e.g. cutTo(0) for the empty file and
// cutTo(sizeof(Ehdr)) for a file that holds only its ELF header.
Change cutTo(std::size_t size) {
    return [size](std::string& bytes) { bytes.resize(size); };
}

struct RefusalCase {
    // Becomes the test's name through the instantiation's name generator and PrintTo.
    const char* name;
    // A path to a built probe module; every case starts from one of these files.
    const char* built;  // the built module the file starts from
    // An empty std::function is tested with `if (change)` before it is called.
    Change change;      // none: the file as built
    // Parts of the reason, which always starts with the file's path.
    std::vector<std::string> reason;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes, which include a
// std::function.
void PrintTo(const RefusalCase& refusal, std::ostream* out) {
    *out << refusal.name;
}

// Clears the probe's variable around HostTest's own setup and teardown, so a probe opened in one
// test cannot show up in the next.
class ModuleStampTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        ::unsetenv(kOpened);
    }
    void TearDown() override {
        ::unsetenv(kOpened);
        HostTest::TearDown();
    }

    // Writes `bytes` as the module file `name` in the working directory.
    std::string install(const std::string& name, const std::string& bytes) {
        // Every module goes under workDir()/classes. Its full path is what the loader receives and
        // what each refusal reason must start with.
        const auto path = workDir() / "classes" / name;
        std::filesystem::create_directories(path.parent_path());
        // trunc replaces a file of the same name left by an earlier step.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path.string();
    }

    // Null while no probe has been opened since SetUp; otherwise the build name the probe was
    // compiled with, "Stamped" for the stamped probe.
    static const char* opened() { return std::getenv(kOpened); }
};

TEST_F(ModuleStampTest, ModuleBuiltForThisLauncherLoads) {
    const std::string path = install("probe.jar", readBytes(KRTEST_PROBE_STAMPED));
    DesktopRun run;
    LogCapture log;

    auto screen = run.game->tryLoadGame(path, kProbeEntry);

    // On failure, the loader's reason is printed with the assertion.
    ASSERT_TRUE(screen) << screen.error();
    EXPECT_NE(*screen, nullptr);
    // The probe's static constructor ran, which shows the file was actually opened.
    EXPECT_STREQ(opened(), "Stamped");
    // A successful load logs nothing under "loadGame".
    EXPECT_TRUE(log.messages("loadGame").empty());
}

// The same fixture, run once for each RefusalCase below.
class RefusalTest : public ModuleStampTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, IsRefusedWithItsReasonBeforeItsCodeRuns) {
    std::string bytes = readBytes(GetParam().built);
    // An empty string here means the built probe was missing or unreadable, so the case would test
    // nothing.
    ASSERT_FALSE(bytes.empty());
    if (GetParam().change) GetParam().change(bytes);
    const std::string path = install("lobby_desktop.jar", bytes);
    DesktopRun run;
    LogCapture log;

    auto given = run.game->tryLoadGame(path, kProbeEntry);
    // tryLoadGame must refuse and hand back the reason rather than log it.
    ASSERT_FALSE(given);
    EXPECT_THAT(given.error(), StartsWith(path + ": "));
    for (const std::string& part : GetParam().reason) EXPECT_THAT(given.error(), HasSubstr(part));
    EXPECT_TRUE(log.messages("loadGame").empty()) << "tryLoadGame leaves the reason to its caller";

    // loadGame refuses the same file, logs exactly the reason tryLoadGame gave, and logs nothing
    // under "Class".
    EXPECT_EQ(run.game->loadGame(path, kProbeEntry), nullptr);
    EXPECT_THAT(log.messages("loadGame"), testing::ElementsAre(given.error()));
    EXPECT_TRUE(log.messages("Class").empty());
    // A null variable proves the file was refused before its static constructor could run, i.e.
    // before it was opened.
    EXPECT_EQ(opened(), nullptr) << "the module's code ran: " << opened();
}

const std::string kOtherIdentity = KRTEST_OTHER_SDK_IDENTITY;
// Appended to reasons in which the launcher names its own build.
const std::string kNotThisBuild = "; this launcher is " + kThisLauncher;
// Used for files whose stamp is missing or unreadable, so the module's launcher cannot be named.
const std::string kUnknown = "built for an unknown launcher" + kNotThisBuild;

INSTANTIATE_TEST_SUITE_P(
    Modules, RefusalTest,
    testing::Values(
        RefusalCase{"OtherIdentity",
                    KRTEST_PROBE_OTHERIDENTITY,
                    {},
                    {": module built for launcher " + launcher(KRSHELL_VERSION, kOtherIdentity) +
                     kNotThisBuild}},
        RefusalCase{"OtherVersion",
                    KRTEST_PROBE_OTHERVERSION,
                    {},
                    {": module built for launcher " +
                     launcher(KRTEST_OTHER_VERSION, KRSHELL_SDK_IDENTITY) + kNotThisBuild}},
        RefusalCase{"PartBuiltForAnotherIdentity",
                    KRTEST_PROBE_MIXED,
                    {},
                    {": module built for launcher " + launcher(KRSHELL_VERSION, kOtherIdentity) +
                     kNotThisBuild}},
        RefusalCase{
            "NoStamp", KRTEST_PROBE_NOSTAMP, {}, {": module without a build stamp: " + kUnknown}},
        RefusalCase{
            "WrongMagic",
            KRTEST_PROBE_STAMPED,
            [](std::string& bytes) { put<std::uint32_t>(bytes, stampAt(bytes), 0x21214b4f); },
            {": module with a damaged build stamp (magic 0x21214b4f, not 0x534d524b): " +
             kUnknown}},
        RefusalCase{"LaterStampFormat",
                    KRTEST_PROBE_STAMPED,
                    [](std::string& bytes) { put<std::uint32_t>(bytes, stampAt(bytes) + 4, 2); },
                    {": module with a build stamp of format 2, which this launcher does not read "
                     "(format 1)" +
                     kNotThisBuild}},
        RefusalCase{"UnterminatedVersion",
                    KRTEST_PROBE_STAMPED,
                    [](std::string& bytes) {
                        // The 32 bytes starting 8 past the magic are treated as the version text.
                        // Filling them all with '9' leaves no terminating NUL, so the text cannot
                        // be read.
                        const std::size_t version = stampAt(bytes) + 8;
                        bytes.replace(version, 32, std::string(32, '9'));
                    },
                    {": module with a damaged build stamp (unreadable text): " + kUnknown}},
        RefusalCase{"ShortStamp",
                    KRTEST_PROBE_STAMPED,
                    [](std::string& bytes) {
                        // A descriptor of the magic alone, followed by empty
                        // notes where the rest of it was.
                        const std::size_t at = stampAt(bytes);
                        // The word 16 bytes before the magic is set to 4, making the descriptor
                        // hold the magic alone. The rest of the stamp is zeroed, so it reads as
                        // empty notes.
                        put<std::uint32_t>(bytes, at - 16, 4);
                        // Only the bytes after the 4-byte magic are zeroed; the magic itself is
                        // kept.
                        bytes.replace(at + 4, sizeof(ModuleStamp) - 4,
                                      std::string(sizeof(ModuleStamp) - 4, '\0'));
                    },
                    {": module with a damaged build stamp (4 bytes): " + kUnknown}},
        RefusalCase{
            "NoteLongerThanTheFile",
            KRTEST_PROBE_STAMPED,
            [](std::string& bytes) { put<std::uint32_t>(bytes, stampAt(bytes) - 16, 0xffffffff); },
            {": not a module: a note runs past the end of its segment"}},
        RefusalCase{
            "EmptyFile", KRTEST_PROBE_STAMPED, cutTo(0), {": not a module: not an ELF file"}},
        RefusalCase{"CutInItsElfHeader",
                    KRTEST_PROBE_STAMPED,
                    cutTo(sizeof(Ehdr) / 2),
                    {": not a module: the file ends before its ELF header"}},
        RefusalCase{"CutAfterItsElfHeader",
                    KRTEST_PROBE_STAMPED,
                    cutTo(sizeof(Ehdr)),
                    {": not a module: the file ends before its program headers"}},
        RefusalCase{"CutInItsStamp",
                    KRTEST_PROBE_STAMPED,
                    [](std::string& bytes) { bytes.resize(stampAt(bytes) + 20); },
                    {": not a module: the file ends before its notes"}},
        RefusalCase{"ProgramHeadersOutsideTheFile",
                    KRTEST_PROBE_STAMPED,
                    [](std::string& bytes) {
                        // The program header offset becomes 8 below the largest value of its type,
                        // far past the file's end. This must give the same reason as a file cut
                        // right after its ELF header.
                        put<decltype(Ehdr::e_phoff)>(bytes, offsetof(Ehdr, e_phoff),
                                                     ~decltype(Ehdr::e_phoff){0} - 8);
                    },
                    {": not a module: the file ends before its program headers"}},
        RefusalCase{
            "TooManyProgramHeaders",
            KRTEST_PROBE_STAMPED,
            [](std::string& bytes) { put<std::uint16_t>(bytes, offsetof(Ehdr, e_phnum), 0xffff); },
            {": not a module: more than 256 program headers"}},
        RefusalCase{"OtherWordSize",
                    KRTEST_PROBE_STAMPED,
                    [](std::string& bytes) {
                        // Switches EI_CLASS to the word size this process is not built for, e.g.
                        // ELFCLASS32 in a 64-bit test binary.
                        bytes[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
                    },
                    {": not a module: an ELF file of another word size or byte order"}},
        RefusalCase{
            "Executable",
            KRTEST_PROBE_STAMPED,
            [](std::string& bytes) { put<std::uint16_t>(bytes, offsetof(Ehdr, e_type), ET_EXEC); },
            {": not a module: an ELF file but not a shared object"}},
        RefusalCase{"GarbageAfterTheElfMagic",
                    KRTEST_PROBE_STAMPED,
                    [](std::string& bytes) {
                        // The fixed seed 7 makes the garbage the same on every run.
                        std::mt19937 random(7);
                        // Starting at SELFMAG keeps the ELF magic, so the loader gets past its
                        // first check. Because the later check that fails depends on the random
                        // bytes, the case only requires the ": not a module: " prefix.
                        for (std::size_t i = SELFMAG; i < bytes.size(); ++i) {
                            bytes[i] = static_cast<char>(random());
                        }
                    },
                    {": not a module: "}},
        RefusalCase{"NotElf",
                    KRTEST_PROBE_STAMPED,
                    [](std::string& bytes) { bytes = "PK\x03\x04 a zip archive, not a module"; },
                    {": not a module: not an ELF file"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The reason reaches a caller that loads through BasePlatformResolver, as
// the boot does on iOS, and is logged by none of them.
TEST_F(ModuleStampTest, ResolverGivesTheLoadersReason) {
    // The launcher's finish-launching step runs before its lobbyInfo is passed to the resolver.
    auto launcher = std::make_unique<IOSMoeLauncher>();
    launcher->applicationDidFinishLaunchingWithOptions(ios::UIApplication::sharedApplication(), {});
    // Installs the probe built as another launcher version, so the refusal must name that version.
    const std::string path = install("lobby.jar", readBytes(KRTEST_PROBE_OTHERVERSION));
    LogCapture log;

    auto given = BasePlatformResolver::tryLoadGame(*launcher->lobbyInfo, path, kProbeEntry);

    ASSERT_FALSE(given);
    // `": module built for launcher " KRTEST_OTHER_VERSION` is one string literal, formed by
    // adjacent-literal concatenation with the macro.
    EXPECT_THAT(given.error(),
                HasSubstr(path + ": module built for launcher " KRTEST_OTHER_VERSION));
    // Neither the resolver nor the loader writes any log line for the refusal.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(opened(), nullptr);

    const std::string stamped = install("probe.jar", readBytes(KRTEST_PROBE_STAMPED));
    // Through the same resolver and lobbyInfo, the stamped probe loads.
    auto screen = BasePlatformResolver::tryLoadGame(*launcher->lobbyInfo, stamped, kProbeEntry);
    ASSERT_TRUE(screen) << screen.error();
    EXPECT_NE(*screen, nullptr);
}

// A host of its own that implements loadGame() only.
class LoadGameOnlyHost : public ActionResolverInterface {
  public:
    bool finishUpdateApp() override { return true; }
    std::optional<std::string> getAPKVersion() override { return std::nullopt; }
    std::optional<std::string> getAbsPath() override { return std::nullopt; }
    std::string getHWID() override { return ""; }
    // Returns null by default; throws when `fails` is set, so the resolver's handling of a
    // throwing host can be tested.
    std::shared_ptr<fw::Screen> loadGame(const std::string&, const std::string&) override {
        if (fails) throw std::runtime_error("the host broke down");
        return nullptr;
    }
    void updateApp() override {}
    // Switched on by the test between calls.
    bool fails = false;
};

TEST_F(ModuleStampTest, ResolverReasonsWithoutTheLoader) {
    // A default ShellInfo, which has no iActionResolver yet.
    ShellInfo shellInfo;
    // Each call goes through the resolver's fallback reasons, and only the error text is checked.
    auto reason = [&shellInfo] {
        return BasePlatformResolver::tryLoadGame(shellInfo, "classes/lobby.jar", kProbeEntry)
            .error();
    };
    // With no host at all, the reason names the missing host services and the entry.
    EXPECT_EQ(reason(), "classes/lobby.jar: no host services to load test.Probe");

    LoadGameOnlyHost host;
    shellInfo.iActionResolver = &host;
    // A host whose loadGame returns null gives a reason that names the entry.
    EXPECT_EQ(reason(), "classes/lobby.jar: the host could not load test.Probe");
    host.fails = true;
    // The host's exception message is carried into the reason after the entry name.
    EXPECT_EQ(reason(), "classes/lobby.jar: loading test.Probe failed: the host broke down");
}

}  // namespace
}  // namespace krtest
