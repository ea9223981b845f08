// krshell-publish run as a command, its list read back the way the launcher
// reads it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "filelist/Patches.h"
#include "filelist/ReleaseEnvelope.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Crypto.h"
#include "framework/core/Json.h"
#include "framework/core/Text.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"
#include "util/FileHandler.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory `dir`, and `folder` names the release folder inside
// it. Every run of the tool writes its output to publish.log there, so a failing expectation can
// print what the tool said.
class PublishTest : public ::testing::Test {
protected:
    // Runs the tool with only the folder and the date, and returns its exit code. The previous log
    // is removed first so that output() can never show text left by an earlier run.
    int publish(const std::string& date) {
        fs::remove(dir / "publish.log");
        return krtest::runCommand({KRTEST_PUBLISH_TOOL, folder.string(), date}, dir / "publish.log");
    }
    std::string output() const { return krtest::readFile(dir / "publish.log"); }
    // The list the tool writes. The tests read it back with the launcher's own reader rather than
    // parsing it themselves.
    fs::path listFile() const { return folder / "configs/shell_file.json"; }

    // Gets the digest from the system md5sum tool, as a reference that does not depend on the code
    // under test. Its output starts with the 32 hex digits, so the file name that follows is cut
    // off.
    std::string md5sum(const fs::path& file) {
        fs::path out = dir / "md5sum.log";
        fs::remove(out);
        EXPECT_EQ(krtest::runCommand({"md5sum", file.string()}, out), 0);
        return krtest::readFile(out).substr(0, 32);
    }

    krtest::TempDir dir;
    // Not const: RefusesBadArguments points it at a folder that does not exist.
    fs::path folder = dir / "ORBITA";
};

TEST_F(PublishTest, ListsEveryModuleFileWithItsDigest) {
    krtest::writeFile(folder / "classes/lobby.jar", "lobby");
    krtest::writeFile(folder / "classes/lobby_desktop.jar", "desktop lobby");
    // The spaces in this folder name and file name must come back URL-encoded as %20 in the list.
    krtest::writeFile(folder / "img/big fish/a b.png", std::string(5000, 'x'));
    krtest::writeFile(folder / "empty", "");
    // An old list and another config file are both present, yet neither appears in the expected
    // names, so nothing under configs/ is listed.
    krtest::writeFile(folder / "configs/shell_file.json", "old list");
    krtest::writeFile(folder / "configs/other.json", "{}");
    // A link inside the folder to a file inside the folder is listed under the link's own name.
    fs::create_symlink("classes/lobby.jar", folder / "lobby-link.jar");

    ASSERT_EQ(publish("20240102"), 0) << output();
    // The five counted are the two jars, the png, the empty file and the link.
    EXPECT_NE(output().find("5 files"), std::string::npos) << output();

    auto list = ShellFiles::getFilesListAL(listFile().string());
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> names;
    for (const PackageFiles& file : *list) {
        names.push_back(file.fileName);
        // The name as the launcher stores it, and the digest of that file.
        auto path = ShellFiles::resolveInside(folder.string(), krtest::storedName(file.fileName));
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(file.checksum, md5sum(*path)) << file.fileName;
    }
    // The test pins this exact order. It is byte order: '.' (0x2E) sorts before '_' (0x5F), so
    // lobby.jar comes before lobby_desktop.jar.
    EXPECT_EQ(names, (std::vector<std::string>{"classes/lobby.jar", "classes/lobby_desktop.jar",
                                               "empty", "img/big%20fish/a%20b.png",
                                               "lobby-link.jar"}));

    auto tree = fw::json::parseFile(fw::FileHandle::absolute(listFile().string()));
    ASSERT_TRUE(tree);
    // The date argument "20240102" must be stored as a JSON integer, not as text.
    EXPECT_TRUE((*tree)["date"].is_number_integer());
    EXPECT_EQ((*tree)["date"].get<std::int64_t>(), 20240102);
    // A successful run leaves no working file beside the list.
    EXPECT_FALSE(fs::exists(folder / "configs/shell_file.json.publishing"));

    // Published again with a later date: same files, and the launcher's
    // date test takes the new list over the old one, never the reverse.
    fs::copy_file(listFile(), dir / "first.json");
    ASSERT_EQ(publish("20240103"), 0) << output();
    auto again = ShellFiles::getFilesListAL(listFile().string());
    ASSERT_TRUE(again);
    // Only the date changes between the two runs, so the file count must stay the same.
    EXPECT_EQ(again->size(), list->size());
    EXPECT_TRUE(FileHandler::Compare((dir / "first.json").string(), listFile().string()));
    EXPECT_FALSE(FileHandler::Compare(listFile().string(), (dir / "first.json").string()));
}

