// Downloads on a phone's network: a cut download continues from the bytes
// it kept, transient failures are retried before the player is told, the
// list and text answers come compressed, and a second download host stands
// in for one that is down. End to end against nginx over HTTPS.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <sstream>

#include "boot/DownloadHosts.h"
#include "filelist/ReleaseEnvelope.h"
#include "framework/core/Crypto.h"
#include "framework/core/Settings.h"
#include "framework/core/Text.h"
#include "tests/boot/BootFixture.h"
#include "tests/support/CutProxy.h"
#include "tests/support/Text.h"

namespace fs = std::filesystem;

namespace boottest {
namespace {

using fw::ApplicationType;

// Bytes that gzip cannot shrink, the same for the same size.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

struct Logged {
    int status = 0;
    long bytes = 0;
};

class ResilientDownloadTest : public BootTest {
  protected:
    void TearDown() override {
        BootTest::TearDown();
        DownloadHosts::setHostsForTesting({});
    }

    void setRetries(int retries) {
        fw::Settings settings = fw::Settings::get();
        settings.downloadRetries = retries;
        fw::Settings::set(settings);
    }

    // A desktop boot whose list and files come from `packageUrl`.
    void boot(const std::string& packageUrl) {
        serve("version.txt", "2.4.6");
        serve("qs.txt", "qs-1");
        writeConfig(url("version.txt"), url("qs.txt"), packageUrl);
        host_.lobby = std::make_shared<StubLobby>();
        startApp(ApplicationType::Desktop);
    }
    bool reachesLobby() {
        return runUntil([&] { return game_->getScreen() == host_.lobby; });
    }

    // Serves `files` and their list below `folder` + the desktop's folder.
    // The lobby module is served with them.
    void serveIn(const std::string& folder, std::vector<ServedFile> files) const {
        files.push_back({"classes/lobby_desktop.jar", "module bytes"});
        for (const ServedFile& file : files) {
            serve(folder + kShellFolder + file.fileName, file.content);
        }
        serve(folder + kShellFolder + "configs/shell_file.json", listText(files, 1));
    }

