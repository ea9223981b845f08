/*
 * Tests the launcher's file-list code: planning downloads from a stored list and a server list,
 * reading a list file, MD5 digests, and keeping relative names inside the shell folder. The plan
 * is checked through a table of cases in both its vector form and its JSON form, and through
 * random lists compared with a reference nested scan. List reading is checked for member order,
 * nesting, size limits and each refusal message. Digests are compared with md5sum and with a
 * digest that echoes its input. Name resolution is checked for plain names, symlinks, and one
 * reused InsideResolver against fresh look-ups.
 */
#include "filelist/ShellFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "framework/core/Json.h"
#include "tests/files/NestedScanPlan.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace fs = std::filesystem;

namespace {

// Fixed checksum texts. In the plan cases only equality between them matters. A1 also serves as
// the listing's expected digest of the one-byte file sub/a.txt.
const char* const A1 = "0cc175b9c0f1b6a831c399e269772661";
const char* const A2 = "92eb5ffee6ae2fec3ad71c777531578f";
const char* const B1 = "4a8a08f09d37b73795649038408b5f33";

PackageFiles entry(const std::string& name, std::optional<std::string> checksum) {
    return PackageFiles{name, std::move(checksum)};
}

// Renders a plan as "name=checksum " pairs, with null shown as "null". No plan renders as "none",
// unlike an empty vector's "", so the comparisons tell "nothing to download" apart from an empty
// list.
std::string describe(const std::optional<std::vector<PackageFiles>>& plan) {
    if (!plan) return "none";
    std::string text;
    for (const auto& e : *plan) text += e.fileName + "=" + e.checksum.value_or("null") + " ";
    return text;
}

// --- The download plan ---------------------------------------------------------

struct PlanCase {
    const char* name;
    std::vector<PackageFiles> stored;
    std::vector<PackageFiles> server;
    // nullopt when the device already has everything.
    std::optional<std::vector<PackageFiles>> plan;
    // The text the vector form must print to its stream.
    std::string printed;
};

class PlanTest : public testing::TestWithParam<PlanCase> {};

// Taken together the cases expect this rule. For each server entry, stored entries with the exact
// same name are printed one by one until one has an equal checksum. Checksums are compared
// case-sensitively and null never matches. A server entry with no match joins the plan in server
// order. A plan left empty becomes nullopt.
TEST_P(PlanTest, PlansWhatTheDeviceLacks) {
    const PlanCase& c = GetParam();
    std::ostringstream printed;
    auto plan = ShellFiles::generateDownloadListAL(c.stored, c.server, printed);
    EXPECT_EQ(describe(plan), describe(c.plan));
    EXPECT_EQ(printed.str(), c.printed);

    // The JSON form plans the same server objects and prints nothing.
    auto tree = ShellFiles::generateDownloadList(fw::json::toJson(c.stored),
                                                 fw::json::toJson(c.server));
    std::optional<std::vector<PackageFiles>> fromTree;
    // Read back strictly, so a server object that has gained or lost members would fail here.
    if (tree) fromTree = fw::json::read<std::vector<PackageFiles>>(*tree, fw::json::Mapping::Strict).value();
    EXPECT_EQ(describe(fromTree), describe(c.plan));
}

// The line printed for each stored entry compared during planning.
std::string line(const std::string& name, const std::string& checksum) {
    return "Local file store name : " + name + " Checksum : " + checksum + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    ShellFiles, PlanTest,
    testing::Values(
        PlanCase{"NoStoredList", {}, {entry("b", B1), entry("a", A1)},
                 std::vector{entry("b", B1), entry("a", A1)}, ""},
        PlanCase{"EqualLists", {entry("a", A1), entry("b", B1)}, {entry("a", A1), entry("b", B1)},
                 std::nullopt, line("a", A1) + line("b", B1)},
        PlanCase{"NewAndChangedFilesInServerOrder",
                 {entry("a", A1), entry("gone", B1)},
                 {entry("c", B1), entry("a", A2), entry("b", B1)},
                 std::vector{entry("c", B1), entry("a", A2), entry("b", B1)}, line("a", A1)},
        PlanCase{"ChecksumDiffersOnlyInCase", {entry("a", A1)},
                 {entry("a", "0CC175B9C0F1B6A831C399E269772661")},
                 std::vector{entry("a", "0CC175B9C0F1B6A831C399E269772661")}, line("a", A1)},
        PlanCase{"NameDiffersOnlyInCase", {entry("Lobby.jar", A1)}, {entry("lobby.jar", A1)},
                 std::vector{entry("lobby.jar", A1)}, ""},
        PlanCase{"StoredTwiceOldThenNew", {entry("a", A1), entry("a", A2)}, {entry("a", A2)},
                 std::nullopt, line("a", A1) + line("a", A2)},
        PlanCase{"StoredTwiceNewThenOld", {entry("a", A2), entry("a", A1)}, {entry("a", A2)},
                 std::nullopt, line("a", A2)},
        PlanCase{"ListedTwiceOnServer", {entry("a", A1)}, {entry("a", A1), entry("a", A2)},
                 std::vector{entry("a", A2)}, line("a", A1) + line("a", A1)},
        PlanCase{"ListedTwiceOnServerBothMissing", {}, {entry("a", A1), entry("a", A1)},
                 std::vector{entry("a", A1), entry("a", A1)}, ""},
        PlanCase{"StoredNullChecksumNeverMatches", {entry("a", std::nullopt)}, {entry("a", A1)},
                 std::vector{entry("a", A1)}, line("a", "null")},
        PlanCase{"NullChecksumsOnBothSidesDoNotMatch", {entry("a", std::nullopt)},
                 {entry("a", std::nullopt)}, std::vector{entry("a", std::nullopt)},
                 line("a", "null")},
        PlanCase{"SpacesStayInUrlForm", {entry("img/a%20b.png", A1)},
                 {entry("img/a%20b.png", A1), entry("img/a b.png", A1)},
                 std::vector{entry("img/a b.png", A1)}, line("img/a%20b.png", A1)},
        PlanCase{"EmptyServerList", {entry("a", A1)}, {}, std::nullopt, ""}),
    [](const testing::TestParamInfo<PlanCase>& param) { return std::string(param.param.name); });

// Random lists are checked against the reference scan: 500 trials with up to 24 entries a side, 12
// possible names, checksums "a" to "c", and about one in eight checksums null.
TEST(ShellFiles, IndexedPlanAgreesWithTheNestedScan) {
    // Small alphabets so that names repeat on both sides and checksums collide.
    std::mt19937 random(12345);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto randomList = [&](int size) {
        std::vector<PackageFiles> list;
        for (int i = 0; i < size; ++i) {
            std::optional<std::string> checksum;
            if (pick(8) != 0) checksum = std::string(1, static_cast<char>('a' + pick(3)));
            list.push_back(entry(krtest::numbered("f", pick(12)), checksum));
        }
        return list;
    };
    for (int trial = 0; trial < 500; ++trial) {
        auto stored = randomList(pick(25));
        auto server = randomList(pick(25));
        std::ostringstream expectedLines, lines;
        auto expected = krtest::nestedScanPlan(stored, server, expectedLines);
        auto plan = ShellFiles::generateDownloadListAL(stored, server, lines);
        // ASSERT stops at the first differing trial, and its number is printed.
        ASSERT_EQ(describe(plan), describe(expected)) << "trial " << trial;
        ASSERT_EQ(lines.str(), expectedLines.str()) << "trial " << trial;
    }
}

// A stored element without a text checksum (a has none, b has a number) never matches, so the
// server's a and b are planned unchanged. Stored c has an equal text checksum, so the server's c,
// with its extra "size", is left out.
TEST(ShellFiles, JsonPlanIgnoresElementsWithoutTextMembers) {
    auto stored = fw::json::parse(R"([{"fileName":"a"},{"fileName":"b","checksum":1},
                                      {"fileName":"c","checksum":"x"}])").value();
    auto server = fw::json::parse(R"([{"fileName":"a","checksum":"x"},{"fileName":"b","checksum":1},
                                      {"fileName":"c","checksum":"x","size":3}])").value();
    auto plan = ShellFiles::generateDownloadList(stored, server);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->dump(), R"([{"fileName":"a","checksum":"x"},{"fileName":"b","checksum":1}])");
    // A server tree that is not an array yields no plan.
    EXPECT_FALSE(ShellFiles::generateDownloadList(stored, fw::json::Tree::object()));
    // A default-constructed stored tree plans all three server elements.
    EXPECT_EQ(ShellFiles::generateDownloadList(fw::json::Tree(), server)->size(), 3u);
}