// Each case adds one entry the tool must refuse. A refusal exits with 1, names its reason in the
// output and leaves the previous list byte for byte as it was.
TEST_F(PublishTest, RefusesWhatTheLauncherCouldNotStoreSafely) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& outside)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"LinkOutside",
         [](const fs::path& f, const fs::path& o) { fs::create_symlink(o / "secret", f / "s.jar"); },
         "leads outside"},
        {"FolderLinkOutside",
         [](const fs::path& f, const fs::path& o) { fs::create_directory_symlink(o, f / "out"); },
         "leads outside"},
        {"FolderLinkInside",
         [](const fs::path& f, const fs::path&) { fs::create_directory_symlink(f / "classes", f / "alias"); },
         "to a folder"},
        {"DanglingLink",
         [](const fs::path& f, const fs::path& o) { fs::create_symlink(o / "none", f / "d.jar"); },
         "leads nowhere"},
        {"Backslash",
         [](const fs::path& f, const fs::path&) { krtest::writeFile(f / "a\\b.jar", "x"); },
         "not a plain relative name"},
        {"Percent",
         [](const fs::path& f, const fs::path&) { krtest::writeFile(f / "100%.png", "x"); },
         "cannot travel in a URL"},
        {"Hash",
         [](const fs::path& f, const fs::path&) { krtest::writeFile(f / "a#1.png", "x"); },
         "cannot travel in a URL"},
        {"ControlCharacter",
         [](const fs::path& f, const fs::path&) { krtest::writeFile(f / "a\nb", "x"); },
         "control character"},
        {"Fifo",
         [](const fs::path& f, const fs::path&) { ASSERT_EQ(mkfifo((f / "pipe").c_str(), 0600), 0); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for every case, so a leftover from one case cannot cause the
        // refusal expected in another.
        fs::remove_all(folder);
        krtest::writeFile(folder / "classes/lobby.jar", "lobby");
        krtest::writeFile(folder / "configs/shell_file.json", "previous");
        // The outside directory sits beside the release folder inside `dir`, so links into it
        // leave the folder but stay inside the test's own directory.
        krtest::writeFile(dir / "outside/secret", "secret");
        c.make(folder, dir / "outside");

        // "7" is a valid date, so exit code 1 here comes from the bad entry and not from the
        // arguments, which fail with 2.
        EXPECT_EQ(publish("7"), 1);
        EXPECT_NE(output().find(c.reason), std::string::npos) << output();
        // A refused publish must not touch the list the launcher already has.
        EXPECT_EQ(krtest::readFile(listFile()), "previous");
    }
}