    // serveIn, and a release envelope for it signed by a new key, which the
    // launcher trusts.
    void serveSignedIn(const std::string& folder, std::vector<ServedFile> files) const {
        serveIn(folder, files);
        files.push_back({"classes/lobby_desktop.jar", "module bytes"});
        const auto sha256 = [](const std::string& bytes) {
            return *fw::sha256Hex(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        };
        auto key = fw::ed25519Generate();
        ASSERT_TRUE(key);
        ReleaseEnvelope envelope;
        envelope.release = 1;
        envelope.expires = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() +
                           3600;
        envelope.listSha256 = sha256(listText(files, 1));
        for (const ServedFile& file : files) envelope.files[file.fileName] = sha256(file.content);
        ASSERT_TRUE(envelope.sign(key->privatePem));
        serve(folder + kShellFolder + "configs/shell_file.json.sig", envelope.toJson());
        fw::Settings settings = fw::Settings::get();
        settings.releaseKeys = std::vector<std::string>{fw::toHex(key->publicKey)};
        fw::Settings::set(settings);
    }

    // The access log's lines for `path` (below this test's folder).
    std::vector<Logged> requestsFor(const std::string& path) const {
        std::vector<Logged> found;
        std::istringstream log(krtest::readFile(server().accessLog()));
        const std::string wanted = urlPath(path) + "?";
        for (std::string line; std::getline(log, line);) {
            if (line.find(wanted) == std::string::npos) continue;
            std::istringstream tail(line.substr(line.rfind('"') + 1));
            Logged logged;
            tail >> logged.status >> logged.bytes;
            found.push_back(logged);
        }
        return found;
    }

    // The ETag nginx gives the served file at `path`.
    std::string etagOf(const std::string& path) const {
        struct stat info {};
        EXPECT_EQ(::stat(servedPath(path).c_str(), &info), 0);
        char text[64];
        std::snprintf(text, sizeof text, "\"%lx-%lx\"", static_cast<unsigned long>(info.st_mtime),
                      static_cast<unsigned long>(info.st_size));
        return text;
    }

    // A part and its validator, as a download cut short leaves them.
    void leavePart(const std::string& name, const std::string& md5, const std::string& bytes,
                   const std::string& validator) const {
        const fs::path part = workDir_ / ("shell/" + name + ".part-" + md5);
        krtest::writeFile(part, bytes);
        krtest::writeFile(part.string() + ".meta", validator + "\n");
    }

    std::vector<std::string> partsLeft() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(workDir_ / "shell")) {
            if (entry.path().filename().string().find(".part") != std::string::npos) {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    }

    static constexpr const char* kShellFolder = "dshell/ORBITA/";
};

// --- Resuming a partial file -------------------------------------------------

struct ResumeCase {
    const char* name;
    // Where the files are served: "pkg/" serves ranges, "norange/pkg/" not.
    const char* folder;
    // The kept part is of the entry's current checksum; else of an older one.
    bool sameEntry;
    // The kept validator is the served file's; else another version's.
    bool sameValidator;
    // What the server answers the file's request with.
    int status;
};

class ResumeTest : public ResilientDownloadTest,
                   public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, KeptBytesAreUsedOnlyWhenTheyAreStillTheFilesBeginning) {
    const ResumeCase& c = GetParam();
    const std::string content = noise(200000);
    const std::size_t kept = 70000;
    serveIn(c.folder, {{"big.bin", content}});
    const std::string served = std::string(c.folder) + kShellFolder + "big.bin";
    const std::string md5 = c.sameEntry ? md5Hex(content) : md5Hex("an older big.bin");
    leavePart("big.bin", md5, content.substr(0, kept),
              c.sameValidator ? etagOf(served) : "\"5-5\"");
    boot(url(c.folder));

    ASSERT_TRUE(reachesLobby());
    EXPECT_EQ(krtest::readFile(shellPath("big.bin")), content);
    const std::vector<Logged> requests = requestsFor(served);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, c.status);
    EXPECT_EQ(requests[0].bytes,
              static_cast<long>(c.status == 206 ? content.size() - kept : content.size()));
    EXPECT_EQ(log_->contains("ShellLoader: resuming ./shell/big.bin from byte 70000"), c.sameEntry);
    // The part of an entry no longer planned goes when the pass completes.
    EXPECT_TRUE(runUntil([&] { return partsLeft().empty(); })) << partsLeft().front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeTest,
    ::testing::Values(ResumeCase{"ServerServesRanges", "pkg/", true, true, 206},
                      ResumeCase{"ServerWithoutRanges", "norange/pkg/", true, true, 200},
                      ResumeCase{"FileChangedOnTheServer", "pkg/", true, false, 200},
                      ResumeCase{"EntryChangedInTheList", "pkg/", false, true, 200}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ResilientDownloadTest, CutDownloadIsRetriedFromWhereItBroke) {
    const std::string content = noise(300000);
    serveIn("pkg/", {{"big.bin", content}});
    krtest::CutProxy proxy(server().port(), {.cutAfterBytes = 120000});
    boot(DownloadHosts::onHost(url("pkg/"), proxy.baseUrl()));

    ASSERT_TRUE(reachesLobby());
    EXPECT_TRUE(proxy.cut());
    EXPECT_EQ(krtest::readFile(shellPath("big.bin")), content);
    EXPECT_TRUE(log_->containsText("ShellLoader: resuming ./shell/big.bin from byte"));
    const std::vector<Logged> requests = requestsFor("pkg/dshell/ORBITA/big.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].status, 206);
    EXPECT_LT(requests[1].bytes, static_cast<long>(content.size()));
    EXPECT_FALSE(message());
}

// Under a signed release the SHA-256 of a resumed file covers the kept
// bytes too: the whole file matches the envelope and goes into place.
TEST_F(ResilientDownloadTest, ResumedFileOfASignedReleaseIsHashedWhole) {
    const std::string content = noise(300000);
    serveSignedIn("pkg/", {{"big.bin", content}});
    krtest::CutProxy proxy(server().port(), {.cutAfterBytes = 120000});
    boot(DownloadHosts::onHost(url("pkg/"), proxy.baseUrl()));

    ASSERT_TRUE(reachesLobby()) << message().value_or("");
    EXPECT_TRUE(proxy.cut());
    EXPECT_EQ(krtest::readFile(shellPath("big.bin")), content);
    EXPECT_TRUE(log_->containsText("ShellLoader: resuming ./shell/big.bin from byte"));
    EXPECT_TRUE(log_->containsText("ReleaseCheck: release 1 verified"));
    EXPECT_FALSE(log_->containsText("check failed"));
    const std::vector<Logged> requests = requestsFor("pkg/dshell/ORBITA/big.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].status, 206);
}

TEST_F(ResilientDownloadTest, DownloadCutWithoutRetriesResumesInTheNextPass) {
    setRetries(0);
    const std::string content = noise(300000);
    serveIn("pkg/", {{"big.bin", content}});
    krtest::CutProxy proxy(server().port(), {.cutAfterBytes = 120000});
    boot(DownloadHosts::onHost(url("pkg/"), proxy.baseUrl()));

    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    // The cut may take the lobby module's download on the same connection
    // with it; the kept bytes of big.bin and their validator stay.
    const std::string part = "big.bin.part-" + md5Hex(content);
    const auto kept = [&] {
        std::vector<std::string> parts = partsLeft();
        std::sort(parts.begin(), parts.end());
        return parts == std::vector<std::string>{part, part + ".meta"};
    };
    EXPECT_TRUE(runUntil(kept)) << ::testing::PrintToString(partsLeft());

    screen().confirmMessage();
    ASSERT_TRUE(reachesLobby());
    EXPECT_EQ(krtest::readFile(shellPath("big.bin")), content);
    const std::vector<Logged> requests = requestsFor("pkg/dshell/ORBITA/big.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].status, 206);
    EXPECT_TRUE(runUntil([&] { return partsLeft().empty(); }));
}

// --- Retries before the message box ------------------------------------------

struct RetryCase {
    const char* name;
    // Connections to the download host reset before one gets through.
    int resets;
    int retries;
    // The boot reaches the lobby; else it shows the list's failure.
    bool succeeds;
};

class RetryTest : public ResilientDownloadTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, ResetConnectionsAreRetriedUpToTheLimit) {
    const RetryCase& c = GetParam();
    setRetries(c.retries);
    serveIn("pkg/", {{"a.txt", "alpha"}});
    krtest::CutProxy proxy(server().port(), {.resetFirst = c.resets});
    boot(DownloadHosts::onHost(url("pkg/"), proxy.baseUrl()));

    if (c.succeeds) {
        ASSERT_TRUE(reachesLobby());
        EXPECT_EQ(krtest::readFile(shellPath("a.txt")), "alpha");
        EXPECT_FALSE(message());
    } else {
        ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
        EXPECT_EQ(message(), "Version checking failed.");
        EXPECT_EQ(proxy.connections(), c.retries + 1);
    }
    const int lastRetry = std::min(c.resets, c.retries);
    EXPECT_TRUE(log_->containsText("ShellLoader: retry " + std::to_string(lastRetry) + " of " +
                                   std::to_string(c.retries) + " in "));
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryTest,
                         ::testing::Values(RetryCase{"FewerResetsThanRetries", 2, 3, true},
                                           RetryCase{"AsManyResetsAsRetries", 2, 2, true},
                                           RetryCase{"MoreResetsThanRetries", 3, 2, false}),
                         [](const auto& test) { return std::string(test.param.name); });

struct FinalFailureCase {
    const char* name;
    const char* fileName;
    // The requests the server sees for the file: the first and the retries.
    std::size_t requests;
};

class FinalFailureTest : public ResilientDownloadTest,
                         public ::testing::WithParamInterface<FinalFailureCase> {};

TEST_P(FinalFailureTest, OnlyTransientStatusesAreRetried) {
    const FinalFailureCase& c = GetParam();
    setRetries(1);
    serve("pkg/dshell/ORBITA/configs/shell_file.json",
          "{\"date\": 1, \"files\": [{\"fileName\": \"" + std::string(c.fileName) +
              "\", \"checksum\": \"" + md5Hex("x") + "\"}]}");
    boot(url("pkg/"));

    ASSERT_TRUE(runUntil([&] { return message().has_value(); }));
    EXPECT_EQ(message(), "File downloading failed!./shell/" + std::string(c.fileName) + " missing");
    EXPECT_EQ(requestsFor("pkg/dshell/ORBITA/" + std::string(c.fileName)).size(), c.requests);
    EXPECT_EQ(status(), ShellStatus::CHECK_STATUS);
}

INSTANTIATE_TEST_SUITE_P(Cases, FinalFailureTest,
                         ::testing::Values(FinalFailureCase{"BusyServerAfterItsRetryAfter",
                                                            "busy.bin", 2},
                                           FinalFailureCase{"MissingFileAtOnce", "absent.bin", 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Compression --------------------------------------------------------------

TEST_F(ResilientDownloadTest, CompressingServerSendsFewerBytesOfTheSameFiles) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 7) + " of a module\n";
    std::vector<ServedFile> files = {{"notes.txt", text}};
    for (int i = 0; i < 40; ++i) files.push_back({"m/file" + std::to_string(i) + ".txt", "f"});
    serveIn("gz/pkg/", files);
    boot(url("gz/pkg/"));

    ASSERT_TRUE(reachesLobby());
    EXPECT_EQ(krtest::readFile(shellPath("notes.txt")), text);
    const std::vector<Logged> list = requestsFor("gz/pkg/dshell/ORBITA/configs/shell_file.json");
    ASSERT_EQ(list.size(), 1u);
    files.push_back({"classes/lobby_desktop.jar", "module bytes"});
    EXPECT_LT(list[0].bytes, static_cast<long>(listText(files, 1).size()) / 2);
    const std::vector<Logged> notes = requestsFor("gz/pkg/dshell/ORBITA/notes.txt");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_LT(notes[0].bytes, static_cast<long>(text.size()) / 4);
}

// --- Several download hosts ----------------------------------------------------

TEST_F(ResilientDownloadTest, StoppedFirstHostGivesWayToTheSecond) {
    krtest::TempDir otherRoot;
    krtest::NginxServer stopped(otherRoot.path());
    ASSERT_TRUE(stopped.start().isOk());
    stopped.stop();
    fw::Settings settings = fw::Settings::get();
    settings.downloadMirrors =
        std::vector<std::string>{"https://localhost:" + std::to_string(stopped.port()),
                                 "https://localhost:" + std::to_string(server().port()) + "/"};
    fw::Settings::set(settings);
    const std::vector<ServedFile> files = {
        {"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}};
    serveIn("pkg/", files);
    // config.json names the first host; the list of hosts stands in for it.
    boot(DownloadHosts::onHost(url("pkg/"), "https://localhost:" + std::to_string(stopped.port())));

    ASSERT_TRUE(reachesLobby());
    for (const ServedFile& file : files) {
        EXPECT_EQ(krtest::readFile(shellPath(file.fileName)), file.content);
        EXPECT_EQ(requestsFor("pkg/dshell/ORBITA/" + file.fileName).size(), 1u);
    }
    // Once moved, the boot stays on the host that works.
    const auto moves = log_->messages("DownloadHosts");
    EXPECT_EQ(moves.size(), 1u);
}

}  // namespace
}  // namespace boottest