// --- Reading a list --------------------------------------------------------------

TEST(ShellFiles, ReadsFilesInOrderIgnoringOtherMembers) {
    // A text date, unknown members, extra members in an entry, member order within an entry and a
    // null checksum are all accepted.
    krtest::TempDir dir;
    krtest::writeFile(dir / "list.json", R"({"date":"5","extra":[1],"files":[
        {"fileName":"classes/lobby.jar","checksum":"ABC","size":10},
        {"fileName":"img/a%20b.png","checksum":null},
        {"checksum":"x","fileName":"z"}]})");
    auto list = ShellFiles::getFilesListAL((dir / "list.json").string());
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(describe(*list), "classes/lobby.jar=ABC img/a%20b.png=null z=x ");
}

// The list is read as it streams: members of the same names deeper down are
// someone else's, and only the list's own "files" counts.
TEST(ShellFiles, OnlyTheListsOwnMembersCount) {
    krtest::TempDir dir;
    krtest::writeFile(dir / "list.json", R"({"meta":{"files":7,"fileName":[]},"files":[
        {"fileName":"a","checksum":"1","more":{"fileName":5,"checksum":[{}]}},
        {"fileName":"b","checksum":"2","tags":[["x"],{"files":[]}]}],"tail":[{"files":1}]})");
    auto list = ShellFiles::getFilesListAL((dir / "list.json").string());
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(describe(*list), "a=1 b=2 ");
}

