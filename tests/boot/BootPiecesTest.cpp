// The render-thread pieces of the boot on their own: accepting a finished
// module file, and the stored list written by the records.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "boot/BootRecords.h"
#include "boot/BootResult.h"
#include "boot/DownloadBatches.h"
#include "boot/DownloadHosts.h"
#include "boot/PartFiles.h"
#include "boot/RetryPolicy.h"
#include "filelist/ShellFiles.h"
#include "framework/core/Crypto.h"
#include "framework/core/Text.h"
#include "tests/boot/BootFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace boottest {
namespace {

namespace fs = std::filesystem;

// One accept case: "DIGEST" and "UPPER" in checksums stand for the real digest in lower and upper
// case, and any other string is used as is. records, missing and stored are the expected count,
// flag and target existence.
struct AcceptCase {
    const char* name;
    // The checksums of the plan entries with the file's name.
    std::vector<std::optional<std::string>> checksums;
    size_t records;
    bool missing;
    bool stored;
};

class AcceptTest : public testing::TestWithParam<AcceptCase> {};

// Every plan entry is named "a.bin", so each case only varies how many entries there are and what
// checksums they carry.
TEST_P(AcceptTest, MovesAVerifiedFileIntoPlaceAndCountsEachMatchingEntry) {
    const AcceptCase& c = GetParam();
    krtest::TempDir dir;
    const std::string digest = md5Hex("module bytes");
    BootResult result(BootResult::Source::ModuleFile, 1);
    result.partPath = (dir / "a.bin.part1").string();
    result.storedPath = (dir / "a.bin").string();
    result.digest = digest;
    krtest::writeFile(result.partPath, "module bytes");
    std::vector<PackageFiles> entries;
    for (const auto& checksum : c.checksums) {
        std::optional<std::string> expected = checksum;
        if (expected && *expected == "DIGEST") expected = digest;
        if (expected && *expected == "UPPER") {
            expected = digest;
            for (char& ch : *expected) ch = static_cast<char>(std::toupper(ch));
        }
        entries.push_back(PackageFiles{"a.bin", expected});
    }
    result.entries = entries;

    const DownloadBatches::Accepted accepted = DownloadBatches::accept(result);

    EXPECT_EQ(accepted.records.size(), c.records);
    for (const PackageFiles& record : accepted.records) {
        EXPECT_EQ(record.fileName, "a.bin");
        // Records carry the computed lowercase digest even for "UPPER" entries, so accept does not
        // echo the list's spelling.
        EXPECT_EQ(record.checksum, digest);
    }
    EXPECT_EQ(accepted.missing, c.missing);
    EXPECT_EQ(fs::exists(result.storedPath), c.stored);
    // The part file is gone in every case, whether it was moved into place or refused.
    EXPECT_FALSE(fs::exists(result.partPath));
}

// TwoEntriesOneMatches shows that one matching entry puts the file in place while missing still
// flags the entry that did not match.
INSTANTIATE_TEST_SUITE_P(
    Entries, AcceptTest,
    testing::Values(AcceptCase{"Match", {"DIGEST"}, 1, false, true},
                    AcceptCase{"MatchIgnoringCase", {"UPPER"}, 1, false, true},
                    AcceptCase{"Mismatch", {"0123"}, 0, true, false},
                    AcceptCase{"NoChecksum", {std::nullopt}, 0, true, false},
                    AcceptCase{"TwoEntriesBothMatch", {"DIGEST", "UPPER"}, 2, false, true},
                    AcceptCase{"TwoEntriesOneMatches", {"DIGEST", "0123"}, 1, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A directory with a file inside occupies storedPath and blocks the move, yet the part file is
// still removed.
TEST(AcceptTest, AFileThatCannotBePutInPlaceCountsNothing) {
    krtest::TempDir dir;
    BootResult result(BootResult::Source::ModuleFile, 1);
    result.partPath = (dir / "a.bin.part1").string();
    // A folder in the way of the target.
    result.storedPath = (dir / "a.bin").string();
    krtest::writeFile(dir / "a.bin" / "inside", "x");
    krtest::writeFile(result.partPath, "module bytes");
    result.digest = md5Hex("module bytes");
    result.entries = std::vector<PackageFiles>{PackageFiles{"a.bin", result.digest}};

    const DownloadBatches::Accepted accepted = DownloadBatches::accept(result);

    EXPECT_TRUE(accepted.records.empty());
    EXPECT_TRUE(accepted.missing);
    EXPECT_FALSE(fs::exists(result.partPath));
}

// With a release accepted, a file goes into place only when both its MD5
// (the list) and its SHA-256 (the signed release) match.
TEST(AcceptTest, ASignedReleaseAlsoDecidesByTheSha256OfTheName) {
    const std::string body = "module bytes";
    const std::string sha =
        *fw::sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    // 64 characters is the length of a SHA-256 hex string, so only the value differs.
    const std::string otherSha = std::string(64, 'a');
    std::string upperSha = sha;
    for (char& ch : upperSha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::optional<std::map<std::string, std::string>> release;  // none: no release
        bool stored;
    };
    // With no release, only the MD5 decides. With a release, the SHA-256 listed for "a.bin" must
    // match in either case; a different value, or no entry for the name, refuses the file.
    const Case cases[] = {
        {"NoRelease", std::nullopt, true},
        {"Sha256Matches", std::map<std::string, std::string>{{"a.bin", sha}}, true},
        {"Sha256InCapitals", std::map<std::string, std::string>{{"a.bin", upperSha}}, true},
        {"Sha256Differs", std::map<std::string, std::string>{{"a.bin", otherSha}}, false},
        {"NotInTheRelease", std::map<std::string, std::string>{{"b.bin", sha}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        krtest::TempDir dir;
        krtest::LogCapture log;
        BootResult result(BootResult::Source::ModuleFile, 1);
        // The release map is looked up by this name, which is why the "b.bin" case finds nothing.
        result.listName = "a.bin";
        result.partPath = (dir / "a.bin.part1").string();
        result.storedPath = (dir / "a.bin").string();
        result.digest = md5Hex(body);
        result.sha256 = sha;
        result.entries = std::vector<PackageFiles>{PackageFiles{"a.bin", result.digest}};
        krtest::writeFile(result.partPath, body);

        const DownloadBatches::Accepted accepted =
            DownloadBatches::accept(result, c.release ? &*c.release : nullptr);

        EXPECT_EQ(accepted.records.size(), c.stored ? 1u : 0u);
        EXPECT_EQ(accepted.missing, !c.stored);
        EXPECT_EQ(fs::exists(result.storedPath), c.stored);
        EXPECT_FALSE(fs::exists(result.partPath));
        // The MD5 matches in every case here, so the SHA-256 check is the only cause of a refusal
        // and of this log line.
        EXPECT_EQ(log.containsText("SHA-256 check failed"), !c.stored);
    }
}

// Both "classes/lobby.jar" entries go despite their different checksums; the rest keep their order
// and the nullopt checksum survives the rewrite.
TEST(BootRecordsTest, DroppingAnEntryKeepsTheOthersAndLeavesNoTemporaryFile) {
    krtest::TempDir dir;
    const std::string list = (dir / "shell_file.json").string();
    const std::vector<PackageFiles> stored{{"classes/lobby.jar", "aa"}, {"b.png", "bb"},
                                           {"classes/lobby.jar", "cc"}, {"c.txt", std::nullopt}};

    BootRecords::dropEntry(stored, "classes/lobby.jar", list);

    auto read = ShellFiles::getFilesListAL(list);
    ASSERT_TRUE(read.isOk()) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].fileName, "b.png");
    EXPECT_EQ((*read)[0].checksum, "bb");
    EXPECT_EQ((*read)[1].fileName, "c.txt");
    EXPECT_FALSE((*read)[1].checksum.has_value());
    EXPECT_FALSE(fs::exists(list + ".new"));
}

// save writes nothing for empty records, and after a real write it clears records.files.
TEST(BootRecordsTest, SavingEmptiesTheRecordsAndSavesNothingWhenThereAreNone) {
    krtest::TempDir dir;
    const std::string list = (dir / "shell_file.json").string();
    BootRecords records;
    records.save(list);
    EXPECT_FALSE(fs::exists(list));

    records.files = {{"a.txt", "11"}};
    records.save(list);
    EXPECT_TRUE(records.files.empty());
    auto read = ShellFiles::getFilesListAL(list);
    ASSERT_TRUE(read.isOk()) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].fileName, "a.txt");
}

}  // namespace
}  // namespace boottest

