// The kinds real failures at the I/O edges carry, and the passing on of
// failures by KR_TRY and KR_TRY_ASSIGN.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "filelist/ShellFiles.h"
#include "framework/core/Crypto.h"
#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Preferences.h"
#include "framework/core/PresentPages.h"
#include "framework/core/Record.h"
#include "framework/core/Result.h"
#include "framework/core/Settings.h"
#include "framework/net/Socket.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct Point {
    int x = 0;
    int y = 0;
    KR_RECORD(Point, x, y)
};

// A folder its owner can list but not write to. Root writes anywhere, so
// `enforced` tells whether the folder refuses writes at all.
struct ReadOnlyFolder {
    // The owner keeps read and search rights but loses write. For root, access() still reports the
    // folder writable, so `enforced` comes out false and the cases that use the folder skip.
    explicit ReadOnlyFolder(const krtest::TempDir& dir) : path(dir / "read-only") {
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
        enforced = ::access(path.c_str(), W_OK) != 0;
    }
    ~ReadOnlyFolder() {
        std::error_code ec;
        // Gives write rights back so the temporary folder can be removed afterwards. The
        // error_code overload keeps the destructor from throwing if the folder is already gone.
        fs::permissions(path, fs::perms::owner_all, ec);
    }
    fs::path path;
    bool enforced = false;
};

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
  public:
    // The port stays 0 in the value-initialised address, so bind lets the system pick a free
    // loopback port, and getsockname reads that port back. The socket never calls listen(), so a
    // connect to that port is refused.
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            // port_ is set only when socket, bind and getsockname all succeed. Otherwise it stays
            // 0, which the connect case reads as "cannot produce the failure".
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// One real failure: `run` performs it in a fresh folder and returns its
// status, or nothing when this machine cannot produce it.
struct FailureCase {
    const char* name;
    fw::ErrorKind expected;
    // Returns std::nullopt to mean skip, and a Status otherwise. A case that returns an ok Status
    // fails the test rather than skipping.
    std::function<std::optional<fw::Status>(const krtest::TempDir&)> run;
};

// Lets gtest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.name;
}

// 16 bytes, one AES block, so the IV is valid and only the key or the cipher text can cause the
// Crypto failure.
const std::vector<std::uint8_t> kIv(16, 0x01);