// Usage errors exit with 2. A folder that cannot be published exits with 1.
TEST_F(PublishTest, RefusesBadArguments) {
    krtest::writeFile(folder / "a", "a");
    // Each of these fails as a whole-number date: empty text, a word, a fraction, exponent form,
    // and a 20-digit number beyond the 64-bit range.
    for (const char* date : {"", "soon", "12.5", "1e3", "99999999999999999999"}) {
        EXPECT_EQ(publish(date), 2) << date;
    }
    const std::string tool = KRTEST_PUBLISH_TOOL;
    // In order: a patch level without --patch-from, levels 0 and 99 with a source, and
    // --patch-from with no value after it.
    const std::vector<std::vector<std::string>> usages = {
        {tool, "--patch-level", "5", folder.string(), "1"},
        {tool, "--patch-from", dir.str(), "--patch-level", "0", folder.string(), "1"},
        {tool, "--patch-from", dir.str(), "--patch-level", "99", folder.string(), "1"},
        {tool, folder.string(), "1", "--patch-from"},
    };
    for (const auto& argv : usages) {
        EXPECT_EQ(krtest::runCommand(argv, dir / "publish.log"), 2) << argv[1];
    }
    // None of the refused usages may have written a list.
    EXPECT_FALSE(fs::exists(listFile()));
    // An earlier release without a list: nothing is written.
    EXPECT_EQ(
        krtest::runCommand({tool, "--patch-from", (dir / "none").string(), folder.string(), "1"},
                           dir / "publish.log"),
        1);
    EXPECT_FALSE(fs::exists(listFile()));
    // Publishing a folder that does not exist counts as failure 1, not as a usage error.
    folder = dir / "missing";
    EXPECT_EQ(publish("1"), 1);
}

