// The second half of the boot: the server's list, the download plan, the
// module downloads with their checksums, the list swap and the hand-over to
// the lobby, end to end against nginx over HTTPS.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "boot/BootRecords.h"
#include "boot/PartFiles.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Settings.h"
#include "tests/boot/BootFixture.h"

namespace fs = std::filesystem;

namespace boottest {
namespace {

using fw::ApplicationType;

// One entry of a hand-written list: the name as the list spells it (percent-escapes included) and
// the checksum text, which tests pass in any case.
struct ListEntry {
    std::string fileName;
    std::string checksum;
};

// Builds a list in the server's format: "date" first when given, then "files" with fileName before
// checksum. ordered_json keeps insertion order and dump(2) indents by two spaces, so the text is
// the same on every call. Passing no date leaves the key out entirely. Tests use it both to serve
// a list and to seed the device's stored list.
std::string listOf(const std::vector<ListEntry>& entries, std::optional<long long> date) {
    nlohmann::ordered_json list = nlohmann::ordered_json::object();
    if (date) list["date"] = *date;
    list["files"] = nlohmann::ordered_json::array();
    for (const ListEntry& e : entries) {
        list["files"].push_back({{"fileName", e.fileName}, {"checksum", e.checksum}});
    }
    return list.dump(2);
}

// The stored-list format the launcher writes.
std::string storedListOf(const std::vector<ListEntry>& entries) {
    // Differs from listOf in key order (checksum before fileName) and in having no date. Tests
    // compare files against this text byte for byte, so the order matters.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const ListEntry& e : entries) {
        files.push_back({{"checksum", e.checksum}, {"fileName", e.fileName}});
    }
    return nlohmann::ordered_json{{"files", files}}.dump(2);
}

// Upper-cases a hex checksum so that tests can check that case does not decide a match.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

// Every file below `dir` whose name contains `fragment`.
std::vector<std::string> filesContaining(const fs::path& dir, const std::string& fragment) {
    // A missing directory yields an empty result rather than an iterator error. Only the last path
    // component is matched, and directories whose names match count as well.
    std::vector<std::string> found;
    if (!fs::exists(dir)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().filename().string().find(fragment) != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Desktop-boot tests run against the fixture's HTTPS server; every file a test serves sits below
// url("pkg/").
class DownloadTest : public BootTest {
protected:
    // A desktop boot against the served list; the fake host's lobby is a stub.
  void bootDesktop(const std::string& queryText = "qs-1") {
      // The version answer and the query text are served as files, and the config points the boot
      // at both. The query text is appended to each module URL, so the default shows up as "?qs-1"
      // in the server's access log.
      serve("version.txt", "2.4.6");
      serve("qs.txt", queryText);
      writeConfig(url("version.txt"), url("qs.txt"));
      host_.lobby = std::make_shared<StubLobby>();
      startApp(ApplicationType::Desktop);
  }
};

// The space in the second name is served percent-escaped; on disk it must appear decoded, while
// the logged local path keeps the escape.
TEST_F(DownloadTest, FirstRunDownloadsEverythingAndHandsOverToTheLobby) {
    const std::vector<ServedFile> files = {{"classes/lobby_desktop.jar", "module bytes"},
                                           {"images/two%20words.png", "picture"}};
    serveShellFiles("dshell/", files, 7);
    bootDesktop();

    // Reaching the stub lobby means the whole pass has finished: plan, downloads, list swap and
    // module load.
    ASSERT_TRUE(runUntil([&] { return game_->getScreen() == host_.lobby; }));
    EXPECT_EQ(krtest::readFile(shellPath("classes/lobby_desktop.jar")), "module bytes");
    EXPECT_EQ(krtest::readFile(shellPath("images/two words.png")), "picture");
    // The server's list became the stored list byte for byte; its download is gone.
    EXPECT_EQ(krtest::readFile(ScreenClass::shellDir), listText(files, 7));
    // After the swap, no temporary list, resumable part or pending ".new" write may be left
    // anywhere under the common directory.
    EXPECT_FALSE(fs::exists(ScreenClass::shellTmpDir));
    EXPECT_TRUE(filesContaining(ScreenClass::commonDir, ".part").empty());
    EXPECT_TRUE(filesContaining(ScreenClass::commonDir, ".new").empty());

    // Both files counted as downloads (no delta) and the server's checksums replaced the stored
    // ones.
    EXPECT_EQ(screen().totalShellFiles, 2);
    EXPECT_EQ(screen().totalDownloadCount, 2);
    EXPECT_TRUE(screen().bReplaceCheckSum);
    EXPECT_EQ(screen().totalDeltaShellFiles, 0);
    EXPECT_TRUE(log_->contains("getShellFilesList: fileStoreRemote size : 2"));
    EXPECT_TRUE(log_->contains("getShellFilesList: fileStore size: 2"));
    EXPECT_TRUE(log_->contains("Completed: Going toCompleted Case"));
    EXPECT_TRUE(log_->contains("Completed: Completed Case"));
    EXPECT_TRUE(log_->contains("Rename file: " + ScreenClass::shellTmpDir));
    EXPECT_TRUE(log_->contains("File Creation: ./shell/images/two words.png created"));
    EXPECT_TRUE(log_->contains("<><><><><>: downloadShellFiles->remote: " + url("pkg/") +
                               "dshell/ORBITA/images/two%20words.png"));
    EXPECT_TRUE(log_->contains("<><><><><>: downloadShellFiles->local: ./shell/images/two%20words.png"));
    // Exactly one load, of the desktop module by its path below ./shell/, with the lobby class
    // name.
    ASSERT_EQ(host_.loads.size(), 1u);
    EXPECT_EQ(host_.loads[0].first, "./shell/classes/lobby_desktop.jar");
    EXPECT_EQ(host_.loads[0].second, "com.game.corvina.LobbyScreen");
    EXPECT_TRUE(log_->contains("Call plugin shell: Plugin is invoked"));
    EXPECT_EQ(status(), ShellStatus::EXIT);

    // Module files carry the query text of the boot.
    const std::string access = accessLogWith("ORBITA/classes/lobby_desktop.jar?qs-1 HTTP");
    EXPECT_NE(access.find("ORBITA/classes/lobby_desktop.jar?qs-1 HTTP"), std::string::npos);
}

// The stored list and the module on disk already match the served list, so nothing is planned.
TEST_F(DownloadTest, NothingDifferentGoesStraightToCompleted) {
    const std::vector<ServedFile> files = {{"classes/lobby_desktop.jar", "module bytes"}};
    serveShellFiles("dshell/", files, 7);
    krtest::writeFile(workDir_ / "shell/configs/shell_file.json", listText(files, 7));
    krtest::writeFile(workDir_ / "shell/classes/lobby_desktop.jar", "module bytes");
    bootDesktop();

    // No frame ends between the list's arrival and COMPLETED.
    std::vector<ShellStatus> seen;
    // The status is sampled once per step. ShellStatus values compare by their order, so any
    // sample strictly between LOAD_CONFIG and COMPLETED would reveal an intermediate download
    // state.
    ASSERT_TRUE(runUntil([&] {
        seen.push_back(status());
        return status() >= ShellStatus::COMPLETED;
    }));
    for (ShellStatus s : seen) {
        EXPECT_TRUE(s <= ShellStatus::LOAD_CONFIG || s >= ShellStatus::COMPLETED)
            << shellStatusName(s);
    }
    // The server's list was still read, but no download ran and nothing was counted.
    EXPECT_TRUE(log_->contains("getShellFilesList: fileStoreRemote size : 1"));
    EXPECT_EQ(log_->count("ScreenClass", "downloadShellFiles"), 0);
    EXPECT_EQ(screen().totalShellFiles, 0);
    ASSERT_TRUE(runUntil([&] { return game_->getScreen() == host_.lobby; }));
}

// The stored list is dated 200 and the server's 100. The device keeps its own list and its file,
// even though the server offers "new alpha".
TEST_F(DownloadTest, NewerStoredListKeepsItselfWithoutItsDate) {
    serveShellFiles("dshell/", {{"a.txt", "new alpha"}}, 100);
    const std::vector<ListEntry> stored = {{"a.txt", md5Hex("alpha")}};
    krtest::writeFile(workDir_ / "shell/configs/shell_file.json", listOf(stored, 200));
    krtest::writeFile(workDir_ / "shell/a.txt", "alpha");
    bootDesktop();

    // The kept list is rewritten in the stored format, which is why it loses its date.
    ASSERT_TRUE(runUntilStatus(ShellStatus::EXIT));
    EXPECT_FALSE(screen().bReplaceCheckSum);
    EXPECT_EQ(krtest::readFile(workDir_ / "shell/a.txt"), "alpha");
    EXPECT_EQ(krtest::readFile(ScreenClass::shellDir), storedListOf(stored));
    EXPECT_FALSE(fs::exists(ScreenClass::shellTmpDir));
}

// a.txt matches its stored checksum and b.txt does not. Only b.txt is fetched, while a.txt is
// counted as an up-to-date delta file so the progress still covers both.
TEST_F(DownloadTest, ChangedFilesOnlyAreFetchedAndCountedWithTheRest) {
    const std::vector<ServedFile> files = {{"a.txt", "alpha"}, {"b.txt", "new beta"}};
    serveShellFiles("dshell/", files, 5);
    krtest::writeFile(workDir_ / "shell/configs/shell_file.json",
                      listOf({{"a.txt", md5Hex("alpha")}, {"b.txt", md5Hex("beta")}}, 4));
    krtest::writeFile(workDir_ / "shell/a.txt", "alpha");
    krtest::writeFile(workDir_ / "shell/b.txt", "beta");
    bootDesktop();

    ASSERT_TRUE(runUntilStatus(ShellStatus::EXIT));
    EXPECT_EQ(screen().totalShellFiles, 1);
    EXPECT_EQ(screen().totalDeltaShellFiles, 1);
    EXPECT_EQ(screen().totalDeltaDownloadCount, 1);
    EXPECT_EQ(krtest::readFile(workDir_ / "shell/b.txt"), "new beta");
    EXPECT_EQ(krtest::readFile(ScreenClass::shellDir), listText(files, 5));
}

// The server's list names b.txt, but only a.txt is served, so the b.txt request gets a 404.
TEST_F(DownloadTest, PauseSavesWhatCompletedAndResumeStartsOver) {
    serve("pkg/dshell/ORBITA/a.txt", "alpha");
    serve("pkg/dshell/ORBITA/configs/shell_file.json",
          listOf({{"a.txt", md5Hex("alpha")}, {"b.txt", md5Hex("beta")}}, 3));
    bootDesktop();

    // Waits for the failure message after a.txt has counted. The five extra frames show the pass
    // stays in CHECK_STATUS rather than moving on.
    ASSERT_TRUE(runUntil([&] { return message() && screen().totalDownloadCount == 1; }));
    EXPECT_EQ(message(), "File downloading failed!./shell/b.txt missing");
    EXPECT_TRUE(log_->contains(
        "ShellLoader : handleHttpResponse: Error ocurred. StatusCode : 404"));
    EXPECT_TRUE(log_->contains("ShellLoader : Failed: Error ocurred. Message: "));
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(status(), ShellStatus::CHECK_STATUS);
    screenshot("file-download-failed");

    // Pause writes the verified files, just a.txt, to the stored list and clears the in-memory
    // records. Resume puts the boot back to NEW.
    app_->pause();
    EXPECT_EQ(krtest::readFile(ScreenClass::shellDir), storedListOf({{"a.txt", md5Hex("alpha")}}));
    EXPECT_TRUE(screen().downloadedFiles.empty());
    app_->resume();
    EXPECT_EQ(status(), ShellStatus::NEW);

    // The next pass plans only what is still missing.
    serve("pkg/dshell/ORBITA/b.txt", "beta");
    screen().confirmMessage();
    ASSERT_TRUE(runUntilStatus(ShellStatus::EXIT));
    EXPECT_EQ(screen().totalShellFiles, 1);
    EXPECT_EQ(krtest::readFile(workDir_ / "shell/b.txt"), "beta");
}

// bad.txt already holds other content on the device, and its served body does not match the listed
// checksum.
TEST_F(DownloadTest, ChecksumsDecideWhatCountsAndWhatIsKept) {
    krtest::writeFile(workDir_ / "shell/bad.txt", "previous bad");
    serve("pkg/dshell/ORBITA/up.txt", "upper");
    serve("pkg/dshell/ORBITA/dir/with space.txt", "spaced");
    serve("pkg/dshell/ORBITA/dup.txt", "twice");
    serve("pkg/dshell/ORBITA/bad.txt", "tampered");
    // The list exercises an upper-case checksum, an escaped space in a path, a name listed twice
    // and a checksum mismatch.
    serve("pkg/dshell/ORBITA/configs/shell_file.json",
          listOf({{"up.txt", upper(md5Hex("upper"))},
                  {"dir/with%20space.txt", md5Hex("spaced")},
                  {"dup.txt", md5Hex("twice")},
                  {"dup.txt", md5Hex("twice")},
                  {"bad.txt", md5Hex("expected")}},
                 1));
    bootDesktop();

    // Four downloads count: up, the spaced file and both dup entries. bad.txt fails, and further
    // frames add nothing.
    ASSERT_TRUE(runUntil([&] { return message() && screen().totalDownloadCount == 4; }));
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(screen().totalDownloadCount, 4);
    EXPECT_EQ(status(), ShellStatus::CHECK_STATUS);
    EXPECT_EQ(message(), "File downloading failed!./shell/bad.txt missing");
    // A body that does not match never replaces the file under its name.
    EXPECT_EQ(krtest::readFile(workDir_ / "shell/bad.txt"), "previous bad");
    EXPECT_EQ(krtest::readFile(workDir_ / "shell/dir/with space.txt"), "spaced");
    EXPECT_TRUE(filesContaining(ScreenClass::commonDir, ".part").empty());

    // Each record keeps the listed (escaped) name and a checksum equal to md5Hex's text, even for
    // the upper-cased entry. Sorting removes the order in which threads finished.
    std::vector<std::string> recorded;
    for (const PackageFiles& f : screen().downloadedFiles) {
        recorded.push_back(f.fileName + "=" + f.checksum.value_or("none"));
    }
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, (std::vector<std::string>{"dir/with%20space.txt=" + md5Hex("spaced"),
                                                  "dup.txt=" + md5Hex("twice"),
                                                  "dup.txt=" + md5Hex("twice"),
                                                  "up.txt=" + md5Hex("upper")}));
    // A name listed twice is fetched once.
    const std::string access = accessLogWith("/dup.txt?");
    std::size_t fetches = 0;
    // Advancing past each hit by one counts every occurrence of "/dup.txt?" in the access log.
    for (std::size_t at = 0; (at = access.find("/dup.txt?", at)) != std::string::npos; ++at) {
        ++fetches;
    }
    EXPECT_EQ(fetches, 1u);
}

// Names that climb out of the shell directory, are absolute, use a backslash or hold a NUL. The
// NUL name is built with an explicit length of 8 so the character survives in the std::string.
TEST_F(DownloadTest, UnsafeNamesAreNeverFetchedNorWritten) {
    const std::vector<std::string> names = {"../escape.txt", "/tmp/krshell-abs.txt", "a\\b.txt",
                                            "sub/../../up.txt", std::string("nul\0.txt", 8)};
    int round = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // A good file of its own each round: the earlier ones are stored.
        const std::string good = "good" + std::to_string(++round) + ".txt";
        serve("pkg/dshell/ORBITA/" + good, good);
        serve("pkg/dshell/ORBITA/configs/shell_file.json",
              listOf({{good, md5Hex(good)}, {name, md5Hex("evil")}}, 1));
        // The app boots once. Later rounds restart the pass through confirmMessage on the previous
        // round's failure message.
        if (!app_) bootDesktop();
        screen().confirmMessage();
        // The unsafe name is planned (two files in total) but is never fetched, and it produces
        // the usual missing-file message.
        ASSERT_TRUE(runUntil([&] { return message() && screen().totalDownloadCount == 1; }));
        EXPECT_EQ(message(), "File downloading failed!./shell/" + name + " missing");
        EXPECT_EQ(screen().totalShellFiles, 2);
    }
    // No file named like the unsafe targets exists anywhere in the temporary tree or at the
    // absolute path. The server never saw a request for them either.
    EXPECT_TRUE(filesContaining(temp_.path(), "escape").empty());
    EXPECT_TRUE(filesContaining(temp_.path(), "up.txt").empty());
    EXPECT_FALSE(fs::exists("/tmp/krshell-abs.txt"));
    const std::string access = krtest::readFile(server().accessLog());
    EXPECT_EQ(access.find("escape"), std::string::npos);
    EXPECT_EQ(access.find("krshell-abs"), std::string::npos);
}

// lengths lists, in order, the number logged as "_directory length : " after each batch is
// started.
struct BatchCase {
    int files;
    std::vector<std::string> lengths;  // "_directory length : " after each batch
};

class BatchTest : public DownloadTest, public testing::WithParamInterface<BatchCase> {};

// Each batch logs three downloadShellFiles messages. substr(20) strips the 20-character prefix.
// For example, 25 files give batches of ten leaving 15, then 5, then 0.
TEST_P(BatchTest, StartsOneThreadPerTenFiles) {
    const BatchCase& c = GetParam();
    std::vector<ServedFile> files;
    for (int i = 0; i < c.files; ++i) {
        files.push_back({"f/" + std::to_string(i) + ".bin", "file " + std::to_string(i)});
    }
    serveShellFiles("dshell/", files, 1);
    bootDesktop();
    ASSERT_TRUE(runUntilStatus(ShellStatus::EXIT));
    EXPECT_EQ(screen().totalDownloadCount, c.files);
    EXPECT_EQ(log_->messages("downloadShellFiles").size(), 3 * c.lengths.size());
    std::vector<std::string> lengths;
    for (const std::string& line : log_->messages("downloadShellFiles")) {
        if (line.rfind("_directory length : ", 0) == 0) lengths.push_back(line.substr(20));
    }
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(log_->count("downloadShellFiles", "Thread start. "),
              static_cast<long>(c.lengths.size()));
}

// Test names become the file count, such as "25Files".
INSTANTIATE_TEST_SUITE_P(Plans, BatchTest,
                         testing::Values(BatchCase{10, {"0"}}, BatchCase{11, {"1", "0"}},
                                         BatchCase{25, {"10", "5", "0"}}),
                         [](const auto& p) { return std::to_string(p.param.files) + "Files"; });

// A stored list that is not JSON stops the pass with "Error" in PROCESSING and is deleted.
TEST_F(DownloadTest, UnreadableStoredListIsDiscardedAfterItsError) {
    const std::vector<ServedFile> files = {{"a.txt", "alpha"}};
    serveShellFiles("dshell/", files, 2);
    krtest::writeFile(workDir_ / "shell/configs/shell_file.json", "{ not json");
    bootDesktop();

    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    EXPECT_EQ(message(), "Error");
    EXPECT_EQ(status(), ShellStatus::PROCESSING);
    EXPECT_FALSE(fs::exists(ScreenClass::shellDir));

    // After OK, the next pass starts with no stored list, downloads everything and stores the
    // server's list.
    screen().confirmMessage();
    ASSERT_TRUE(runUntilStatus(ShellStatus::EXIT));
    EXPECT_EQ(krtest::readFile(ScreenClass::shellDir), listText(files, 2));
}

// A run that is killed loses at most the files in flight: the records of
// verified files reach the stored list while the pass goes on.
TEST_F(DownloadTest, VerifiedFilesAreRecordedWhileThePassGoesOn) {
    // The 300 KiB file is meant to still be arriving while the two small files are already
    // verified.
    const std::vector<ServedFile> files = {
        {"a.txt", "alpha"}, {"b.txt", "beta"}, {"slow/big.bin", std::string(300 * 1024, 'z')}};
    serveShellFiles("dshell/", files, 1);
    bootDesktop();

    // Waits one checkpoint interval plus a margin after the second verified file, so a checkpoint
    // write must have happened by now.
    ASSERT_TRUE(runUntil([&] { return screen().totalDownloadCount == 2; }));
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] {
        return std::chrono::steady_clock::now() - since >
               BootRecords::CHECKPOINT_INTERVAL + std::chrono::milliseconds(200);
    }));
    ASSERT_EQ(status(), ShellStatus::CHECK_STATUS) << "the slow file is still on its way";
    // The list on disk already names exactly the two verified files, and the checkpoint left no
    // ".new" file behind.
    const auto stored = ShellFiles::getFilesListAL(ScreenClass::shellDir);
    ASSERT_TRUE(stored) << stored.error();
    std::vector<std::string> names;
    for (const PackageFiles& entry : *stored) {
        names.push_back(entry.fileName + "=" + entry.checksum.value_or("null"));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"a.txt=" + md5Hex("alpha"), "b.txt=" + md5Hex("beta")}));
    EXPECT_TRUE(filesContaining(ScreenClass::commonDir, ".new").empty());

    ASSERT_TRUE(runUntilStatus(ShellStatus::EXIT));
    EXPECT_EQ(krtest::readFile(ScreenClass::shellDir), listText(files, 1));
}