const FailureCase kFailures[] = {
    {"ReadingAMissingFile", fw::ErrorKind::NotFound,
     [](const krtest::TempDir& dir) {
         return fw::FileHandle::absolute((dir / "absent.txt").string()).readString().status();
     }},
    {"OpeningAMissingFileForReading", fw::ErrorKind::NotFound,
     [](const krtest::TempDir& dir) {
         return fw::FileHandle::absolute((dir / "absent.bin").string()).read().status();
     }},
    {"ReadingAMissingJsonFileKeepsItsKind", fw::ErrorKind::NotFound,
     [](const krtest::TempDir& dir) {
         return fw::json::readFile<Point>(fw::FileHandle::absolute((dir / "none.json").string()),
                                          fw::json::Mapping::Strict)
             .status();
     }},
    {"ReadingAMissingFileIntoPresentPages", fw::ErrorKind::NotFound,
     [](const krtest::TempDir& dir) {
         return fw::PresentBytes::readFile((dir / "absent.ttf").string()).status();
     }},
    {"ReadingAFolderIntoPresentPages", fw::ErrorKind::Io,
     [](const krtest::TempDir& dir) { return fw::PresentBytes::readFile(dir.str()).status(); }},
    {"DigestOfAMissingFile", fw::ErrorKind::NotFound,
     [](const krtest::TempDir& dir) {
         // ShellFiles::encrypt on a missing archive must carry NotFound from the read through to
         // its own Result.
         return ShellFiles::encrypt((dir / "absent.zip").string()).status();
     }},
    {"WritingIntoAReadOnlyFolder", fw::ErrorKind::Io,
     [](const krtest::TempDir& dir) -> std::optional<fw::Status> {
         ReadOnlyFolder folder(dir);
         if (!folder.enforced) return std::nullopt;
         return fw::FileHandle::absolute((folder.path / "out.txt").string())
             .writeString("text", false);
     }},
    {"CreatingAFolderInsideAReadOnlyFolder", fw::ErrorKind::Io,
     [](const krtest::TempDir& dir) -> std::optional<fw::Status> {
         ReadOnlyFolder folder(dir);
         if (!folder.enforced) return std::nullopt;
         // Neither "sub" nor the file exists. The write must fail while creating the missing
         // folder and report Io.
         return fw::FileHandle::absolute((folder.path / "sub" / "out.txt").string())
             .writeString("text", false);
     }},
    {"FlushingPreferencesIntoAReadOnlyFolder", fw::ErrorKind::Io,
     [](const krtest::TempDir& dir) -> std::optional<fw::Status> {
         ReadOnlyFolder folder(dir);
         if (!folder.enforced) return std::nullopt;
         fw::Preferences prefs("errors", (folder.path / "errors.json").string());
         prefs.putString("key", "value");
         // putString only stages the value, so the failure is expected from flush(), where the
         // file is written.
         return prefs.flush();
     }},
    {"WritingToAFullDevice", fw::ErrorKind::NoSpace,
     [](const krtest::TempDir&) -> std::optional<fw::Status> {
         // On Linux every write to /dev/full fails with ENOSPC. Elsewhere the device is absent and
         // the case skips.
         if (!fs::exists("/dev/full")) return std::nullopt;
         return fw::FileHandle::absolute("/dev/full").writeString("text", false);
     }},
    {"WritingAPackagedAsset", fw::ErrorKind::Io,
     [](const krtest::TempDir&) {
         // A file opened with internal() is expected to refuse writes as Io, whatever the file's
         // contents.
         return fw::FileHandle::internal("settings.json").writeString("{}", false);
     }},
    {"ParsingMalformedJson", fw::ErrorKind::Invalid,
     [](const krtest::TempDir&) { return fw::json::parse("{\"x\": ").status(); }},
    {"ReadingAMemberOfTheWrongType", fw::ErrorKind::Invalid,
     [](const krtest::TempDir&) {
         // Point::x is an int, so the string "one" must fail a strict read as Invalid.
         return fw::json::readText<Point>(R"({"x": "one"})", fw::json::Mapping::Strict).status();
     }},
    {"ReadingAMalformedJsonFile", fw::ErrorKind::Invalid,
     [](const krtest::TempDir& dir) {
         krtest::writeFile(dir / "broken.json", "{\"x\": 1,");
         return fw::json::readFile<Point>(fw::FileHandle::absolute((dir / "broken.json").string()),
                                          fw::json::Mapping::Strict)
             .status();
     }},
    {"LoadingSettingsThatAreNotAnObject", fw::ErrorKind::Invalid,
     [](const krtest::TempDir& dir) {
         // The text is valid JSON, but its top level is an array, so Settings::load must reject
         // its shape as Invalid rather than failing to parse.
         krtest::writeFile(dir / "settings.json", R"(["voicePort", 1])");
         return fw::Settings::load((dir / "settings.json").string()).status();
     }},
    {"LoadingMissingSettings", fw::ErrorKind::NotFound,
     [](const krtest::TempDir& dir) {
         return fw::Settings::load((dir / "settings.json").string()).status();
     }},
    {"ReadingAListThatIsNotAnObject", fw::ErrorKind::Invalid,
     [](const krtest::TempDir& dir) {
         krtest::writeFile(dir / "list.json", "[]");
         return ShellFiles::getFilesListAL((dir / "list.json").string()).status();
     }},
    {"AesKeyOfTheWrongSize", fw::ErrorKind::Crypto,
     [](const krtest::TempDir&) {
         const std::vector<std::uint8_t> key(15, 0x02);
         const std::vector<std::uint8_t> plain = {1, 2, 3};
         // AES accepts only 16, 24 or 32 byte keys, so a 15 byte key must fail as Crypto before
         // any encryption.
         return fw::aesCbcEncrypt(plain, key, kIv).status();
     }},
    {"AesCipherTextWithBadPadding", fw::ErrorKind::Crypto,
     [](const krtest::TempDir&) {
         const std::vector<std::uint8_t> key(16, 0x02);
         const std::vector<std::uint8_t> cipher(16, 0x00);
         // The test expects the padding check after decryption to reject this block, reporting
         // Crypto and not Invalid.
         return fw::aesCbcDecrypt(cipher, key, kIv).status();
     }},
    {"ListNameClimbingOutOfTheFolder", fw::ErrorKind::Unsafe,
     [](const krtest::TempDir& dir) {
         // "games/.." returns to the folder and the second ".." climbs above it, so the name
         // resolves outside the folder and must be Unsafe.
         return ShellFiles::resolveInside(dir.str(), "games/../../escape.zip").status();
     }},
    {"AbsoluteListName", fw::ErrorKind::Unsafe,
     [](const krtest::TempDir& dir) {
         return ShellFiles::resolveInside(dir.str(), "/etc/passwd").status();
     }},
    {"ListNameThroughALinkLeadingOutside", fw::ErrorKind::Unsafe,
     [](const krtest::TempDir& dir) {
         fs::create_directories(dir / "common");
         fs::create_directories(dir / "elsewhere");
         // The link sits inside "common" but points to its sibling "elsewhere". The name
         // "link/file.zip" looks inside the folder as written, so this case checks that links are
         // followed before the containment check.
         fs::create_directory_symlink(dir / "elsewhere", dir / "common" / "link");
         return ShellFiles::resolveInside((dir / "common").string(), "link/file.zip").status();
     }},
    {"ConnectingToAPortThatRefuses", fw::ErrorKind::Network,
     [](const krtest::TempDir&) -> std::optional<fw::Status> {
         RefusingPort refusing;
         if (refusing.port() == 0) return std::nullopt;
         return fw::Socket::connect("127.0.0.1", refusing.port(), fw::SocketHints{}).status();
     }},
    {"ConnectingToAPortOutOfRange", fw::ErrorKind::Invalid,
     [](const krtest::TempDir&) {
         // 70000 is above 65535, the largest TCP port. The expected kind is Invalid, not Network,
         // so the range must be checked before any connection is tried.
         return fw::Socket::connect("127.0.0.1", 70000, fw::SocketHints{}).status();
     }},
};