// The limit is in bytes and inclusive: exactly the file's size passes, and one byte less is
// refused as Invalid, with the limit named in the message.
TEST(ShellFiles, RefusesAListOverTheSizeLimit) {
    krtest::TempDir dir;
    const std::string text = R"({"files":[{"fileName":"a","checksum":"1"}]})";
    krtest::writeFile(dir / "list.json", text);
    const std::string path = (dir / "list.json").string();
    const auto size = static_cast<std::int64_t>(text.size());
    EXPECT_TRUE(ShellFiles::getFilesListAL(path, size));
    auto over = ShellFiles::getFilesListAL(path, size - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.kind(), fw::ErrorKind::Invalid);
    EXPECT_NE(over.error().find("over the limit of " + std::to_string(size - 1)), std::string::npos)
        << over.error();
}

// Every message must contain the list's path. An empty reason (no file, truncated JSON) checks
// only for the path.
TEST(ShellFiles, RefusesListsItCannotTrust) {
    struct Case {
        const char* content;  // nullptr: no file
        const char* reason;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"{\"files\":[", ""},
        {"[]", "not a JSON object"},
        {R"({"date":1})", "no \"files\""},
        {R"({"files":{}})", "not an array"},
        {R"({"files":[1]})", "files[0] is not an object"},
        {R"({"files":[{"fileName":"a","checksum":"x"},{"checksum":"x"}]})", "files[1] has no \"fileName\""},
        {R"({"files":[{"fileName":"a"}]})", "files[0] has no \"checksum\""},
        {R"({"files":[{"fileName":7,"checksum":"x"}]})", "fileName is not a text"},
        {R"({"files":[{"fileName":"a","checksum":7}]})", "neither a text nor null"},
    };
    krtest::TempDir dir;
    std::string path = (dir / "list.json").string();
    for (const Case& c : cases) {
        fs::remove(path);
        if (c.content) krtest::writeFile(path, c.content);
        auto list = ShellFiles::getFilesListAL(path);
        ASSERT_FALSE(list) << (c.content ? c.content : "no file");
        EXPECT_NE(list.error().find(path), std::string::npos) << list.error();
        EXPECT_NE(list.error().find(c.reason), std::string::npos) << list.error();
    }
}

// --- Digests ---------------------------------------------------------------------

// Hands back what it was fed, so the hexadecimal form can be checked byte by byte.
class EchoDigest : public MessageDigest {
public:
    fw::Status reset() override {
        bytes_.clear();
        ++resets;
        return fw::Status::ok();
    }
    fw::Status update(const void* data, std::size_t size) override {
        auto p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        largestPiece = std::max(largestPiece, size);
        return fw::Status::ok();
    }
    fw::Result<std::vector<std::uint8_t>> finish() override { return bytes_; }
    int resets = 0;
    std::size_t largestPiece = 0;

private:
    std::vector<std::uint8_t> bytes_;
};