// Part files that no download owns (a killed run's) are swept when a pass
// completes; nothing else is touched.
TEST_F(DownloadTest, StalePartFilesAreSweptWhenThePassCompletes) {
    // Stale names end in ".part" plus digits only. The kept names break that pattern by having no
    // digits, a longer suffix, a trailing letter or no leading dot. a.txt.part1 shares its base
    // with a real download.
    const std::vector<std::string> stale = {"old.bin.part7", "sub/x.png.part12", "a.txt.part1"};
    const std::vector<std::string> kept = {"notes.part", "keep.partial", "sub/y.part3a", "part9"};
    for (const std::string& name : stale) krtest::writeFile(workDir_ / "shell" / name, "stale");
    for (const std::string& name : kept) krtest::writeFile(workDir_ / "shell" / name, "mine");
    serveShellFiles("dshell/", {{"classes/lobby_desktop.jar", "module"}, {"a.txt", "alpha"}}, 1);
    bootDesktop();

    // The hand-over joins the boot's helper threads, the sweep among them.
    ASSERT_TRUE(runUntil([&] { return game_->getScreen() == host_.lobby; }));
    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(workDir_ / "shell" / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(workDir_ / "shell" / name)) << name;
    EXPECT_EQ(krtest::readFile(workDir_ / "shell/a.txt"), "alpha");
}