class FailureKinds : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureKinds, CarryTheirKindAndAMessage) {
    const FailureCase& c = GetParam();
    krtest::TempDir dir;
    const std::optional<fw::Status> status = c.run(dir);
    // Only the cases that return nullopt reach this skip: the read-only folder ones, /dev/full and
    // the refusing port.
    if (!status) GTEST_SKIP() << "this machine cannot produce the failure";
    ASSERT_FALSE(status->isOk());
    // Comparing the kind names makes a mismatch print readable names, and the status message is
    // added for context.
    EXPECT_EQ(fw::errorKindName(status->kind()), std::string(fw::errorKindName(c.expected)))
        << status->message();
    // Every failure must explain itself, not only carry a kind.
    EXPECT_FALSE(status->message().empty());
}

// Each case's name becomes the test name. Names must therefore be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(IoEdges, FailureKinds, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(FailureKinds, OsFailuresNameTheOsReason) {
    const fw::Status missing =
        fw::FileHandle::absolute("/nonexistent-folder/absent.txt").readString().status();
    // The message must contain the system's text for the errno, such as strerror(ENOENT), not just
    // a kind.
    EXPECT_NE(missing.message().find(std::strerror(ENOENT)), std::string::npos)
        << missing.message();
    if (fs::exists("/dev/full")) {
        const fw::Status full = fw::FileHandle::absolute("/dev/full").writeString("x", false);
        EXPECT_NE(full.message().find(std::strerror(ENOSPC)), std::string::npos) << full.message();
    }
}

TEST(FailureKinds, OsErrorNumbersMapOntoKinds) {
    EXPECT_EQ(fw::ioErrorKind(ENOSPC), fw::ErrorKind::NoSpace);
    // A full disk quota counts as out of space, like a full disk.
    EXPECT_EQ(fw::ioErrorKind(EDQUOT), fw::ErrorKind::NoSpace);
    EXPECT_EQ(fw::ioErrorKind(ENOENT), fw::ErrorKind::NotFound);
    // Permission denied has no kind of its own and falls under Io.
    EXPECT_EQ(fw::ioErrorKind(EACCES), fw::ErrorKind::Io);
    EXPECT_EQ(fw::ioErrorKind(EIO), fw::ErrorKind::Io);
}

// --- KR_TRY and KR_TRY_ASSIGN -------------------------------------------------

