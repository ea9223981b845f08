// The render-thread pieces of the boot on their own: accepting a finished
// module file, and the stored list written by the records.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boot/BootRecords.h"
#include "boot/BootResult.h"
#include "boot/DownloadBatches.h"
#include "filelist/ShellFiles.h"
#include "tests/boot/BootFixture.h"
#include "tests/support/TempDir.h"

namespace boottest {
namespace {

namespace fs = std::filesystem;

struct AcceptCase {
    const char* name;
    // The checksums of the plan entries with the file's name.
    std::vector<std::optional<std::string>> checksums;
    size_t records;
    bool missing;
    bool stored;
};

class AcceptTest : public testing::TestWithParam<AcceptCase> {};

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
        EXPECT_EQ(record.checksum, digest);
    }
    EXPECT_EQ(accepted.missing, c.missing);
    EXPECT_EQ(fs::exists(result.storedPath), c.stored);
    EXPECT_FALSE(fs::exists(result.partPath));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, AcceptTest,
    testing::Values(AcceptCase{"Match", {"DIGEST"}, 1, false, true},
                    AcceptCase{"MatchIgnoringCase", {"UPPER"}, 1, false, true},
                    AcceptCase{"Mismatch", {"0123"}, 0, true, false},
                    AcceptCase{"NoChecksum", {std::nullopt}, 0, true, false},
                    AcceptCase{"TwoEntriesBothMatch", {"DIGEST", "UPPER"}, 2, false, true},
                    AcceptCase{"TwoEntriesOneMatches", {"DIGEST", "0123"}, 1, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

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