// Gives the same bytes for the same seed, so a version can be rebuilt exactly. Each draw keeps
// only its low 8 bits.
std::string randomText(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// `base` with a few bytes overwritten every 50,000 or so.
std::string withEdits(std::string base, const std::string& mark) {
    // The mark is written every 50000 bytes from offset 500 while it fits before the end. For the
    // 1 MiB jar (1048576 bytes) that is offsets 500 to 1000500, which makes 21 edits. For the
    // 200000-byte png it is 500, 50500, 100500 and 150500.
    for (std::size_t at = 500; at + mark.size() < base.size(); at += 50000)
        base.replace(at, mark.size(), mark);
    return base;
}

// Three releases: the third patched from the two before. Each patch in the
// index is on disk as the index says and turns the earlier version into the
// listed one.
TEST_F(PublishTest, PatchesFromEarlierReleases) {
    const std::string tool = KRTEST_PUBLISH_TOOL;
    // 1 MiB of pseudo-random bytes: large enough that a few small edits yield a patch far below
    // half its size.
    const std::string jar = randomText(1 << 20, 1);
    const std::string png = randomText(200000, 2);
    const fs::path first = dir / "release1";
    const fs::path second = dir / "release2";
    const struct {
        const char* name;
        std::string first, second, third;  // empty: not in that release
    } files[] = {
        // Patched from both releases.
        {"classes/lobby.jar", jar, withEdits(jar, "second"), withEdits(jar, "third")},
        // The same version in both: one patch.
        {"img/a b.png", png, png, withEdits(png, "changed")},
        {"same.txt", "same", "same", "same"},
        // Patches not under half the file's size are dropped.
        {"tiny.txt", "", "tiny 2", "tiny 3"},
        {"noise.dat", "", randomText(30000, 3), randomText(30000, 4)},
        // Changed on disk after it was published: not patched from.
        {"tampered.bin", "", jar, withEdits(jar, "3")},
        {"new.bin", "", "", "new"},
    };
    // `version` is a pointer to the member first, second or third, so one loop writes any of the
    // three releases. An empty value skips the file.
    auto write = [&](const fs::path& root, auto version) {
        for (const auto& file : files) {
            if (!(file.*version).empty()) krtest::writeFile(root / file.name, file.*version);
        }
    };
    write(first, &std::remove_reference_t<decltype(files[0])>::first);
    write(second, &std::remove_reference_t<decltype(files[0])>::second);
    write(folder, &std::remove_reference_t<decltype(files[0])>::third);
    // The two earlier releases are published plainly, with dates 1 and 2, so each has a list that
    // the third publish can patch from.
    for (const auto& [root, date] : {std::pair{first, "1"}, std::pair{second, "2"}}) {
        ASSERT_EQ(krtest::runCommand({tool, root.string(), date}, dir / "publish.log"), 0)
            << output();
    }
    // Overwritten after publishing, so its MD5 no longer matches release 2's list. It accounts for
    // "1 earlier files not matching".
    krtest::writeFile(second / "tampered.bin", "not what the list says");
    // Left by an earlier publish of the folder.
    krtest::writeFile(folder / "configs/patches/stale.zst", "stale");
    krtest::writeFile(folder / "configs/patches.json", "{}");

    // Release 2 is given before release 1, and both sources apply to the same publish.
    ASSERT_EQ(krtest::runCommand({tool, "--patch-from", second.string(), "--patch-from",
                                  first.string(), folder.string(), "3"},
                                 dir / "publish.log"),
              0)
        << output();
    // Three patches: lobby.jar from each of the two releases, plus one for the png, whose two
    // earlier versions are identical.
    EXPECT_NE(output().find("3 patches kept"), std::string::npos) << output();
    // tiny.txt and noise.dat, the two files listed under the note that patches not under half the
    // file's size are dropped.
    EXPECT_NE(output().find("skipped 2 not under half"), std::string::npos) << output();
    EXPECT_NE(output().find("1 earlier files not matching"), std::string::npos) << output();

    auto index = PatchIndex::read(folder / PatchIndex::INDEX_FILE);
    ASSERT_TRUE(index) << index.error();
    auto list = ShellFiles::getFilesListAL(listFile().string());
    ASSERT_TRUE(list) << list.error();
    std::map<std::string, std::string> listed;
    // A null checksum is mapped to the empty string.
    for (const PackageFiles& file : *list) listed[file.fileName] = file.checksum.value_or("");
    std::map<std::string, std::size_t> patchedFrom;
    std::set<std::string> named;
    for (const auto& [fileName, entries] : index->files()) {
        patchedFrom[fileName] = entries.size();
        for (const PatchEntry& entry : entries) {
            SCOPED_TRACE(entry.path);
            named.insert(fs::path(entry.path).filename().string());
            const fs::path patch = folder / entry.path;
            EXPECT_EQ(fs::file_size(patch), entry.size);
            EXPECT_EQ(md5sum(patch), entry.md5);
            // The earlier version it applies to, by its MD5.
            fs::path old;
            // Finds the earlier version by the MD5 the entry names. When both releases match, as
            // for the png, the later root in the loop wins.
            for (const fs::path& root : {first, second}) {
                const fs::path candidate = root / krtest::storedName(fileName);
                if (fs::exists(candidate) && md5sum(candidate) == entry.from) old = candidate;
            }
            ASSERT_FALSE(old.empty());
            // The last argument is 8u << 20 = 8,388,608 bytes.
            auto applied = applyPatch(old, patch, dir / "result", 8u << 20);
            ASSERT_TRUE(applied) << applied.error();
            // Applying the patch must rebuild exactly the file the new list describes.
            EXPECT_EQ(applied->md5, listed.at(fileName));
            // The rule a kept patch must meet: its size is under half the file it produces.
            EXPECT_LT(entry.size * 2, applied->size);
        }
    }
    EXPECT_EQ(patchedFrom,
              (std::map<std::string, std::size_t>{{"classes/lobby.jar", 2}, {"img/a%20b.png", 1}}));
    std::set<std::string> onDisk;
    for (const auto& entry : fs::directory_iterator(folder / "configs/patches")) {
        onDisk.insert(entry.path().filename().string());
    }
    // Only patches the index names are on disk, so stale.zst was removed.
    EXPECT_EQ(onDisk, named);
    // Patches stay out of the list.
    EXPECT_EQ(listed.size(), 7u);

    // Published again without earlier releases: no index, no patches.
    ASSERT_EQ(publish("4"), 0) << output();
    EXPECT_FALSE(fs::exists(folder / PatchIndex::INDEX_FILE));
    EXPECT_FALSE(fs::exists(folder / "configs/patches"));
    EXPECT_TRUE(fs::exists(listFile()));
}

// A release signed by krshell-publish, checked the way a device checks it:
// every check refuses what it guards against and names itself.
TEST_F(PublishTest, SignedReleaseIsCheckedByEveryRule) {
    krtest::writeFile(folder / "classes/lobby.jar", "lobby");
    krtest::writeFile(folder / "img/a b.png", "picture");
    const fs::path key = dir / "release.pem";
    // Creates a signing key at `key` and prints its public half.
    ASSERT_EQ(krtest::runCommand({KRTEST_PUBLISH_TOOL, "keygen", key.string()}, dir / "keygen.log"),
              0)
        << krtest::readFile(dir / "keygen.log");
    // The private key file must be closed to group and others.
    EXPECT_EQ(fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    // A key is never replaced.
    EXPECT_EQ(krtest::runCommand({KRTEST_PUBLISH_TOOL, "keygen", key.string()}, dir / "again.log"),
              1);
    // The keygen output starts with the 64 hex digits of the 32-byte public key.
    const std::string printed = krtest::readFile(dir / "keygen.log").substr(0, 64);
    const auto publicKey = fw::fromHex(printed);
    ASSERT_TRUE(publicKey && publicKey->size() == 32) << printed;

    // Signs release 41, with an expiry of 2. The "expired" case, three days later, must fail
    // against it.
    ASSERT_EQ(krtest::runCommand({KRTEST_PUBLISH_TOOL, "--sign", key.string(), "--release", "41",
                                  "--expires-in", "2", folder.string(), "20240102"},
                                 dir / "publish.log"),
              0)
        << output();
    const std::string listText = krtest::readFile(listFile());
    auto envelope =
        ReleaseEnvelope::parse(krtest::readFile(folder / "configs/shell_file.json.sig"));
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_EQ(envelope->release, 41);
    EXPECT_EQ(envelope->files.size(), 2u);
    // Each file entry is the SHA-256 hex digest of the file's content, under its URL-form name.
    EXPECT_EQ(envelope->files.at("img/a%20b.png"),
              *fw::sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>("picture"), 7)));

    // The current time in seconds since the epoch, the unit check() takes and the expiry case adds
    // to.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // A second key pair for the cases with a rotated set and with the wrong key.
    const auto other = fw::ed25519Generate();
    ASSERT_TRUE(other);
    const auto bytes = [](const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> keys;
        std::string list;
        // The highest release the device has accepted so far. An equal release passes and a higher
        // one stored on the device refuses this one.
        std::int64_t lastRelease;
        std::int64_t now;
        const char* failure;  // nullptr: accepted
    };
    const Case cases[] = {
        {"accepted", {*publicKey}, listText, 40, now, nullptr},
        {"same release again", {*publicKey}, listText, 41, now, nullptr},
        {"a rotated key set", {other->publicKey, *publicKey}, listText, 0, now, nullptr},
        {"another key", {other->publicKey}, listText, 0, now, "signature:"},
        {"no key", {}, listText, 0, now, "signature:"},
        {"a changed list", {*publicKey}, listText + " ", 0, now, "list:"},
        {"an older release", {*publicKey}, listText, 42, now, "release:"},
        {"expired", {*publicKey}, listText, 0, now + 3 * 86400, "expiry:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fw::Status checked = envelope->check(c.keys, bytes(c.list), c.lastRelease, c.now);
        if (c.failure == nullptr) {
            EXPECT_TRUE(checked) << checked.message();
        } else {
            ASSERT_FALSE(checked);
            // rfind(prefix, 0) == 0 holds only when the message starts with the prefix, which
            // names the rule that failed.
            EXPECT_EQ(checked.message().rfind(c.failure, 0), 0u) << checked.message();
        }
    }

    // Any change to a signed value breaks the signature.
    const std::vector<std::vector<std::uint8_t>> keys = {*publicKey};
    // Each forgery starts from a fresh copy and changes a single value. That both fail shows the
    // file digests and the release number are both covered by the signature.
    ReleaseEnvelope forged = *envelope;
    forged.files["classes/lobby.jar"] = std::string(64, 'a');
    EXPECT_FALSE(forged.signedByOneOf(keys));
    forged = *envelope;
    forged.release += 1;
    EXPECT_FALSE(forged.signedByOneOf(keys));
}

}  // namespace