fw::Status succeed() {
    return fw::Status::ok();
}
fw::Status fail(fw::ErrorKind kind) {
    return fw::Status::failure(kind, "step failed");
}
// The failure branch returns a Status, which converts to a failed Result. The value is a move-only
// unique_ptr, so KR_TRY_ASSIGN has to move it out rather than copy it.
fw::Result<std::unique_ptr<int>> make(std::optional<int> value) {
    if (!value) return fw::Status::failure(fw::ErrorKind::NotFound, "no value");
    return std::make_unique<int>(*value);
}

// Runs two steps with KR_TRY, counting those that ran to their end.
fw::Status twoSteps(fw::Status first, fw::Status second, int& completed) {
    KR_TRY(first);
    ++completed;
    KR_TRY(second);
    ++completed;
    return fw::Status::ok();
}

fw::Result<int> doubled(std::optional<int> value, bool& reachedEnd) {
    // On failure the macro returns the Result's status from doubled before reachedEnd is set. On
    // success the pointer is moved into `owned`. For example, 21 gives 42.
    KR_TRY_ASSIGN(std::unique_ptr<int> owned, make(value));
    reachedEnd = true;
    return *owned * 2;
}

fw::Status storeInto(std::optional<int> value, int& out) {
    KR_TRY_ASSIGN(const std::unique_ptr<int> owned, make(value));
    // This form assigns to an existing variable instead of declaring one. For example, 4 becomes 5
    // in `out`, and `out` is left untouched if make fails.
    KR_TRY_ASSIGN(out, fw::Result<int>(*owned + 1));
    return fw::Status::ok();
}

TEST(KrTry, PassesTheFirstFailureOnAndStops) {
    struct Case {
        bool firstOk;
        bool secondOk;
        int completed;
    };
    // When both steps fail in the third case, the first failure (Io) must be the one returned, and
    // no step completes.
    for (const Case c : {Case{true, true, 2}, Case{true, false, 1}, Case{false, true, 0}}) {
        SCOPED_TRACE(testing::Message() << c.firstOk << c.secondOk);
        int completed = 0;
        const fw::Status status =
            twoSteps(c.firstOk ? succeed() : fail(fw::ErrorKind::Io),
                     c.secondOk ? succeed() : fail(fw::ErrorKind::Network), completed);
        EXPECT_EQ(completed, c.completed);
        EXPECT_EQ(status.isOk(), c.firstOk && c.secondOk);
        if (!status) {
            // The kind shows which step stopped the run: Network if the first step passed, Io if
            // it failed.
            EXPECT_EQ(status.kind(), c.firstOk ? fw::ErrorKind::Network : fw::ErrorKind::Io);
            EXPECT_EQ(status.message(), "step failed");
        }
    }
}

TEST(KrTry, PassesTheFailureOfAResultOn) {
    const auto inner = []() -> fw::Status {
        // KR_TRY also accepts a Result, not just a Status. It returns that Result's failure as a
        // Status, so the final fail(Failed) must never be reached.
        KR_TRY(make(std::nullopt));
        return fail(fw::ErrorKind::Failed);
    };
    const fw::Status status = inner();
    EXPECT_EQ(status.kind(), fw::ErrorKind::NotFound);
    EXPECT_EQ(status.message(), "no value");
}

TEST(KrTryAssign, MovesTheValueIntoTheDeclaration) {
    bool reachedEnd = false;
    const fw::Result<int> result = doubled(21, reachedEnd);
    ASSERT_TRUE(result.isOk()) << result.error();
    EXPECT_EQ(*result, 42);
    EXPECT_TRUE(reachedEnd);

    int out = 0;
    ASSERT_TRUE(storeInto(4, out).isOk());
    EXPECT_EQ(out, 5);
}

TEST(KrTryAssign, PassesAFailureOnWithItsKindAndMessage) {
    bool reachedEnd = false;
    const fw::Result<int> result = doubled(std::nullopt, reachedEnd);
    ASSERT_FALSE(result.isOk());
    EXPECT_EQ(result.kind(), fw::ErrorKind::NotFound);
    EXPECT_EQ(result.error(), "no value");
    // The failure returned before the rest of the function ran.
    EXPECT_FALSE(reachedEnd);

    int out = -1;
    const fw::Status status = storeInto(std::nullopt, out);
    EXPECT_EQ(status.kind(), fw::ErrorKind::NotFound);
    // -1 survives because the first KR_TRY_ASSIGN returned before the second could assign.
    EXPECT_EQ(out, -1);
}

}  // namespace