// The query text as operators save it: trimmed and made fit for a URL.
struct QueryTextCase {
    // name labels the test, served is the raw text the server returns, and sent is the form
    // expected in the request line.
    const char* name;
    const char* served;
    const char* sent;
};

class QueryTextTest : public DownloadTest, public ::testing::WithParamInterface<QueryTextCase> {};

// The query is read between "lobby_desktop.jar?" and " HTTP" in the access log. The lobby must
// still be reached, so the request itself succeeded.
TEST_P(QueryTextTest, EveryModuleDownloadWorks) {
    serveShellFiles("dshell/", {{"classes/lobby_desktop.jar", "module"}}, 1);
    bootDesktop(GetParam().served);
    ASSERT_TRUE(runUntil([&] { return game_->getScreen() == host_.lobby; }))
        << message().value_or("no message");
    const std::string sent = std::string("lobby_desktop.jar?") + GetParam().sent + " HTTP";
    const std::string access = accessLogWith(sent);
    EXPECT_NE(access.find(sent), std::string::npos) << access;
}

// Leading and trailing whitespace, CR and LF are trimmed. An inner space becomes %20, '#' becomes
// %23, and a '%' that starts no escape becomes %25, while a valid %41 is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, QueryTextTest,
    ::testing::Values(QueryTextCase{"FinalNewline", "qs-1\n", "qs-1"},
                      QueryTextCase{"WindowsLineEnd", "  v=2&k=abc\r\n", "v=2&k=abc"},
                      QueryTextCase{"InnerSpace", "a b\n", "a%20b"},
                      QueryTextCase{"FragmentAndStrayPercent", "x=%41#y%z", "x=%41%23y%25z"}),
    [](const auto& test) { return std::string(test.param.name); });