namespace {

using std::chrono::milliseconds;

struct StatusCase {
    int status;
    bool transient;
};

// 408, 429 and 500 through 599 count as transient; 416 and 600 do not.
TEST(RetryPolicyTest, OnlyTimeOutsThrottlingAndServerErrorsAreTransient) {
    const StatusCase cases[] = {{200, false}, {206, false}, {301, false}, {400, false},
                                {403, false}, {404, false}, {408, true},  {416, false},
                                {429, true},  {500, true},  {502, true},  {503, true},
                                {599, true},  {600, false}};
    for (const StatusCase& c : cases) {
        EXPECT_EQ(RetryPolicy::transientStatus(c.status), c.transient) << c.status;
    }
}

// The base is 100 ms and the cap 1000 ms. Attempt 1 falls in [50,100], attempt 3 is 100·2² with
// jitter down to half, giving [200,400], and attempt 30 is capped to [500,1000]; 50 rounds
// exercise the jitter.
TEST(RetryPolicyTest, WaitsDoubleWithJitterUpToTheCapOrTheServersRetryAfter) {
    const RetryPolicy policy(5, milliseconds(100), milliseconds(1000));
    for (int round = 0; round < 50; ++round) {
        const milliseconds first = policy.delay(1, std::nullopt);
        EXPECT_GE(first.count(), 50);
        EXPECT_LE(first.count(), 100);
        const milliseconds third = policy.delay(3, std::nullopt);
        EXPECT_GE(third.count(), 200);
        EXPECT_LE(third.count(), 400);
        const milliseconds late = policy.delay(30, std::nullopt);
        EXPECT_GE(late.count(), 500);
        EXPECT_LE(late.count(), 1000);
    }
    // A server's Retry-After is used as is even above the cap, up to MAX_RETRY_AFTER.
    EXPECT_EQ(policy.delay(1, milliseconds(5000)), milliseconds(5000));
    EXPECT_EQ(policy.delay(1, milliseconds(3600000)), RetryPolicy::MAX_RETRY_AFTER);
    EXPECT_EQ(RetryPolicy::retryAfter("3"), milliseconds(3000));
    // Only delta seconds parse: "3" gives 3000 ms, while an HTTP date or a negative value gives
    // nothing.
    EXPECT_EQ(RetryPolicy::retryAfter("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt);
    EXPECT_EQ(RetryPolicy::retryAfter("-1"), std::nullopt);
}

TEST(DownloadHostsTest, AHostStandsInForSchemeHostAndPortOnly) {
    // Path and query are kept, no slash is added where the URL had no path, and an unparsable URL
    // comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"https://a.example/ishell/ORBITA/x.jar?q=1",
         "https://cdn.example:8443/ishell/ORBITA/x.jar?q=1"},
        {"https://a.example:444/", "https://cdn.example:8443/"},
        {"https://a.example", "https://cdn.example:8443"},
        {"not a url", "not a url"}};
    for (const auto& [url, placed] : cases) {
        EXPECT_EQ(DownloadHosts::onHost(url, "https://cdn.example:8443/"), placed) << url;
    }
}

// The host list is global state: ten failures on host 0 only advance to "two", then failures on 1
// and 2 wrap back to "one", and beginPass returns to the first host whatever state the failures
// left.
TEST(DownloadHostsTest, FailuresOnOneHostMoveOnceAndANewPassStartsAtTheFirst) {
    DownloadHosts::setHostsForTesting({"https://one", "https://two", "https://three"});
    const DownloadHosts::Placed first = DownloadHosts::place("https://x/f");
    EXPECT_EQ(first.url, "https://one/f");
    // Ten downloads failing together on the first host move the boot once.
    for (int i = 0; i < 10; ++i) DownloadHosts::failedOn(first.host);
    EXPECT_EQ(DownloadHosts::place("https://x/f").url, "https://two/f");
    DownloadHosts::failedOn(1);
    DownloadHosts::failedOn(2);
    EXPECT_EQ(DownloadHosts::place("https://x/f").url, "https://one/f");
    DownloadHosts::failedOn(0);
    DownloadHosts::beginPass();
    EXPECT_EQ(DownloadHosts::place("https://x/f").url, "https://one/f");
    // An empty list places URLs unchanged and also resets the global state for later tests.
    DownloadHosts::setHostsForTesting({});
    EXPECT_EQ(DownloadHosts::place("https://x/f").url, "https://x/f");
}

// The resumable name is the path plus ".part-" plus the lowercased MD5.
TEST(PartFilesTest, ResumablePartsAreNamedForTheirEntryAndClaimedOnce) {
    const std::string md5 = "0123456789ABCDEF0123456789abcdef";
    const auto part = PartFiles::claimResumable("dir/a.jar", md5);
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, "dir/a.jar.part-0123456789abcdef0123456789abcdef");
    // A second claim fails while the first is held, and a checksum that is not 32 hex digits is
    // refused.
    EXPECT_FALSE(PartFiles::claimResumable("dir/a.jar", md5));
    EXPECT_FALSE(PartFiles::claimResumable("dir/b.jar", "../../etc"));
    // A full 32-digit suffix, with or without ".meta", counts as resumable, while isPartName
    // rejects this naming.
    EXPECT_TRUE(PartFiles::isResumableName("a.jar.part-0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(PartFiles::isResumableName("a.jar.part-0123456789abcdef0123456789abcdef.meta"));
    EXPECT_FALSE(PartFiles::isResumableName("a.jar.part-0123"));
    EXPECT_FALSE(PartFiles::isPartName("a.jar.part-0123456789abcdef0123456789abcdef"));
    PartFiles::release(*part);
    EXPECT_TRUE(PartFiles::claimResumable("dir/a.jar", md5));
    // Releasing again leaves no claim held for later tests.
    PartFiles::release(*part);
}

}  // namespace