// Four bytes read through a buffer of 3 arrive as pieces of 3 and 1. Two resets for two calls
// shows getDigest resets the digest at the start of each call, so one object can be reused.
TEST(ShellFiles, DigestWritesTwoLowercaseDigitsPerByte) {
    EchoDigest echo;
    std::istringstream newline("\x0a");
    EXPECT_EQ(ShellFiles::getDigest(newline, echo, 2048).value(), "0a");
    std::istringstream bytes(std::string("\x00\x0f\xa0\xff", 4));
    EXPECT_EQ(ShellFiles::getDigest(bytes, echo, 3).value(), "000fa0ff");
    EXPECT_EQ(echo.resets, 2);
    EXPECT_EQ(echo.largestPiece, 3u);
}

// Byte i holds i * 7 truncated to 8 bits. Buffers of 1, 7 and 2048 must each give the same digest
// as one 8192-byte read.
TEST(ShellFiles, DigestDoesNotDependOnTheBufferSize) {
    std::string text(5000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
    Md5Digest md5;
    std::istringstream whole(text);
    std::string expected = ShellFiles::getDigest(whole, md5, 8192).value();
    for (std::size_t size : {1u, 7u, 2048u}) {
        std::istringstream input(text);
        EXPECT_EQ(ShellFiles::getDigest(input, md5, size).value(), expected) << size;
    }
    std::istringstream empty("");
    // The MD5 of empty input: an empty stream still produces a digest.
    EXPECT_EQ(ShellFiles::getDigest(empty, md5, 2048).value(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(ShellFiles, EncryptMatchesMd5sum) {
    krtest::TempDir dir;
    std::mt19937 random(7);
    // The sizes sit around the 2048 boundary (2047, 2048, 2049) and include one of 300 KiB + 5.
    // Names include a space and a subfolder.
    std::vector<std::pair<std::string, std::size_t>> files = {
        {"empty", 0}, {"one", 1}, {"a b.png", 2047}, {"sub/2048", 2048}, {"2049", 2049},
        {"large.bin", 300 * 1024 + 5}};
    for (const auto& [name, size] : files) {
        std::string content(size, '\0');
        for (char& c : content) c = static_cast<char>(random());
        krtest::writeFile(dir / name, content);
        std::string path = (dir / name).string();

        fs::path out = dir / "md5sum.out";
        fs::remove(out);
        // The path travels as $0 and is quoted inside the shell, so "a b.png" reaches md5sum as
        // one name through standard input.
        ASSERT_EQ(krtest::runCommand({"sh", "-c", "md5sum < \"$0\"", path}, out), 0);
        std::string expected = krtest::readFile(out).substr(0, 32);

        auto digest = ShellFiles::encrypt(path);
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, expected) << name;
    }
}

TEST(ShellFiles, EncryptFailsWhenTheFileCannotBeRead) {
    krtest::TempDir dir;
    fs::create_directories(dir / "folder");
    // A missing file and a directory both fail, and the message names the path.
    for (const std::string& path : {(dir / "missing").string(), (dir / "folder").string()}) {
        auto digest = ShellFiles::encrypt(path);
        ASSERT_FALSE(digest) << path;
        EXPECT_NE(digest.error().find(path), std::string::npos) << digest.error();
    }
}

TEST(ShellFiles, ListsDirectoriesWithDigests) {
    krtest::TempDir dir;
    krtest::writeFile(dir / "sub/a.txt", "a");
    krtest::writeFile(dir / "b.txt", "");
    std::ostringstream out;
    // Each folder gets a "directory:" line and each file an indented "file:" line with its MD5,
    // all with canonical paths.
    ShellFiles::displayDirectoryContents(dir.str(), out);

    std::string root = fs::canonical(dir.path()).string();
    std::string text = out.str();
    std::string subLine = "directory:" + root + "/sub\n";
    std::string aLine = "     file:" + root + "/sub/a.txt checksum : " + A1 + "\n";
    std::string bLine = "     file:" + root + "/b.txt checksum : d41d8cd98f00b204e9800998ecf8427e\n";
    // The length check rules out any output beyond these three lines. Only a.txt's place is fixed:
    // directly after its folder's line.
    EXPECT_EQ(text.size(), subLine.size() + aLine.size() + bLine.size()) << text;
    ASSERT_NE(text.find(subLine), std::string::npos) << text;
    ASSERT_NE(text.find(bLine), std::string::npos) << text;
    EXPECT_EQ(text.find(aLine), text.find(subLine) + subLine.size()) << text;

    // A missing directory still prints something that names it.
    std::ostringstream missing;
    ShellFiles::displayDirectoryContents((dir / "none").string(), missing);
    EXPECT_NE(missing.str().find((dir / "none").string()), std::string::npos);
}

// --- Names -----------------------------------------------------------------------

TEST(ShellFiles, SafeNames) {
    struct Case {
        std::string name;
        bool safe;
    };
    // Only a part that is exactly ".." is refused. "..a", "..." and "." pass. Empty names,
    // absolute names, backslashes and NUL bytes are refused anywhere.
    const Case cases[] = {
        {"classes/lobby.jar", true},
        {"img/a%20b c.png", true},
        {"..a/b..", true},
        {"a/.../b", true},
        {"./a", true},
        {"", false},
        {"/etc/passwd", false},
        {"..", false},
        {"../x", false},
        {"a/../b", false},
        {"a/..", false},
        {"a/../../x", false},
        {"a\\b", false},
        {"..\\x", false},
        {std::string("a\0b", 3), false},
        {std::string("a/b\0", 4), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShellFiles::isSafeRelativeName(c.name), c.safe) << '"' << c.name << '"';
        krtest::TempDir dir;
        // The shell folder does not exist here. A safe name is joined verbatim after the trailing
        // separator, so "./a" stays ".../shell/./a".
        auto path = ShellFiles::resolveInside(dir.str() + "/shell/", c.name);
        EXPECT_EQ(path.isOk(), c.safe) << '"' << c.name << '"';
        if (path) {
            EXPECT_EQ(*path, dir.str() + "/shell/" + c.name);
        }
    }
}

TEST(ShellFiles, NamesMayNotLeaveTheShellFolderThroughLinks) {
    krtest::TempDir dir;
    fs::path shell = dir / "shell";
    fs::create_directories(shell / "classes");
    fs::create_directories(dir / "outside");
    krtest::writeFile(dir / "outside/secret", "x");
    fs::create_directory_symlink(dir / "outside", shell / "out");
    fs::create_symlink(dir / "outside/secret", shell / "classes/secret.jar");
    fs::create_symlink(dir / "outside/not-yet", shell / "classes/dangling.jar");
    fs::create_directory_symlink(shell / "classes", shell / "alias");
    // A relative link from classes two levels up, which lands at `dir`, outside the shell folder.
    fs::create_symlink("../..", shell / "classes/up");

    std::string common = shell.string() + "/";
    // Refused: a link to a folder outside, the link itself, a link to a file outside, a dangling
    // link, and a path that climbs out through "up".
    EXPECT_FALSE(ShellFiles::resolveInside(common, "out/file"));
    EXPECT_FALSE(ShellFiles::resolveInside(common, "out"));
    EXPECT_FALSE(ShellFiles::resolveInside(common, "classes/secret.jar"));
    EXPECT_FALSE(ShellFiles::resolveInside(common, "classes/dangling.jar"));
    EXPECT_FALSE(ShellFiles::resolveInside(common, "classes/up/outside/secret"));
    // Accepted: a link to a folder inside, and a folder that does not exist yet.
    EXPECT_TRUE(ShellFiles::resolveInside(common, "alias/lobby.jar"));
    EXPECT_TRUE(ShellFiles::resolveInside(common, "classes/new/lobby.jar"));
    // Without the trailing separator the same name gets one.
    EXPECT_EQ(ShellFiles::resolveInside(shell.string(), "classes/x").value(),
              shell.string() + "/classes/x");

    // One resolver for many names, folders met again and again, decides as
    // a fresh look-up for each name does.
    InsideResolver resolver(common);
    // The second round repeats every name after the resolver has already met it once, so what it
    // keeps between calls must not change any decision.
    for (int round = 0; round < 2; ++round) {
        for (const char* name :
             {"classes/a.jar", "out/file", "classes/secret.jar", "classes/b.jar", "alias/lobby.jar",
              "classes/up/outside/secret", "classes/dangling.jar", "classes/new/lobby.jar",
              "classes/new/other.jar", "out/other", "top.jar", "out", "../x"}) {
            SCOPED_TRACE(name);
            const auto fresh = ShellFiles::resolveInside(common, name);
            const auto reused = resolver.resolve(name);
            // Prints the error from whichever side failed.
            ASSERT_EQ(reused.isOk(), fresh.isOk()) << (fresh ? reused.error() : fresh.error());
            if (fresh) {
                EXPECT_EQ(reused.value(), fresh.value());
            }
        }
    }
}

}  // namespace