// A full device: the OS reason is logged and the player is told the device
// is out of storage (/dev/full answers every write with ENOSPC).
TEST_F(DownloadTest, FullDeviceIsToldAsSuchWithTheReasonLogged) {
    // The part file's name joins the entry name, ".part-" and the entry's checksum.
    serveShellFiles("dshell/", {{"a.txt", "alpha"}}, 1);
    // The download is written to the resumable part named for its entry.
    const fs::path next = shellPath("a.txt.part-" + md5Hex("alpha"));
    fs::create_directories(next.parent_path());
    // A symlink to /dev/full at that exact path makes the first body write fail with ENOSPC.
    fs::create_symlink("/dev/full", next);
    bootDesktop();

    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    EXPECT_EQ(message(), ScreenClass::OUT_OF_STORAGE_MESSAGE);
    EXPECT_TRUE(log_->containsText("No space left on device"))
        << ::testing::PrintToString(log_->lines());
    // symlink_status looks at the link itself, so this shows the failed part was removed, not
    // merely its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(next)));
}

TEST_F(DownloadTest, StoredListThatCannotBeWrittenLeavesNoTemporaryFile) {
    // writeStoredList writes to the list path plus ".new" first. Pointing that name at /dev/full
    // makes the write fail before any swap.
    krtest::TempDir dir;
    const std::string list = (dir / "shell_file.json").string();
    krtest::writeFile(list, "previous");
    fs::create_symlink("/dev/full", list + ".new");
    // The returned Status is false with kind NoSpace and carries the OS text. The .new file is
    // gone and the previous list is unchanged.
    const fw::Status written = BootRecords::writeStoredList({PackageFiles{"a", "1"}}, list);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.kind(), fw::ErrorKind::NoSpace);
    EXPECT_NE(written.message().find("No space left on device"), std::string::npos)
        << written.message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(list + ".new")));
    EXPECT_EQ(krtest::readFile(list), "previous");
}

TEST_F(DownloadTest, ServerListOverTheLimitIsRefused) {
    // A 300-byte limit is smaller than a served list of twenty entries.
    fw::Settings settings;
    settings.maxListBytes = 300;
    fw::Settings::set(settings);
    std::vector<ServedFile> files;
    for (int i = 0; i < 20; ++i) files.push_back({"file" + std::to_string(i) + ".txt", "x"});
    serveShellFiles("dshell/", files, 1);
    bootDesktop();

    // The oversized list is refused before any planning: no temporary list and no part files
    // appear.
    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    EXPECT_EQ(message(), "Error");
    EXPECT_TRUE(log_->containsText("longer than the limit of 300 bytes"));
    EXPECT_FALSE(fs::exists(ScreenClass::shellTmpDir));
    EXPECT_TRUE(filesContaining(ScreenClass::commonDir, ".part").empty());
}

// The render thread's own work per frame while a big file streams in: the
// body is written and hashed on the HTTP listener thread, so a frame only
// draws and, once, renames the verified file.
TEST_F(DownloadTest, BigFileKeepsTheFramesFlowing) {
    // 16 MiB whose bytes are derived from their index, so the content varies across the file.
    std::string big(16 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    serveShellFiles("dshell/", {{"big.bin", big}}, 1);
    bootDesktop();
    // Measuring starts once the downloads are under way.
    ASSERT_TRUE(runUntilStatus(ShellStatus::CHECK_STATUS));
    // Per-thread CPU time of the render thread, in milliseconds. Unlike wall time, it leaves out
    // time spent waiting.
    const auto threadCpuMs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    };
    double longest = 0;
    double longestWall = 0;
    int frames = 0;
    // The 30-second deadline bounds the loop if EXIT never comes. The 2 ms sleep leaves the
    // listener thread room between frames.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (status() != ShellStatus::EXIT && std::chrono::steady_clock::now() < deadline) {
        const double cpu = threadCpuMs();
        const auto wall = std::chrono::steady_clock::now();
        frame();
        longest = std::max(longest, threadCpuMs() - cpu);
        longestWall = std::max(longestWall, std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - wall)
                                                .count());
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(status(), ShellStatus::EXIT);
    // The file on disk hashes the same as the served body.
    EXPECT_EQ(md5Hex(krtest::readFile(workDir_ / "shell/big.bin")), md5Hex(big));
    // Reported, not asserted: timing belongs to the benchmarks.
    std::cout << "[ frames ] " << frames << " frames while 16 MiB downloaded; longest frame "
              << longest << " ms of render-thread CPU, " << longestWall << " ms wall\n";
}

}  // namespace
}  // namespace boottest
